// The packed data file: the local tables kept packed and enciphered while
// the program is closed (the option DatosEncriptados), as one file named
// Fichero_Pak() in the data folder.
//
// The file is an enciphered stream (foundation/core/flujo_cifrado.h) under a
// key derived from the access password, whose plain text is:
//   count  4   the "BD*" files of the folder when packing began;
//   entries    name length (4), name (no folder), size (8), then, for a
//              size above 0, blocks: a length L (4, above 0) and L bytes of
//              the LZW stream of the next at most 256,000 bytes; a length 0
//              ends the file's blocks.
// Integers little-endian. Nothing in it gives the password back.
// Files of the old form (a 392-byte header carrying the password's stored
// form, names and the first 777 bytes of each block enciphered with that
// form) are still unpacked once the user gives that password.
//
// Packing writes the file under a work name, flushes it, renames it into
// place and reads it back before the plain tables are deleted, so a failure
// leaves the plain tables and no packed file. Unpacking writes the tables
// into the folder's staging area and swaps them in as one set
// (data/cambio_tablas.h); the packed file is deleted only when the folder
// then holds at least as many "BD" files as were packed.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nrv {

class tConfiguracion;

// What the routines need from the program; tests give their own.
struct tServiciosPak {
  // The progress window: shown with a caption, an action and a maximum;
  // advanced once per file; closed.
  std::function<void(const std::string& titulo, const std::string& accion, int maximo)> Mostrar_Progreso;
  std::function<void()> Avanzar;
  std::function<void()> Cerrar_Progreso;
  // The access-password prompt (title) -> the typed text (UTF-8), nothing
  // when cancelled.
  std::function<std::optional<std::string>(const std::string&)> Pedir_Palabra;
  // Closes the data module's session so that no table file is open.
  std::function<void()> Cerrar_Sesion;
};

inline constexpr int kTamanoBloquePak = 256000;
inline constexpr int kMinimoTablasPak = 30;

// "BD*" files of the folder (the packed file aside).
int Contar_Tablas_Pak(const std::string& carpeta);

// Packs the folder's "BD*" files under `palabraAnsi`; `hecho` true when the
// packed file was written and checked. The plain files stay.
bool Encriptar_Datos(const std::string& carpeta, const std::string& palabraAnsi, bool& hecho,
                     const tServiciosPak& servicios);
// Unpacks the folder's packed file, asking the password when the session's
// does not open it (two wrong answers refuse); `hecho` true when the tables
// are back.
bool Desencriptar_Datos(tConfiguracion& configuracion, const std::string& carpeta, bool& hecho,
                        const tServiciosPak& servicios);
// Deletes the plain "BD*" files once the packed file exists.
bool Borrar_Datos_Sin_Encriptar(const std::string& carpeta);

// At close: packs the data folder when DatosEncriptados is on (true also
// when it is off).
bool Empaqueta_Datos(tConfiguracion& configuracion, const std::string& carpeta, const tServiciosPak& servicios);
// At start: reconciles the folder's packed and plain forms with the option;
// true when the program may go on.
bool Comprobar_Datos_Encriptados(tConfiguracion& configuracion, const std::string& carpeta, bool versionCambiada,
                                 const tServiciosPak& servicios);

}  // namespace nrv
