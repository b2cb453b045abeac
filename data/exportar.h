// Export files of the program's own format (".exp"): the listed tasks, the
// event types and, optionally, the tasks' history, as tables of the
// program's structure packed in one archive (data/backup.h).
//
// The tables are copied through the engine into the "Temp" folder (each copy
// takes the source table's settings: locale, versions, encryption, so that
// the importer can upgrade it) and the archive is made from the copies; the
// live tables are only read. Its title is "BdTareas.dat" enciphered with the
// access-password key. A protected export under an access password is
// enciphered whole under a key derived from the password, as the backups
// are (data/copia_seguridad.h); the password is in no form in the file.
//
// Main thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "data/backup.h"
#include "engine/components/korvex_table.h"
#include "platform/dataset/dataset.h"

namespace nrv {

class TFormModuloDatos;
class tConfiguracion;

// The extension of export files, the table they hold and the archive's
// title before it is enciphered.
inline constexpr const char* kExtensionExportacion = ".exp";
inline constexpr const char* kTablaExportacion = "BdTareas";
inline constexpr const char* kTituloExportacion = "BdTareas.dat";

class tExportar {
 public:
  // `dataSet`: the data set whose current rows are exported (only the
  // module's task browse query is exported).
  tExportar(std::string archivo, TProgressEvent progreso, platform::dataset::TDataSet& dataSet,
            TFormModuloDatos& modulo, tConfiguracion& configuracion);
  // Lets window messages run between archive chunks.
  std::function<void()> Procesar_Mensajes;
  // True when the export file was completed. `proteger` takes effect only
  // when an access password is set (asked when it was not typed this run).
  bool Exportar(bool proteger, bool conHistorial);

 private:
  std::string archivo_;
  TProgressEvent progreso_;
  platform::dataset::TDataSet& dataSet_;
  TFormModuloDatos& modulo_;
  tConfiguracion& configuracion_;
};

// A table of the data module's database (not opened).
std::unique_ptr<korvex::components::TKORVEXTable> Tabla_Programa(TFormModuloDatos& modulo, const std::string& nombre);
// Every data field of `destino` but its auto-increment key and those named
// in `salvo` takes the value of `origen`'s field of that name; a field that
// `origen` lacks (or only calculates) stays as it is.
void Copiar_Campos_Datos(const platform::dataset::TDataSet& origen, platform::dataset::TDataSet& destino,
                         std::initializer_list<const char*> salvo = {});

// The engine's table files of `tabla` in `carpeta` (".dat", ".idx", ".blb"
// that exist), full paths.
std::vector<std::string> Ficheros_Tabla(const std::string& carpeta, const std::string& tabla);

}  // namespace nrv
