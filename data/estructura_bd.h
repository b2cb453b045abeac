// Structure check and upgrade of a folder of program tables.
//
// Two upgrades bring older data up to what this program reads, both before
// the data module opens the tables:
//   1. Cambiar_Version_Interna_Bds: every "BD*.dat" table whose file format
//      (the version byte of its header, compared as a number) is older than
//      the engine's is upgraded by the engine; when the first table's locale
//      differs from the system's default, every table whose locale differs
//      is given the default one.
//   2. Cambiar_Estructura_Bds: each versioned table carries a user major
//      version in its header (VersionesBd gives the expected one per slot);
//      an older table gets, version after version, the fields and indexes
//      each version added (Adiciones_Estructura), then the expected version.
//      The tables to upgrade are copied into the folder's staging area
//      (data/cambio_tablas.h), upgraded there and swapped in as one set
//      only when every one succeeded, so the folder is either wholly
//      upgraded or as it was, also when the process is killed half-way;
//      the failed tables are named.
//
// Both offer the backup routine the caller passes (at most once per call).
// The progress window is reached through iProgresoEstructura; tests install
// their own (Crear_Progreso_Estructura). Errors of the engine-format upgrade
// propagate; errors of the structure steps are logged and reported.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/esquema_bd.h"

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

// Slots of the versioned tables (Nombre_Bd_Modulo numbers).
constexpr int kNumSlotsEstructura = 12;
// The user major version this program expects in each slot; slots 6 to 8
// have no file.
extern const std::array<uint16_t, kNumSlotsEstructura> VersionesBd;

// What one version of a table added.
struct tAdicionEstructura {
  int Version;
  std::vector<tCampoEsquema> Campos;
  std::vector<tIndiceEsquema> Indices;  // made at once on the file
};
// The additions of a slot's table from version 2 up (empty for slots
// without a file).
const std::vector<tAdicionEstructura>& Adiciones_Estructura(int slot);

// The system's default locale: the program fixes the Spanish conventions
// for the whole process, so its tables sort as Spanish (modern sort).
uint32_t Idioma_Sistema_Defecto();

// The format version byte of a table's data file as it is on disk (the
// table component reports an older file in the format it converts it to);
// -1 when the header cannot be read.
int Formato_Fichero_Tabla(const std::string& rutaDat);

// The progress window (TFormEstructuraBd).
class iProgresoEstructura {
 public:
  virtual ~iProgresoEstructura() = default;
  // modo 0: the engine format; 1: the program structure.
  virtual void Mostrar_Progreso(int modo, int maximo) = 0;
  virtual void Avanzar() = 0;
  // The bar full.
  virtual void Completar() = 0;
};
// Makes the window; the default shows the program's progress window when a
// Qt application runs, else nothing.
extern std::function<std::unique_ptr<iProgresoEstructura>()> Crear_Progreso_Estructura;
// The pause that lets the full bar be seen (2000 ms); tests shorten it.
extern std::function<void(int ms)> Pausa_Estructura;

// The backup routine offered before changing a structure (may be empty).
using tCopiaSeguridadEstructura = std::function<void()>;

inline constexpr const char* kPreguntaCopiaEstructura =
    "Atención: se va a cambiar la estructura de las bases de datos del programa.\r\rAntes de realizar esta "
    "operación es recomendable realizar una copia de seguridad de los datos.\r\r¿Desea guardar sus datos ahora? "
    "(muy recomendable)";
inline constexpr const char* kErrorReestructurar =
    "Se ha producido un error al reestructurar las siguientes bases de datos:\r\r%s\r\rPor favor, contacte "
    "urgentemente con el autor:\r%s";
inline constexpr const char* kInfoEstructura =
    "Este proceso está actualizando la estructura de sus datos para adaptarla al nuevo formato que utiliza esta "
    "versión del programa.\r\rEspere un momento, por favor...";

// True when at least one table was upgraded by the engine. Errors of the
// engine's upgrade propagate; a locale change that fails is reported by
// Cambiar_Lenguaje_Bd and the loop goes on.
bool Cambiar_Version_Interna_Bds(const std::string& carpeta, bool preguntar,
                                 const tCopiaSeguridadEstructura& copia);

// Cambiar_Version_Interna_Bds, then the program-structure upgrade. Returns
// the names of the tables that failed (their folder restored); an error that
// escapes is only logged.
std::vector<std::string> Cambiar_Estructura_Bds(const std::string& carpeta, bool preguntar, bool mostrarErrores,
                                                const tCopiaSeguridadEstructura& copia);

// The slots of `carpeta` whose table version differs from VersionesBd
// (higher ones too); a slot that cannot be read is skipped.
void Bds_Con_Version_Antigua(const std::string& carpeta, int& cuenta, std::array<bool, kNumSlotsEstructura>& marcas);

// The rule and span of a task row in edit state: a one-off task has no rule
// and its current dates; a periodic task that is over keeps its rule aside;
// a pending or started one takes its rule back and spans its occurrences.
void Calcular_Recurrencia_Tarea(platform::dataset::TDataSet& tarea);
// The rule text of an old periodic task ("UnidadPeriodo" 0 to 3, "Periodo").
// An unknown unit gives no rule.
std::string Regla_Periodo_Antiguo(int unidadPeriodo, int periodo);

}  // namespace nrv
