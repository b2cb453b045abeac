// The keys with which the programs protect their own data, built at run time
// and never stored whole. Each is an installation setting (section "Claves"
// of ajustes_instalacion.h) whose default is the built-in key, so an
// installation may choose its own. Every place that creates, opens or
// connects uses these same routines.
#pragma once

#include <string>

namespace nrv {

// The key of the server password kept in the configuration record (14 bytes
// by default; any byte may occur).
std::string Clave_Config();
// The password of the program's encrypted tables (9 characters by default).
std::string Password_Tablas();
// The key of the access password and of archive titles.
std::string Clave_Acceso_Programa();

// The names later parts use for the same keys.
inline std::string Clave_Servidor() { return Clave_Config(); }
inline std::string Clave_Tablas() { return Password_Tablas(); }

}  // namespace nrv
