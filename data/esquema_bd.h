// The program database as files: every table of a data folder (or of the
// shared database) with its fields in physical order, its indexes, its
// structure version, and the rows a new database starts with.
//
// Crear_Base_Datos_Programa makes an empty program database in a folder:
// installation, the first run and the tests all use it. The tables are made
// with their first rows in a work folder inside the target and then moved
// in, each table's data file last, so a process killed half-way leaves only
// whole tables; existing tables are never overwritten.
//
// The data module's persistent fields (modulo_datos.h) read these tables;
// the structure upgrade compares the versions given here with the files'.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/db_types.h"

namespace nrv {

// Sorting of the program's tables: Spanish, modern sort.
constexpr uint32_t LocaleBdPrograma = 0x0C0A;

struct tCampoEsquema {
  const char* Nombre;
  platform::dataset::TFieldType Tipo;
  int Tamano = 0;            // texts: characters (0: the framework's 20)
  const char* Defecto = "";  // the engine's default value text
};

struct tIndiceEsquema {
  const char* Nombre;  // "" the primary index
  const char* Campos;  // names separated by ";"
  platform::dataset::TIndexOptions Opciones = 0;
};

struct tTablaEsquema {
  const char* Nombre;   // without extension
  uint16_t Version;     // the user major version the program expects
  bool SoloRed;         // kept only by the shared database's programs
  std::vector<tCampoEsquema> Campos;
  std::vector<tIndiceEsquema> Indices;
};

// Every table of the program database, in creation order.
const std::vector<tTablaEsquema>& Esquema_Bd_Programa();

// The table of that name, compared without regard to case and without a
// final ".dat" extension of any case ("BdHistorial.DAT" is BdHistorial);
// nullptr for any other name.
const tTablaEsquema* Buscar_Tabla_Esquema(const std::string& nombre);

// A table name without its ".dat" extension of any case.
std::string Nombre_Sin_Extension_Dat(const std::string& nombre);

// Creates one table of the schema in a database (component name) under the
// given name, empty.
void Crear_Tabla_Esquema(const tTablaEsquema& tabla, const std::string& nombreBaseDatos,
                         const std::string& nombreFichero);

// Creates the program database in `carpeta` (made when missing): every
// table of the program the folder lacks, each with its first rows (the
// shared database's own tables only with `conTablasRed`). A table already
// there is never touched; a folder that lacks none raises. A failure
// leaves only whole tables behind, and a second call completes the rest.
void Crear_Base_Datos_Programa(const std::string& carpeta, bool conTablasRed = false);

// Whether `carpeta` holds the data file of `tabla` (name without extension;
// names compared without case).
bool Existe_Fichero_Tabla(const std::string& carpeta, const std::string& tabla);

// Whether `carpeta` holds at least one table file of the program.
bool Existe_Base_Datos_Programa(const std::string& carpeta);

}  // namespace nrv
