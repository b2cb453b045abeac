// TareasNRV run for real, on the offscreen platform or under a virtual X
// display, from a copy in a folder of its own (where its configuration,
// error log and default data folder go) with a private runtime folder
// (where its single-instance lock goes).
#include <sys/stat.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "tests/support/sanitizer.h"

namespace {

// A whole run of the program takes many times longer under a sanitizer.
constexpr int Espera(int milisegundos) { return milisegundos * testing_support::kSanitizerSlowdown; }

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
    EXPECT_TRUE(p.waitForFinished(Espera(120000)));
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
  ASSERT_TRUE(primera.waitForStarted(Espera(10000)));
  // The lock is taken before the main window shows; wait for the socket.
  const QDir run(carpeta.filePath("run"));
  for (int i = 0; i < Espera(200) && run.entryList({"*.sock"}, QDir::System).isEmpty(); ++i) QThread::msleep(50);
  ASSERT_FALSE(run.entryList({"*.sock"}, QDir::System).isEmpty());

  const QByteArray segunda = Ejecutar("instancia");
  EXPECT_TRUE(segunda.startsWith("AVISO Tareas NRV ")) << segunda.toStdString();
  EXPECT_TRUE(segunda.contains(": El programa ya se est\xC3\xA1 ejecutando.\n")) << segunda.toStdString();

  ASSERT_TRUE(primera.waitForFinished(Espera(120000)));
  const QByteArray salida = primera.readAllStandardError();
  EXPECT_EQ(salida.count("INSTANCIA AVISADA"), 1) << salida.toStdString();
}

// The real program under a virtual X display, on an empty folder: the first
// run makes the database with its demonstration tasks and shows the main
// window; Escape leaves it open; closing asks and writes the configuration.
TEST_F(tPrograma, AFirstRunUnderXvfbShowsTheTasksAndClosesAsking) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString captura = QDir::temp().filePath("tareasnrv_primer_arranque.png");
  QFile::remove(captura);
  QProcessEnvironment entorno = Entorno("recorrido:" + captura);
  entorno.insert("QT_QPA_PLATFORM", "xcb");
  QProcess p;
  p.setProcessEnvironment(entorno);
  p.start(xvfb, {"-a", "-s", "-screen 0 1280x1024x24", programa});
  ASSERT_TRUE(p.waitForFinished(Espera(90000)));
  const QByteArray salida = p.readAllStandardError();
  if (p.exitCode() != 0 && !salida.contains("AVISO"))
    GTEST_SKIP() << "no virtual display could be had: " << salida.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << salida.toStdString();

  EXPECT_TRUE(salida.contains("AVISO Borrado de Datos de Prueba: ")) << salida.toStdString();
  EXPECT_TRUE(salida.contains("TAREAS 9\n")) << salida.toStdString();
  EXPECT_TRUE(salida.contains("CAPTURA " + captura.toUtf8() + "\n")) << salida.toStdString();
  EXPECT_TRUE(QImage(captura).width() > 600);
  EXPECT_TRUE(salida.contains("ESCAPE SIGUE\n")) << salida.toStdString();
  EXPECT_TRUE(salida.contains(": \xC2\xBFTerminamos la ejecuci\xC3\xB3n del programa?\n")) << salida.toStdString();
  // The database in the default folder beside the program, the run counted.
  EXPECT_TRUE(QFile::exists(carpeta.filePath("Datos/BdTareas.dat")));
  QFile config(carpeta.filePath("Tareasnrv.opc"));
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  const QByteArray registro = config.readAll();
  ASSERT_EQ(registro.size(), 34380);
  EXPECT_EQ(registro[10], 1);  // NumEjecuciones
}


TEST_F(tPrograma, TheTaskReportsOpenFromTheMainWindowsCommandUnderXvfb) {
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString capturas = qEnvironmentVariable("NRV_CAPTURAS", carpeta.filePath("capturas"));
  QDir().mkpath(capturas);
  QProcessEnvironment entorno = Entorno("informes:" + capturas);
  entorno.insert("QT_QPA_PLATFORM", "xcb");
  QProcess p;
  p.setProcessEnvironment(entorno);
  p.start(xvfb, {"-a", "-s", "-screen 0 1280x1024x24", programa});
  ASSERT_TRUE(p.waitForFinished(Espera(120000)));
  const QByteArray salida = p.readAllStandardError();
  if (p.exitCode() != 0 && !salida.contains("AVISO"))
    GTEST_SKIP() << "no virtual display could be had: " << salida.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << salida.toStdString();
  // The dialog's two pages and the preview of each report, in that order.
  const char* const ventanas[] = {"dialogo_informe_tareas.png", "vista_informe_tareas.png",
                                  "dialogo_orden_trabajo.png", "vista_ordenes_trabajo.png"};
  qsizetype desde = 0;
  for (const char* ventana : ventanas) {
    const QString fichero = capturas + "/" + ventana;
    const qsizetype donde = salida.indexOf("CAPTURA " + fichero.toUtf8() + "\n", desde);
    EXPECT_GE(donde, desde) << ventana << "\n" << salida.toStdString();
    desde = std::max(desde, donde);
    EXPECT_GT(QImage(fichero).width(), 300) << ventana;
  }
  EXPECT_FALSE(salida.contains("No hay registros disponibles")) << salida.toStdString();
}

}  // namespace
