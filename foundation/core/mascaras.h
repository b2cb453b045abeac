// File-name masks as the programs write them ("*.*", "BD*.dat", "?.txt"):
// "*" any run of characters, "?" one character, letters matched without case;
// "*.*" matches every name, with or without extension.
#pragma once

#include <string>

namespace nrv {

bool Tiene_Comodines(const std::string& nombre);
bool Coincide_Mascara(const std::string& nombre, const std::string& mascara);

}  // namespace nrv
