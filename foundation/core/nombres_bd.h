// Module codes (pFuncion) and the tables they name. Codes are one byte whose
// high bit is ignored.
#pragma once

#include <string>

namespace nrv {

// Module codes: 1 history, 2 planner, 3 tasks, 4 projects, 5 clients, 6 teams,
// 7 jobs, 8 statistics, 9 invoicing.
enum : int {
  fnNinguna = 0,
  fnHistorial = 1,
  fnPlanner = 2,
  fnTareas = 3,
  fnProyectos = 4,
  fnClientes = 5,
  fnEquipos = 6,
  fnTrabajos = 7,
  fnEstadisticas = 8,
  fnFacturacion = 9,
};

// The table of a module code; the in-memory tables come with their double
// quotes ("\"\\memory\\BdEstadisticas\""); empty for any other code.
std::string Nombre_Bd(int codigo);
// The table of a module number: 0 tasks, 1 history, 2 projects, 3 clients,
// 4 teams, 5 jobs, 6 statistics, 7 invoicing, 9 "BdEventosImg",
// 10 "BdRedConfig", 11 "BdRedUsuarios"; empty for any other number.
std::string Nombre_Bd_Modulo(int numero);

}  // namespace nrv
