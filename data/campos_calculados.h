// The rules behind the data module's calculated fields: the texts that say
// how late a task is, how it advances, how long it lasts, how often it
// repeats and until when; its colour; the members of a team, the length of a
// predefined job and the town line of a client.
//
// They are functions of a record's values, so the data module's calculation
// handlers (TFormModuloDatos, modulo_datos.h) and the windows (grid rows,
// planner items) apply the same rules to what they hold. "Today" and "now"
// are the callers' (the handlers pass nrv::Now(), which follows the wall
// clock of platform/os/clock.h). Recurrence rules are read through
// platform/recurrence/recurrence.h. Texts are UTF-8. Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dataset/db_types.h"

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

// A date or integer field of the current record; nullopt when null.
std::optional<double> Fecha_Campo(const platform::dataset::TDataSet& d, const char* campo);
std::optional<int> Entero_Campo(const platform::dataset::TDataSet& d, const char* campo);

// Task colours, 0xBBGGRR.
inline constexpr uint32_t kColorTareaSinFecha = 0x000000;  // black: no expected start
inline constexpr uint32_t kColorTareaATiempo = 0x800000;   // navy
inline constexpr uint32_t kColorTareaRetrasada = 0x000080;  // maroon: late start, or finished late
inline constexpr uint32_t kColorTareaVencida = 0x0000FF;   // red: expected end passed

// The values of a task that its texts and colour depend on; nullopt for a
// null field.
struct tValoresTarea {
  std::optional<int> Estado{}, Tipo{}, Prioridad{}, PorcHecho{};
  std::optional<double> FechaClave{}, FechaEspIni{}, FechaEspFin{}, FechaIni{}, FechaFin{};
  std::string Recurrencia{};  // the task's rule (Regla_Recurrencia_Tarea)
};

// The values of the task query's calculated fields; an empty text or
// nullopt leaves its field null.
struct tTextosTarea {
  std::optional<int> Dias;  // positive: late
  std::string sSituacion, sRitmoIniciada, sDuracionPrevista, sDuracionReal, sPrioridad, sTipo, sEstado, sPeriodo,
      sFinRecurrencia, sFechaEspIni;
};

// States are read as stored; the situation text ignores the state's top bit
// (0x80). A date a text needs that is null leaves that text empty.
tTextosTarea Textos_Tarea(const tValoresTarea& tarea, double ahora);

// The name of a state (top bit ignored), of a priority and of a task type;
// empty outside their lists.
std::string Nombre_Estado_Tarea(int estado);
// The state as the lists show it: the state's name, or "Iniciada 40%" for a
// started task.
std::string Texto_Estado_Tarea(int estado, int porcHecho);

// The colour of a task on `hoy` (only its day counts).
uint32_t Color_Tarea_Valores(const tValoresTarea& tarea, double hoy);

// A value of a grid record by field name (null when it holds none).
using tValorRegistro = std::function<platform::dataset::TFieldValue(const std::string& campo)>;
// Color_Tarea_Valores of the record's Estado, FechaEspIni, FechaEspFin and
// FechaFin, today; 0 when they cannot be read. A grid window passes a
// reader of its view's columns for the record.
uint32_t Color_Tarea_Grid(const tValorRegistro& valor);

// Texts of a stored recurrence rule: "2 Semanas", "1 Día"; "10 ocurrencias",
// "Hasta 31/12/2025 10:00", "Ilimitado". An empty rule gives empty texts; a
// rule that does not read gives "Error" for the period and an empty end.
std::string Texto_Periodo_Regla(std::string_view regla);
std::string Texto_Fin_Regla(std::string_view regla);

// A team's members text (name and detail lines in pairs) shown one member a
// line: "name - detail", or the name alone when the detail is blank; lines
// joined by "\r"; a last name without a detail line is left out.
std::string Texto_Miembros_Equipo(const std::string& miembros);

// The length of a predefined job: "2h 30m", "3 días 4h 0m", "3 días".
std::string Texto_Duracion_Trabajo(int dias, int horas, int minutos);

// A client's town and province lines with the postal code placed as the
// configuration says (PosCodPostal 0 before the town, 1 after it, 2 before
// the province, 3 after it); nullopt for any other position.
struct tPoblacionCliente {
  std::string CodPoblacion, CodProvincia;
};
std::optional<tPoblacionCliente> Poblacion_Cliente(const std::string& codigo, const std::string& poblacion,
                                                   const std::string& provincia, int posicion);

// What the planner tells of an item, for its tooltip.
struct tItemPlanificador {
  double Inicio = 0, Fin = 0;
  std::string Titulo;   // the caption
  std::string Texto;    // the item's own text
  int32_t IdTarea = 0;  // 0: no task
};

}  // namespace nrv
