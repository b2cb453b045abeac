// Starts as one copy of a program guarded by tSharedMem.
//
//   single_instance_probe <name> <folder>
//
// A later copy prints "EXISTIA", hands over to the running copy, prints
// "AVISADA" when that worked and exits with 3. The first copy prints
// "PRIMERA", then "AVISO" on every hand-over, and when its standard input
// closes prints "AVISOS <count>" and exits with 0.
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include "foundation/ui/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  nrv::tSharedMem instancia(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  if (instancia.Existia()) {
    std::printf("EXISTIA\n");
    if (instancia.Avisar_Instancia()) std::printf("AVISADA\n");
    std::fflush(stdout);
    return 3;
  }
  int avisos = 0;
  QObject::connect(&instancia, &nrv::tSharedMem::Instancia_Avisada, [&avisos] {
    ++avisos;
    std::printf("AVISO\n");
    std::fflush(stdout);
  });
  QSocketNotifier entrada(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&entrada, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      entrada.setEnabled(false);
      app.quit();
    }
  });
  std::printf("PRIMERA\n");
  std::fflush(stdout);
  app.exec();
  std::printf("AVISOS %d\n", avisos);
  std::fflush(stdout);
  return 0;
}
