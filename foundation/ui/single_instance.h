// tSharedMem: one running copy of the program per user.
//
// The first copy takes an exclusive lock on a per-user lock file and listens
// on a per-user local socket beside it; a later copy finds the lock taken
// (Existia), and Avisar_Instancia hands over to the running copy, which
// receives Instancia_Avisada once per hand-over (the program's message
// 32773) and comes forward. The kernel drops the lock when a copy ends, even
// by a crash, so a stale lock never blocks the next start; the socket is
// reachable by its owner only. A lock that cannot be taken for any other
// reason counts as an existing copy, as the program must not start twice.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace nrv {

// Message a later copy sends to the running one.
constexpr int kMensajeAvisoInstancia = 0x8005;

class tSharedMem : public QObject {
  Q_OBJECT

 public:
  // nombre: the program's title; carpeta: where the lock and the socket go
  // (empty: the user's runtime folder).
  explicit tSharedMem(const QString& nombre, const QString& carpeta = {}, QObject* parent = nullptr);
  ~tSharedMem() override;

  bool Existia() const { return existia_; }
  // A later copy: tells the running copy to come forward. False when no
  // running copy could be reached.
  bool Avisar_Instancia(int esperaMs = 3000);

  QString Fichero_Bloqueo() const { return bloqueo_; }
  QString Nombre_Socket() const { return socket_; }

 signals:
  void Instancia_Avisada();

 private:
  void Atender_Conexion();

  bool existia_ = true;
  int fd_ = -1;
  QString bloqueo_;
  QString socket_;
  QLocalServer* servidor_ = nullptr;
};

// What the running copy does when told: restore a minimised window, else
// bring it to the front.
void Activar_Ventana(QWidget* ventana);

}  // namespace nrv
