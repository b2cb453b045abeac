// The program's entries in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), which stand for
// the Windows keys "Run" and "RunOnce" of the current user:
//   - "Run" (start at every session): tareasnrv.desktop, written or deleted
//     as the option InicioProg says (1 writes; 0 and 2 delete);
//   - "RunOnce" (start at the next session only, InicioProg 2 when the
//     session ends with the program running): tareasnrv-una-vez.desktop,
//     written by the main window's close and deleted by the next start, as
//     Windows deletes a RunOnce value before running it.
// Entries are written whole through a temporary file, so a crash leaves the
// old entry or the new one.
#pragma once

#include <string>

namespace nrv {

// The autostart folder and the two entries' paths.
std::string Carpeta_Autoarranque();
std::string Fichero_Autoarranque();
std::string Fichero_Autoarranque_Una_Vez();

// A desktop entry that starts `programa` (full path).
std::string Entrada_Autoarranque(const std::string& programa);

// InicioProg 1 writes the "Run" entry for `programa`; 0 and 2 delete it.
// False when the file could not be written or deleted.
bool Aplicar_Inicio_Programa(int inicioProg, const std::string& programa);
// The "RunOnce" entry for `programa`.
bool Registrar_Inicio_Una_Vez(const std::string& programa);
// Deletes the "RunOnce" entry (the start-up consumes it).
void Consumir_Inicio_Una_Vez();

}  // namespace nrv
