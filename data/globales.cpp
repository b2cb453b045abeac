#include "data/globales.h"

namespace nrv {

int FuncionActiva = 0;
int32_t IdUsuarioRed = 0;
std::string UsuarioRed;
bool VersionCambiada = false;
bool EstadisticasObsoletas = false;
bool FacturacionObsoleta = false;

const std::vector<std::string> ListaNombresFunciones{"Ninguna",  "Historial", "Planificador", "Tareas",
                                                     "Proyectos", "Clientes", "Equipos",      "Trabajos",
                                                     "Estadísticas", "Facturación"};
const std::vector<std::string> ListaNombreFuncion{"Ninguna", "Historial", "Planificador", "Tarea",        "Proyecto",
                                                  "Cliente", "Equipo",    "Trabajo",      "Estadística", "Facturación"};
const std::vector<uint32_t> ColoresFuncion{0xF4F4F4, 0xF4F4F4, 0xC5C5FF, 0xF4F4F4, 0xBAEDFF,
                                           0xFFFDDC, 0xB8FFFA, 0xFDDAFF, 0xF4F4F4, 0xF4F4F4};
const std::vector<std::string> ListaSiNo{"Sí", "No"};
std::vector<std::pair<std::string, int32_t>> ListaEventos;

void Iniciar_Globales() {
  FuncionActiva = 0;
  IdUsuarioRed = 0;
  UsuarioRed.clear();
  VersionCambiada = false;
  EstadisticasObsoletas = false;
  FacturacionObsoleta = false;
  ListaEventos.clear();
}

}  // namespace nrv
