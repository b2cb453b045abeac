// Merging tasks from another installation: an export file of the program's
// own format (data/exportar.h), extracted into the "Temp" folder, or a
// delimited text file with one task per line.
//
// Both imports run inside one transaction on the data module's database,
// count what they did and show a report; unless the user keeps the changes,
// everything is rolled back and every table is as it was. A task that cannot
// be copied is counted as an error and the others go on.
//
// An export file comes from outside: its archive reader writes only inside
// the "Temp" folder (names with "..", absolute names and drive letters are
// refused), its title must name the module's table, and its tables are
// brought to the program's structure before anything is read.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/backup.h"
#include "data/util_korvex.h"
#include "platform/dataset/dataset.h"

namespace nrv {

class TFormModuloDatos;
class tConfiguracion;

// What an import did.
struct tCuentasImportacion {
  int Insertados = 0;
  int Modificados = 0;
  int Rechazados = 0;
  int Errores = 0;           // own format: tasks that could not be copied
  int ErroresFormato = 0;    // text: lines with too few values
  int ErroresGrabacion = 0;  // text: tasks that could not be written
};

inline constexpr const char* kSinInformacionImportacion =
    "No encontramos información de la base de datos en el siguiente fichero:\r\r%s";
inline constexpr const char* kNoImportarCampo = "[No importar este campo]";
// Values a text line holds at most.
inline constexpr int kMaxValoresLinea = 200;

// ---- Delimited text

// The values of one line: separated by `separador`; with `delimitador`
// (0: none) a value that begins with it runs to the delimiter followed by the
// separator (or to the end), and loses the delimiters; a doubled delimiter
// inside such a value stands for one. A separator at the end adds no empty
// value.
std::vector<std::string> Separar_Valores_Linea(const std::string& linea, char separador, char delimitador);
// "T", "TRUE", "Y", "YES", "S", "SI", "Sí" (any case) are true.
bool Leer_Booleano_Texto(const std::string& valor);
// The position of the value in the task types ("Única;Periódica", any case);
// -1 for another.
int Leer_Tipo_Tarea(const std::string& valor);

// ---- Own format

// Extracts the export file into the "Temp" folder for an import into the
// table `tablaModulo`: asks the password of a protected file (the session's
// first; `pedir` gets the prompt's title and gives the typed text or
// nothing), refuses a file of another table, restores the archive and
// upgrades the structure of its tables. False, after telling the user (but
// for a refused password), on any failure; the "Temp" folder then holds
// nothing of the file.
bool Extraer_Fichero_Exportado(const std::string& archivo, const std::string& tablaModulo,
                               const std::string& nombreModulo, tConfiguracion& configuracion,
                               const std::function<std::optional<std::string>(const std::string&)>& pedir,
                               const TProgressEvent& progreso, const std::function<void()>& procesarMensajes = {});

class tImportar {
 public:
  // `archivo` names the export file in messages; `tabla` is the table the
  // importing list keeps (only "BdTareas" is imported).
  tImportar(std::string archivo, tBarraProgreso* barra, bool modificar, platform::dataset::TDataSet& dataSet,
            std::string tabla, TFormModuloDatos& modulo);
  // Merges the export file extracted into the "Temp" folder; true when
  // changes were made and the user kept them. The "Temp" folder is removed.
  bool Importar();
  const tCuentasImportacion& Cuentas() const { return cuentas_; }

 private:
  std::string archivo_;
  tBarraProgreso* barra_;
  bool modificar_;
  std::string tabla_;
  TFormModuloDatos& modulo_;
  tCuentasImportacion cuentas_;
};

class tImportarTxt {
 public:
  // `campos`: for each column of the text, the module data set's field it
  // fills (Campo null: the column is skipped). `delimitador` 0: none.
  tImportarTxt(platform::dataset::TDataSet& dataSet, tBarraProgreso* barra, std::vector<tCampoLista> campos,
               bool modificar, bool ignorarPrimeraLinea, char delimitador, char separador, int numLineas,
               std::string archivo, std::string tabla, TFormModuloDatos& modulo);
  bool Importar();
  const tCuentasImportacion& Cuentas() const { return cuentas_; }

 private:
  void Rellenar(platform::dataset::TDataSet& tarea, const std::vector<std::string>& valores) const;

  tBarraProgreso* barra_;
  std::vector<tCampoLista> campos_;
  bool modificar_;
  bool ignorarPrimeraLinea_;
  char delimitador_;
  char separador_;
  int numLineas_;
  std::string archivo_;
  std::string tabla_;
  TFormModuloDatos& modulo_;
  tCuentasImportacion cuentas_;
};

}  // namespace nrv
