// The programs' two work folders: "Temp" for temporary files (exports, mail
// attachments, safety copies during a restructure) and "DatosTemp" for the
// engine session's private files. Both live in the folder Directorio_Archivos
// gives for work files, which is never shared between two users.
#pragma once

#include <string>

namespace nrv {

std::string Directorio_Temp();
// Creates the folder when missing, or deletes every file in it.
void Crear_Directorio_Temp();
// Deletes every file in the folder when it exists.
void Vaciar_Directorio_Temp();
// Empties the folder and removes it (a folder still holding folders stays).
void Borrar_Directorio_Temp();

std::string Directorio_DatosTemp();
// Creates the folder with every missing parent, or empties it.
void Crear_Directorio_DatosTemp();
void Vaciar_Directorio_DatosTemp();
void Borrar_Directorio_DatosTemp();

}  // namespace nrv
