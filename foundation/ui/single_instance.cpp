/*
 * Decides in the constructor whether this is the first copy: the one that gets the file lock keeps
 * fd_ open and runs a local server, while in a later copy existia_ stays true. The later copy
 * calls Avisar_Instancia, which writes one line to that server, and Atender_Conexion turns the
 * line into Instancia_Avisada. The receiving side needs a running event loop; the sending side
 * uses timed waits instead.
 */
#include "foundation/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

namespace nrv {

namespace {

// The bytes are 32773 and a newline; the receiver takes only complete lines, so the newline is
// part of the message.
const QByteArray kAviso = QByteArray::number(kMensajeAvisoInstancia) + "\n";

QString Carpeta_Usuario() {
  QString carpeta = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (carpeta.isEmpty()) carpeta = QDir::tempPath();
  return carpeta;
}

}  // namespace

tSharedMem::tSharedMem(const QString& nombre, const QString& carpeta, QObject* parent) : QObject(parent) {
  QString base = nombre;
  // The title "Mi App" with user id 1000 gives Mi_App-1000. No slash survives, so both files stay
  // in the folder, and the id keeps users apart when the folder is a shared temporary one.
  base.replace(QRegularExpression("[^A-Za-z0-9_.-]"), "_");
  base += QString("-%1").arg(::geteuid());
  const QDir dir(carpeta.isEmpty() ? Carpeta_Usuario() : carpeta);
  bloqueo_ = dir.filePath(base + ".lock");
  socket_ = dir.filePath(base + ".sock");

  fd_ = ::open(QFile::encodeName(bloqueo_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  // LOCK_NB makes a taken lock fail at once instead of waiting for the other copy to end.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  existia_ = false;
  // The lock is ours, so a socket left by a copy that crashed is stale.
  QLocalServer::removeServer(socket_);
  servidor_ = new QLocalServer(this);
  servidor_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(servidor_, &QLocalServer::newConnection, this, &tSharedMem::Atender_Conexion);
  servidor_->listen(socket_);
}

tSharedMem::~tSharedMem() {
  if (servidor_) servidor_->close();
  if (fd_ >= 0) {
    // The socket file goes before the lock, so a new first copy never
    // removes a live socket.
    QLocalServer::removeServer(socket_);
    ::close(fd_);
  }
}

void tSharedMem::Atender_Conexion() {
  while (QLocalSocket* conexion = servidor_->nextPendingConnection()) {
    connect(conexion, &QLocalSocket::disconnected, conexion, &QObject::deleteLater);
    connect(conexion, &QLocalSocket::readyRead, this, [this, conexion] {
      // One readyRead may bring several lines or part of one; a partial line stays buffered until
      // its newline arrives.
      while (conexion->canReadLine()) {
        if (conexion->readLine() == kAviso) emit Instancia_Avisada();
      }
    });
  }
}

bool tSharedMem::Avisar_Instancia(int esperaMs) {
  if (!existia_) return false;
  QLocalSocket conexion;
  conexion.connectToServer(socket_);
  if (!conexion.waitForConnected(esperaMs)) return false;
  conexion.write(kAviso);
  const bool enviado = conexion.waitForBytesWritten(esperaMs);
  conexion.disconnectFromServer();
  if (conexion.state() != QLocalSocket::UnconnectedState) conexion.waitForDisconnected(esperaMs);
  return enviado;
}

void Activar_Ventana(QWidget* ventana) {
  if (!ventana) return;
  if (ventana->isMinimized()) {
    ventana->showNormal();
  } else if (!ventana->isVisible()) {
    ventana->show();
  }
  ventana->raise();
  ventana->activateWindow();
}

}  // namespace nrv
