// The texts by which the program names itself: title, version, build date and
// copyright. Title and the first part of the version are kept enciphered and
// deciphered on every call.
#pragma once

#include <string>

namespace nrv {

std::string Titulo_Base();       // "Tareas NRV"
std::string Version_Programa();  // "6.70"
std::string Titulo_Version();    // title, a blank and version
// 30 April 2018 as Fecha_Larga without week.
std::string Fecha_Compilacion();
// The copyright notice, ending in the clock's current year.
std::string Texto_Copyright();

}  // namespace nrv
