/*
 * Checks that only one copy of a program runs per name, mostly with real processes. A probe
 * program is started with a name and a folder, and its printed lines tell the test how far it has
 * got. Copies meet only when both name and folder agree, so each test uses its own temporary
 * folder.
 */
#include "foundation/ui/single_instance.h"

#include <csignal>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/test_tools.h"

namespace nrv {
namespace {

QString Sonda() { return QString::fromStdString(testing_support::TestToolPath("single_instance_probe")); }

// Lines other than the expected one are read and dropped, so calls must follow the order in which
// the probe prints. Returns false on timeout, or once the process has ended with no line left.
bool Esperar_Linea(QProcess& p, const QByteArray& linea, int ms = 10000) {
  QByteArray leido;
  QElapsedTimer reloj;
  reloj.start();
  while (reloj.elapsed() < ms) {
    if (p.canReadLine()) {
      leido = p.readLine().trimmed();
      if (leido == linea) return true;
      // Lines already buffered are used up before waiting, because waitForReadyRead reports only
      // new data.
      continue;
    }
    if (!p.waitForReadyRead(200) && p.state() == QProcess::NotRunning) return false;
  }
  return false;
}

TEST(UnaInstancia, ASecondCopyHandsOverExactlyOnceAndEnds) {
  QTemporaryDir carpeta;
  QProcess primera;
  primera.start(Sonda(), {"Programa", carpeta.path()});
  ASSERT_TRUE(Esperar_Linea(primera, "PRIMERA")) << Sonda().toStdString();

  QProcess segunda;
  segunda.start(Sonda(), {"Programa", carpeta.path()});
  ASSERT_TRUE(segunda.waitForFinished(10000));
  EXPECT_EQ(segunda.exitCode(), 3);
  EXPECT_EQ(segunda.readAllStandardOutput(), "EXISTIA\nAVISADA\n");

  EXPECT_TRUE(Esperar_Linea(primera, "AVISO"));
  // Closing its standard input tells the probe to finish; it then prints how many notices it
  // received.
  primera.closeWriteChannel();
  EXPECT_TRUE(Esperar_Linea(primera, "AVISOS 1"));
  ASSERT_TRUE(primera.waitForFinished(10000));
  EXPECT_EQ(primera.exitCode(), 0);

  // With the first copy gone the name is free again.
  QProcess tercera;
  tercera.start(Sonda(), {"Programa", carpeta.path()});
  EXPECT_TRUE(Esperar_Linea(tercera, "PRIMERA"));
  tercera.closeWriteChannel();
  tercera.waitForFinished(10000);
}

TEST(UnaInstancia, ACrashedCopyDoesNotBlockTheNextStart) {
  QTemporaryDir carpeta;
  QProcess caida;
  caida.start(Sonda(), {"Programa", carpeta.path()});
  ASSERT_TRUE(Esperar_Linea(caida, "PRIMERA"));
  ::kill(static_cast<pid_t>(caida.processId()), SIGKILL);
  // SIGKILL gives the process no chance to clean up, so the next start has to cope with whatever
  // it left behind.
  ASSERT_TRUE(caida.waitForFinished(10000));

  QProcess nueva;
  nueva.start(Sonda(), {"Programa", carpeta.path()});
  EXPECT_TRUE(Esperar_Linea(nueva, "PRIMERA"));
  nueva.closeWriteChannel();
  EXPECT_TRUE(nueva.waitForFinished(10000));
}

TEST(UnaInstancia, CopiesOfOtherNamesDoNotMeet) {
  QTemporaryDir carpeta;
  tSharedMem a("Uno", carpeta.path());
  tSharedMem b("Dos", carpeta.path());
  // a must still be alive here: c finds the name taken even within the same process.
  tSharedMem c("Uno", carpeta.path());
  EXPECT_FALSE(a.Existia());
  EXPECT_FALSE(b.Existia());
  EXPECT_TRUE(c.Existia());
  EXPECT_TRUE(a.Fichero_Bloqueo().contains(QString("-%1.lock").arg(::geteuid())));
}

}  // namespace
}  // namespace nrv
