// The program's and the machine's names, and where the programs keep their
// files.
//
// Where files go: everything the programs keep "beside the program" (the
// configuration and options files, the error log, the window-position and
// settings files, "Temp", "DatosTemp", the default "Datos") is placed by
// Directorio_Archivos, the one function that decides for both programs:
//   - configuration and data go beside the executable when its folder is
//     writable, else under $XDG_CONFIG_HOME/TareasNRV or
//     $XDG_DATA_HOME/TareasNRV;
//   - work folders ("Temp", "DatosTemp", emptied and removed freely) go beside
//     the executable only when the current user owns that folder, else under
//     $XDG_DATA_HOME/TareasNRV, so two users never share or empty each
//     other's folders;
//   - per-user settings (the stand-in of the Windows registry) always go
//     under $XDG_CONFIG_HOME/TareasNRV.
// Paths are UTF-8 texts with "/" as separator; "\" is taken as an alias.
#pragma once

#include <string>
#include <sys/types.h>

namespace nrv {

// The program file's name without folder, with or without its extension.
std::string Nombre_Programa(bool conExtension);
// The program file's folder, no trailing separator.
std::string Directorio_Programa();
// The folder of the configuration, the error log and the engine's private
// folder (Directorio_Archivos of configuration).
std::string Directorio_Config();
// The program file this process reports; tests and tools set another one.
// An empty text goes back to the running executable.
void Fijar_Ejecutable_Programa(const std::string& ruta);

std::string Nombre_Ordenador();
std::string Nombre_Usuario_Windows();
// Kept for callers that ask: the system is always a modern one.
bool Windows_Vista_O_Superior();

enum class tClaseArchivos {
  Configuracion,  // configuration, options, error log, settings files
  Datos,          // the default data folder "Datos"
  Trabajo,        // the work folders "Temp" and "DatosTemp"
  Usuario,        // per-user settings (the registry file)
};

// What the decision depends on; Entorno_Rutas_Actual() fills it from the
// process.
struct tEntornoRutas {
  std::string directorioPrograma;
  std::string home;           // $HOME
  std::string xdgConfigHome;  // $XDG_CONFIG_HOME, may be empty
  std::string xdgDataHome;    // $XDG_DATA_HOME, may be empty
  uid_t usuario = 0;          // effective user id
};
tEntornoRutas Entorno_Rutas_Actual();

// The decision itself, without touching anything.
std::string Decidir_Directorio_Archivos(tClaseArchivos clase, const tEntornoRutas& entorno);
// The decided folder for this process; a folder under the user's XDG folders
// is created (mode 0700) when missing.
std::string Directorio_Archivos(tClaseArchivos clase);
// The default data folder: "Datos" in Directorio_Archivos of data.
std::string Directorio_Datos_Defecto();

// Folder and name joined with one separator (the name alone for an empty
// folder), trimmed, doubled separators removed, expanded to a full path.
std::string Ruta_Fichero(const std::string& carpeta, const std::string& nombre);
// The full form of a path (relative ones against the current folder), "." and
// ".." resolved; "\" taken as "/".
std::string Ruta_Completa(const std::string& ruta);

}  // namespace nrv
