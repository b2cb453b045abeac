// The main program's shared globals that the data layer reads and writes
// as well as the windows: the connected user, the active record window's
// module code, the recalculation marks of the statistics and invoicing
// pages, and the global lists. Set when the program starts (Iniciar_Globales
// restores every starting value); the windows' own helpers stand beside
// the shared-actions form.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nrv {

// Module code of the active record window (0 none).
extern int FuncionActiva;
// Key and name of the connected user of the multi-user edition; 0 and
// empty in the local edition.
extern int32_t IdUsuarioRed;
extern std::string UsuarioRed;
// The configuration file came from an older version of the program.
extern bool VersionCambiada;
// The statistics and invoicing pages recompute when next shown.
extern bool EstadisticasObsoletas;
extern bool FacturacionObsoleta;

// Names of the module codes, plural and singular (index = code).
extern const std::vector<std::string> ListaNombresFunciones;
extern const std::vector<std::string> ListaNombreFuncion;
// Colour (0xBBGGRR) of each module code.
extern const std::vector<uint32_t> ColoresFuncion;
// "Sí", "No".
extern const std::vector<std::string> ListaSiNo;
// Names of the event types with their keys, in the order of their images.
extern std::vector<std::pair<std::string, int32_t>> ListaEventos;

// Puts every global above back to its starting value.
void Iniciar_Globales();

}  // namespace nrv
