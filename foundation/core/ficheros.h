// File tests, listing, copying and deleting for the programs. None of these
// raise: failures come back as false or 0; Copiar_Fichero and Borrar_Ficheros
// show their own questions and messages through the message service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nrv {

// A file or folder matches the path (wildcards allowed in its last part); an
// empty or blank path is false.
bool Existe_Fichero(const std::string& ruta);
// The file exists and cannot be opened for reading and writing, or another
// process holds a lock on any part of it.
bool Fichero_En_Uso(const std::string& ruta);
// False for an empty name; true when the file exists or can be created (it is
// created and deleted again).
bool Nombre_Fichero_Valido(const std::string& ruta);
// The two paths name the same file (equal full forms).
bool Mismo_Fichero(const std::string& a, const std::string& b);
// Size in bytes; 0 when the file cannot be opened for reading.
std::int64_t Tamanio_Fichero(const std::string& ruta);

// Plain files matching Ruta_Fichero(carpeta, mascara); 0 when the folder is
// missing.
int Contar_Ficheros(const std::string& carpeta, const std::string& mascara);
// Adds every match of the mask path to the list, sorted by name; folders
// (with "." and "..") only when asked.
void Listar_Ficheros(const std::string& rutaMascara, std::vector<std::string>& lista, bool rutaCompleta,
                     bool conExtension, bool conCarpetas);

// Copies every file matching Ruta_Fichero(carpeta, mascara) into destino in
// one operation without questions; nothing when nothing matches.
bool Copiar_Ficheros(const std::string& carpeta, const std::string& mascara, const std::string& destino);
// Copies one file over the target. False when both name the same file, when
// the target exists and the user declines to replace it (asked only with
// preguntar), or when the copy fails.
bool Copiar_Fichero(const std::string& origen, const std::string& destino, bool preguntar);
// Deletes the files matching Ruta_Fichero(carpeta, mascara): plainly, into the
// trash when asked, or, with borradoTotal, by overwriting them (3 passes, see
// file_wipe.h for what that can promise) and then deleting them; files are
// deleted only once all were overwritten. Returns true when nothing failed.
bool Borrar_Ficheros(const std::string& carpeta, const std::string& mascara, bool aPapelera, bool borradoTotal);

}  // namespace nrv
