// The export step of a grid's configuration menu: "Exportar los datos de la
// tabla" in text, HTML, XML or Excel (the items' Tags 0 to 3). The user
// picks the file in a save dialog; the grid's active view is written whole
// (every record, groups expanded) under the hourglass; the program then waits
// for the file, checking up to 10 times a second apart, and opens it with
// the system's program for it. An export that fails reaches the global error
// handler and opens nothing.
#pragma once

#include <QString>
#include <functional>

namespace platform::ui::grid {
class TGridView;
}

namespace nrv {

// What the save dialog shows for an item's Tag: its filter (in the class
// library's form, "Ficheros de texto (*.txt)|*.txt"), its default extension
// (".txt") and the title "Seleccione el fichero de exportación". Tags
// outside 0 to 3 get "Todos los ficheros (*.*)|*.*" and no extension.
struct tDialogoExportacion {
  QString Filtro;
  QString Extension;
  QString Titulo;
};
tDialogoExportacion Dialogo_Exportacion(int tag);

// What the export step asks of its surroundings; tests replace them.
struct tServiciosExportacion {
  // The file chosen in the save dialog; empty when cancelled.
  std::function<QString(const tDialogoExportacion&)> Elegir_Fichero;
  std::function<bool(const QString& fichero)> Existe;
  // Waits the milliseconds given, letting pending window messages run.
  std::function<void(int milisegundos)> Esperar;
  // Opens the file with the system's program for it.
  std::function<void(const QString& fichero)> Abrir;
  // Hands an error to the global error handler.
  std::function<void(const QString& texto)> Error;
};
// The real dialog, file system, clock, desktop and error handler.
tServiciosExportacion Servicios_Exportacion();

// `Exportar_cxGrid`: does nothing without a view or for a Tag outside 0 to
// 3; true when a file was written and handed to the system.
bool Exportar_cxGrid(platform::ui::grid::TGridView* vista, int tag, const tServiciosExportacion& servicios);

}  // namespace nrv
