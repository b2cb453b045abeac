/*
 * Maps module codes and module numbers, two separate numberings, to table names through fixed
 * lists.
 */
#include "foundation/core/nombres_bd.h"

namespace nrv {

std::string Nombre_Bd(int codigo) {
  // Drops the high bit, so 0x83 names the same table as 3.
  switch (codigo & 0x7F) {
    case fnHistorial: return "BdHistorial";
    case fnPlanner:
    case fnTareas: return "BdTareas";
    case fnProyectos: return "BdProyectos";
    case fnClientes: return "BdClientes";
    case fnEquipos: return "BdEquipos";
    case fnTrabajos: return "BdTrabajos";
    case fnEstadisticas: return "\"\\memory\\BdEstadisticas\"";
    case fnFacturacion: return "\"\\memory\\BdFacturacion\"";
    default: return "";
  }
}

std::string Nombre_Bd_Modulo(int numero) {
  static const int kCodigos[8] = {fnTareas,  fnHistorial, fnProyectos,    fnClientes,
                                  fnEquipos, fnTrabajos,  fnEstadisticas, fnFacturacion};
  const int n = numero & 0x7F;
  // The mask leaves no negative index, so this check alone bounds the array; 8 falls through to
  // the empty name.
  if (n < 8) return Nombre_Bd(kCodigos[n]);
  switch (n) {
    case 9: return "BdEventosImg";
    case 10: return "BdRedConfig";
    case 11: return "BdRedUsuarios";
    default: return "";
  }
}

}  // namespace nrv
