// TareasNRV run for real on the offscreen platform, from a copy in a
// folder of its own (where its error log goes) with a private runtime
// folder (where its single-instance lock goes).
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct tPrograma : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(carpeta.isValid());
    programa = carpeta.filePath("TareasNRV");
    ASSERT_TRUE(QFile::copy(TAREASNRV_PROGRAMA, programa));
    ASSERT_EQ(::mkdir(QFile::encodeName(carpeta.filePath("run")).constData(), 0700), 0);
  }
  QProcessEnvironment Entorno(const QString& prueba) {
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("QT_QPA_PLATFORM", "offscreen");
    entorno.insert("XDG_RUNTIME_DIR", carpeta.filePath("run"));
    entorno.insert("TAREASNRV_PRUEBA", prueba);
    return entorno;
  }
  QByteArray Ejecutar(const QString& prueba) {
    QProcess p;
    p.setProcessEnvironment(Entorno(prueba));
    p.start(programa, {});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return p.readAllStandardError();
  }
  QByteArray Log() {
    QFile f(carpeta.filePath("Tareasnrv_errores.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QTemporaryDir carpeta;
  QString programa;
};

TEST_F(tPrograma, AnEngineErrorInTheEventLoopIsShownInSpanishAndLogged) {
  const QByteArray salida = Ejecutar("motor:9729");
  EXPECT_TRUE(salida.contains("AVISO Error: Se ha producido el siguiente error:||La clave de este registro est\xC3\xA1 "
                              "duplicada\n"))
      << salida.toStdString();
  QByteArray log = Log();
  EXPECT_TRUE(log.startsWith("***** ")) << log.toStdString();
  EXPECT_TRUE(log.contains("\r\nKORVEX Engine Error # 9729 "));
  EXPECT_TRUE(log.endsWith("C\xC3\xB3" "digo de Error: 9729\r\n"));

  const QByteArray otra = Ejecutar("motor:11276");
  EXPECT_TRUE(otra.contains("Se ha perdido la conexi\xC3\xB3n con el servidor.")) << otra.toStdString();
  log = Log();
  EXPECT_EQ(log.count("***** "), 2);
  EXPECT_TRUE(log.endsWith("digo de Error: 11276\r\n"));
}

TEST_F(tPrograma, ASecondStartTellsTheUserAndHandsOverToTheFirst) {
  QProcess primera;
  primera.setProcessEnvironment(Entorno("instancia"));
  primera.start(programa, {});
  ASSERT_TRUE(primera.waitForStarted(10000));
  // The lock is taken before the main window shows; wait for the socket.
  const QDir run(carpeta.filePath("run"));
  for (int i = 0; i < 200 && run.entryList({"*.sock"}, QDir::System).isEmpty(); ++i) QThread::msleep(50);
  ASSERT_FALSE(run.entryList({"*.sock"}, QDir::System).isEmpty());

  const QByteArray segunda = Ejecutar("instancia");
  EXPECT_TRUE(segunda.startsWith("AVISO Tareas NRV ")) << segunda.toStdString();
  EXPECT_TRUE(segunda.contains(": El programa ya se est\xC3\xA1 ejecutando.\n")) << segunda.toStdString();

  ASSERT_TRUE(primera.waitForFinished(30000));
  const QByteArray salida = primera.readAllStandardError();
  EXPECT_EQ(salida.count("INSTANCIA AVISADA"), 1) << salida.toStdString();
}

}  // namespace
