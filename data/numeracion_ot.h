// Work-order numbering rules without a database. The data module's
// Siguiente_Num_OT and Grabar_Ultimo_Num_OT (modulo_datos.h) apply them to
// the one row of BdParam.
#pragma once

#include <string>

namespace nrv {

// The number that follows `ultimo` (sUltNumOT):
//   - numbering off (`automatico` false): empty;
//   - year and sequence (`propio`): "y/s+1" when `ultimo` is "y/s" of
//     `anioActual`, else "anioActual/1" (an empty or unreadable last number
//     counts as "anioActual/0");
//   - otherwise the trailing run of digits plus one, without leading zeros
//     ("OT-0099" -> "OT-100"); without one, "/1" appended ("A" -> "A/1",
//     "A/" -> "A/1"), or "1" for an empty last number.
std::string Calcular_Siguiente_Num_OT(const std::string& ultimo, bool automatico, bool propio, int anioActual);

// Shown when a work-order number could not be recorded after the retries.
inline constexpr const char* kAvisoNumOTNoGrabado =
    "No se ha podido registrar el número de orden de trabajo \"%s\" como el último utilizado.\r\r"
    "Compruebe la numeración en los parámetros de las órdenes de trabajo antes de asignar otro número.";

}  // namespace nrv
