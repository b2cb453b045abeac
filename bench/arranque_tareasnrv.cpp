// Start-up of the real TareasNRV to an interactive main window over a
// database of 100,000 tasks: the wall time from starting the process to the
// end of its start message with the event loop idle, the time the program
// measured from main, and its resident memory then (current and peak).
// One run; a plain driver, not a Google Benchmark.
//
//   arranque_tareasnrv [folder]   (default: $TMPDIR/tareasnrv_bench_arranque)
//
// The folder keeps the program's copy, its configuration and the data
// folder with the 100,000 tasks between runs; a data folder with fewer
// tasks is made again.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "data/config.h"
#include "data/esquema_bd.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/titulo_version.h"
#include "platform/dataset/fields.h"

namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;

constexpr int kTareas = 100000;

int Tareas_En(const fs::path& datos) {
  if (!fs::exists(datos / "BdTareas.dat")) return -1;
  TKORVEXTable tabla;
  tabla.SetDatabaseName(datos.string());
  tabla.SetTableName("BdTareas");
  tabla.Open();
  const int n = tabla.RecordCount();
  tabla.Close();
  return n;
}

void Crear_Datos(const fs::path& datos) {
  fs::remove_all(datos);
  nrv::Crear_Base_Datos_Programa(datos.string());
  TKORVEXTable tabla;
  tabla.SetDatabaseName(datos.string());
  tabla.SetTableName("BdTareas");
  tabla.Open();
  const double inicio = 45000.0;  // 2023
  for (int i = 0; i < kTareas; ++i) {
    const double dia = inicio + (i % 1100) + (i % 9) / 24.0 + 8.0 / 24;
    tabla.Append();
    tabla.FieldByName("Descripcion").SetAsString("Tarea de prueba " + std::to_string(i + 1));
    tabla.FieldByName("FechaClave").SetAsDateTime(static_cast<int>(dia));
    tabla.FieldByName("FechaIntro").SetAsDateTime(static_cast<int>(dia));
    for (const char* campo : {"FechaEspIni", "FechaIni", "FechaIniActual", "MinTime", "FechaCreacion", "FechaModif"})
      tabla.FieldByName(campo).SetAsDateTime(dia);
    for (const char* campo : {"FechaEspFin", "FechaFin", "FechaFinActual", "MaxTime"})
      tabla.FieldByName(campo).SetAsDateTime(dia + 1.0 / 24);
    tabla.FieldByName("Tipo").SetAsInteger(i % 3);
    tabla.FieldByName("Estado").SetAsInteger(i % 4);
    tabla.FieldByName("Prioridad").SetAsInteger(i % 3);
    tabla.FieldByName("pEquipo").SetAsInteger(1 + i % 3);
    tabla.FieldByName("PorcHecho").SetAsInteger(i % 101);
    tabla.Post();
  }
  tabla.Close();
}

// A configuration of a program that has run before: no first-run notices,
// no backup reminder, the data folder above, opening on page `pagina`.
void Escribir_Config(const fs::path& fichero, const fs::path& datos, int pagina) {
  nrv::tConfiguracion c(fichero.string());
  c.Inicializar_Config();
  nrv::trConfig& r = c.Registro();
  r.Fijar(nrv::cfg::Version, nrv::Version_Programa().substr(0, 4));
  r.Fijar(nrv::cfg::NumEjecuciones, 10);
  r.Fijar(nrv::cfg::AvisarBackup, false);
  r.Fijar(nrv::cfg::DirDatos, datos.string());
  r.Fijar(nrv::cfg::VentanaIni, 5);
  r.Fijar(nrv::cfg::PaginaActiva, pagina);
  c.Grabar_Config();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication aplicacion(argc, argv);
  const fs::path carpeta =
      argc > 1 ? fs::path(argv[1]) : fs::path(QDir::tempPath().toStdString()) / "tareasnrv_bench_arranque";
  fs::create_directories(carpeta / "run");
  ::chmod((carpeta / "run").c_str(), 0700);
  const fs::path datos = carpeta / "Datos";

  QElapsedTimer preparar;
  preparar.start();
  const int hay = Tareas_En(datos);
  if (hay != kTareas + 9 && hay != kTareas) Crear_Datos(datos);
  const int tareas = Tareas_En(datos);
  korvex::components::ShutdownEngineComponents();
  const QString programa = QString::fromStdString((carpeta / "TareasNRV").string());
  QFile::remove(programa);
  if (!QFile::copy(TAREASNRV_PROGRAMA, programa)) {
    std::fprintf(stderr, "No se puede copiar el programa en %s\n", qUtf8Printable(programa));
    return 1;
  }
  std::printf("data folder ready: %d tasks (%lld ms)\n", tareas, static_cast<long long>(preparar.elapsed()));

  // The daily planner's page, then the task list's (which shows the tasks).
  for (const auto& [pagina, nombre] : {std::pair{0, "Planificador Diario"}, std::pair{2, "Tareas detalladas"}}) {
    Escribir_Config(carpeta / "Tareasnrv.opc", datos, pagina);
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    if (!entorno.contains("QT_QPA_PLATFORM")) entorno.insert("QT_QPA_PLATFORM", "offscreen");
    entorno.insert("XDG_RUNTIME_DIR", QString::fromStdString((carpeta / "run").string()));
    entorno.insert("TAREASNRV_PRUEBA", "arranque");
    QProcess proceso;
    proceso.setProcessEnvironment(entorno);
    QElapsedTimer reloj;
    reloj.start();
    proceso.start(programa, {});
    QByteArray salida;
    qint64 hastaArrancado = -1;
    while (proceso.state() != QProcess::NotRunning || proceso.bytesAvailable()) {
      proceso.waitForReadyRead(100);
      salida += proceso.readAllStandardError();
      if (hastaArrancado < 0 && salida.contains("ARRANQUE ")) hastaArrancado = reloj.elapsed();
      if (reloj.elapsed() > 120000) break;
    }
    proceso.waitForFinished(10000);
    const int en = salida.indexOf("ARRANQUE ");
    if (en < 0) {
      std::fprintf(stderr, "The program did not report its start:\n%s\n", salida.constData());
      return 1;
    }
    const QList<QByteArray> cifras = salida.mid(en + 9, salida.indexOf('\n', en) - en - 9).split(' ');
    std::printf("start-up to an interactive main window, %d tasks, page \"%s\":\n", tareas, nombre);
    std::printf("  process start to interactive: %lld ms (wall)\n", static_cast<long long>(hastaArrancado));
    std::printf("  main to interactive:          %s ms (measured by the program)\n", cifras.value(0).constData());
    std::printf("  resident memory:              %s kB (peak %s kB)\n", cifras.value(1).constData(),
                cifras.value(2).constData());
  }
  return 0;
}
