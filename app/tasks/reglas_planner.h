// The rules the task planners share, without a planner, a data set or a
// window: how a task row becomes a planner item (state colours, periodic
// occurrences, fixed spans), how planner positions map to work teams, the
// period filter of the task query, the relative date labels, the working
// hours as rows, which tool-bar actions are enabled, the task a cell
// selection creates, the print titles and who may drag an item.
//
// Colours are the program's (0x00BBGGRR, kColorNinguno for none); the views
// convert them for the planner control. Dates are date-times (whole days
// since 30 December 1899, the fraction the time of day).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/core/fecha_hora.h"
#include "foundation/core/registro_fuente.h"

namespace nrv {

// ---- Items

// What the item rules read of the task row.
struct tFilaItemTarea {
  int Tipo = 0;       // 0 single, 1 periodic
  int Estado = 0;     // taken modulo 128
  int Prioridad = 1;
  int PorcHecho = 0;
  std::optional<int32_t> Evento;  // pEvento; nullopt: null
  double IniActual = 0;           // FechaIniActual
};

// The item fields the rules set. The planner has already set the times,
// caption, text and position; the image index is what it set.
struct tAspectoItem {
  double Inicio = 0, Fin = 0;
  int Imagen = -1;
  int Completado = 0;
  bool BarraCompletado = false;  // vertical completion bar; false: none
  tColor ColorPista = 0xFF0000;
  tColor ColorPistaSeleccion = 0xFF0000;
  tColor ColorTitulo = 0xE0E0E0;
  tColor ColorTituloFin = kColorNinguno;  // gradient end; none: plain
  std::string Adjunto;
  bool PosicionFija = false;
  bool TamanoFijo = false;
};

// Colores_Estado_Tarea: track colour, completion display and the fixed
// flags of a state (modulo 128); any other state leaves the item as it is.
void Colores_Estado_Tarea(int estado, tAspectoItem& item);

// What the item rules need beyond the row.
struct tContextoItem {
  // IndIcono of the event type; nullopt when it is not found.
  std::function<std::optional<int>(int32_t evento)> Icono_Evento;
  // Caption colour of a priority (Color_Prioridad): (priority, current).
  std::function<tColor(int prioridad, tColor actual)> Color_Prioridad;
};

// The attachment text of an occurrence other than a periodic task's current
// one.
inline constexpr const char* kAdjuntoOcurrencia = "*";

// Steps 1 to 6 of building an item: event icon, completion, state colours
// (an occurrence of a periodic task other than the current one is painted
// as pending, fixed and marked "*"), the caption gradient of periodic
// tasks, the track selection colour and the caption colour by priority.
void Aplicar_Reglas_Item(const tFilaItemTarea& fila, const tContextoItem& contexto, tAspectoItem& item);

// The span rule of the daily planner: an item longer than one day is fixed;
// so is one that crosses midnight into the first displayed day (it began
// before the period). Exactly 24 hours is not longer than a day.
bool Fijo_Por_Dias(double inicio, double fin, double primerDia);
// The span rule of the monthly planner, on absolute months (year × 12 +
// month): an item spanning more than two calendar months is fixed in every
// month; one that began in an earlier month is fixed in the month its end
// falls in.
bool Fijo_Por_Meses(double inicio, double fin, int mesMostrado, int anioMostrado);
// Both flags set when the rule says so; a flag already set stays.
void Aplicar_Fijo(bool fijo, tAspectoItem& item);

// ---- Work teams and planner positions

// The header caption of resource `numero` (from 1) of a page starting at
// index `primero` of `lista`: the team's name (nullopt from the look-up:
// the team is gone) with "  (%d/%d)" when order numbers are shown; a single
// blank for a missing team or an index past the list.
std::string Nombre_Recurso(const std::vector<int32_t>& lista, int primero, int numero,
                           const std::function<std::optional<std::string>(int32_t equipo)>& nombreEquipo,
                           bool mostrarOrden);
// The team key of a page position; nullopt when it falls outside the list
// (the task keeps its team).
std::optional<int32_t> Equipo_De_Posicion(const std::vector<int32_t>& lista, int primero, int posicion);
// The page position of a task's team; nullopt refuses the row (the team is
// not in BdEquipos). A team missing from the list gets -1 - primero.
std::optional<int> Posicion_De_Equipo(const std::vector<int32_t>& lista, int primero, int32_t equipo,
                                      bool equipoExiste);

// ---- Rows read for a period

// The condition on MinTime and MaxTime of the tasks that touch [d0, d1],
// joined to the data set's own filter when there is one.
std::string Filtro_Periodo(TDateTime d0, TDateTime d1, const std::string& filtroActual);

// ---- Labels

// "  (hoy)", "  (falta 1 día)", "  (hace 2 días)": the first displayed day
// relative to today.
std::string Texto_Info_Dia(TDateTime fecha, TDateTime hoy);
// "  (actual)", "  (falta 1 mes)", "  (hace 1 mes)": the displayed month
// relative to today's.
std::string Texto_Info_Mes(int mes, int anio, TDateTime hoy);
// Absolute months of a month and year: year × 12 + month - 1.
inline int Mes_Absoluto(int mes, int anio) { return anio * 12 + mes - 1; }

// ---- Working hours

// Rows shown and painted as active for a display unit of `unidad` minutes.
struct tFilasHorario {
  int InicioVisible = 0, FinVisible = 0;  // last row shown included
  int InicioActivo = 0, FinActivo = 0;    // first row after the active ones
};
// On: only the working day (S to E) shown, all of it active; off: the whole
// day shown, the working day painted active.
tFilasHorario Filas_Horario(double horaIni, double horaFin, int unidad, bool soloHorario);

// ---- Tool-bar actions
struct tHechosBotonera {
  TDateTime Hoy = 0;
  TDateTime PrimerDia = 0;      // daily: the first displayed day
  int Mes = 1, Anio = 2000;     // monthly: the displayed month
  int MesHoy = 1, AnioHoy = 2000;
  int Primero = 0;              // F
  int LongitudLista = 0;
  int EquiposPagina = 0;
  bool FiltroGrupo = false;
  bool EquiposHabilitado = true;  // seEquipos enabled
  bool HorarioTrabajo = false;
  bool AjustarAltura = false;
};
struct tAccionesBotonera {
  bool Hoy = false;
  bool EquipoAnt = false, EquipoCero = false, EquipoSig = false;
  bool IrHoraOcupada = false;
  bool operator==(const tAccionesBotonera&) const = default;
};
tAccionesBotonera Acciones_Botonera_Dia(const tHechosBotonera& h);
tAccionesBotonera Acciones_Botonera_Mes(const tHechosBotonera& h);

// ---- A new task on selected cells

// Day modes of the daily planner's tool bar (cbModo's index).
enum tModoPlannerDia : int { mpDias = 0, mpEquipos = 1, mpDiasPorEquipo = 2 };

struct tNuevaTareaPlanner {
  int Equipo = -1;  // index into the team list; -1 none
  TDateTime Inicio = 0, Fin = 0;
};
// Daily: the team of the selected position plus F (nullopt when outside the
// list); a selection that ends at midnight ends at 23:59 of its day.
std::optional<tNuevaTareaPlanner> Nueva_Tarea_Dia(int modo, int posicion, int dias, int primero, int longitudLista,
                                                  TDateTime inicioCelda, TDateTime finCelda);
// Monthly: every position is a team; the task ends at the start of the last
// selected day.
std::optional<tNuevaTareaPlanner> Nueva_Tarea_Mes(int posicion, int primero, int longitudLista,
                                                  TDateTime inicioCelda, TDateTime finCelda);

// ---- Printing
std::string Titulo_Impresion_Dia(TDateTime primerDia, const std::string& titulo);
std::string Titulo_Impresion_Mes(int mes, int anio, const std::string& titulo);
// The multi-month planner: with the module's name inside the brackets when
// one is given; the header title after 20 blanks when one is given.
std::string Titulo_Impresion_Multimes(const std::string& modulo, int mes, int anio, const std::string& titulo);

inline constexpr const char* kPreguntaImprimirPlanner = "¿Desea imprimir el contenido del planificador?";
inline constexpr const char* kTrabajoPlannerDiario = "Planificador diario";
inline constexpr const char* kTrabajoPlannerMensual = "Planificador mensual";
// Put after an item's hint: the main window's hint rule shows it 90 seconds.
inline constexpr const char* kMarcaHint90 = "{<90>}";

// ---- Dragging

// Rights bit of a user who may change only the state of tasks.
inline constexpr uint16_t kDerechoSoloEstado = 0x0800;
// Whether an item may be moved or resized: the planner's own decision, and
// in the multi-user edition only while editing is enabled and the user is
// not limited to states.
bool Puede_Arrastrar(bool multiusuario, bool editarHabilitado, uint16_t mascara, bool decisionPlanificador);

// ---- Moving by days and months
// The first day of the month `meses` away from the month of `fecha`.
TDateTime Primer_Dia_Mes(TDateTime fecha, int meses = 0);

}  // namespace nrv
