// IPv4 address texts and the local computer's name and address. The programs
// store and compare computer addresses with three digits in every group
// (192.168.001.010); Simplificar_IP gives the usual form back.
#pragma once

#include <string>

namespace nrv {

// Every group written with at least three digits; "000.000.000.000" gives "".
// Groups that are not whole numbers count 0; the text comes back unchanged
// should anything fail.
std::string Formatear_IP(const std::string& texto);
// Leading zeros of every group removed; a trailing "." is dropped.
std::string Simplificar_IP(const std::string& texto);
// The host name and its first IPv4 address (in the three-digit form); false
// with an error text when either cannot be found.
bool Nombre_Y_Direccion_Host(std::string& nombreHost, std::string& direccion, std::string& textoError);

}  // namespace nrv
