// The rules of the task report dialog (selec_informe_tareas.h), without
// widgets: the period each choice covers, the filters the dialog puts on
// the task browse query, the report's heading, the saved choices and the
// enabling of the controls.
//
// Filters are the engine's filter syntax. Every literal in them is either a
// date the program writes or goes through QuotedFilterText, so that what
// the user typed (the work-order number) stays data. The flags
// fNoImprimirOT and fOTImprimida count as false when null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/core/fecha_hora.h"

namespace nrv {

class trConfig;

// "Informe de tareas" page: the five periods.
enum tPeriodoInforme : uint8_t { piHoy, piManana, piSemana, piRestoSemana, piRango, piNumero };
// "Orden de trabajo" page: the six choices.
enum tPeriodoOT : uint8_t { poHastaHoy, poHastaManana, poHoy, poManana, poRango, poNumOT, poNumero };

struct tPeriodo {
  TDateTime Inicio = 0;  // dates, no time of day
  TDateTime Fin = 0;
  bool operator==(const tPeriodo&) const = default;
};

// The Monday of the week of `dia` (weeks run Monday to Sunday).
TDateTime Lunes_Semana(TDateTime dia);
// The period of a task-report choice; `inicial` and `final` are the range's
// edits. The times of day of `hoy` are ignored.
tPeriodo Periodo_Informe(tPeriodoInforme opcion, TDateTime hoy, TDateTime inicial, TDateTime final);
// The period of a work-order choice other than poNumOT; `primera` is the
// first available date.
tPeriodo Periodo_OT(tPeriodoOT opcion, TDateTime hoy, TDateTime primera, TDateTime inicial, TDateTime final);

// Tasks that start, end or run through the period, closing the "(" the
// filter's start opened: "((FechaIniActual >= 'a') and ...))".
std::string Condicion_Periodo(const tPeriodo& periodo);
// The task report's filter over the query's filter `filtroInicial` (F0).
std::string Filtro_Informe_Tareas(const std::string& filtroInicial, const tPeriodo& periodo);

struct tSeleccionOT {
  tPeriodoOT Opcion = poHoy;
  tPeriodo Periodo;     // every choice but poNumOT
  std::string NumOT;    // poNumOT: as typed
  std::vector<int32_t> Equipos;  // the checked teams' keys
  int EquiposListados = 0;
};
// The work-order filter: only tasks whose order may be printed and was not
// printed yet, of the checked teams when not all are, and of the number or
// the period. A number holding a line break raises (QuotedFilterText).
std::string Filtro_Informe_OT(const std::string& filtroInicial, const tSeleccionOT& seleccion);

// "Informe de tareas", or "Informe de " and the task-type combo's text.
std::string Titulo_Informe(const std::string& tipoTareas);
// The heading: the title, the period's part, " (resumido)" for a summary,
// and on a new line "Equipo: %s" when a team filter is given.
std::string Cabecera_Informe(const std::string& titulo, tPeriodoInforme opcion, const tPeriodo& periodo,
                             bool resumido, const std::string& equipo);

// The dialog's saved choices (the configuration record's task report bytes).
struct tParamInformes {
  uint8_t Tipo = 0;          // 0 "&Resumido", 1 "&Detallado"
  bool AnchuraPagina = false;
  uint8_t Periodo = piHoy;
  uint8_t Orden = 0;         // 0 "F&echa", 1 "Agr&upado por equipo"
  uint8_t Pagina = 0;        // 0 task report, 1 work orders
  uint8_t PeriodoOT = poHoy;
  bool NotasDetallado = true;
  bool operator==(const tParamInformes&) const = default;
};
// What the dialog shows on opening: the defaults (page 0, "&Hoy", "Tareas
// para h&oy") unless windows keep their parameters and the task list has
// saved its own; out-of-range bytes read as their defaults.
tParamInformes Leer_Param_Informes(const trConfig& config);
void Grabar_Param_Informes(trConfig& config, const tParamInformes& param);

// Enabling.
struct tHechosInforme {
  bool Detallado = false;
  bool NotasDetallado = false;
  tPeriodoInforme Periodo = piHoy;
  tPeriodoOT PeriodoOT = poHoy;
  int Pagina = 0;
  int EquiposMarcados = 0;
};
struct tHabilitacionInforme {
  bool NotasDetallado = false;   // chbNotasInformeDetallado
  bool AnchuraPagina = false;    // chbNotasAnchuraPag
  bool Fechas = false;           // PanelFechas and its date buttons
  bool FechasOT = false;         // PanelFechasOT and its date buttons
  bool NumOT = false;            // edNumOT
  bool Equipos = false;          // BtnTodos and BtnNinguno
  bool Informe = false;          // BtnVisualizar and BtnImprimir
  bool operator==(const tHabilitacionInforme&) const = default;
};
tHabilitacionInforme Habilitacion_Informe(const tHechosInforme& hechos);

// A date edit left: the text kept, or replaced by the first or last
// available date with its warning; a text that is no date is reported.
struct tFechaValidada {
  bool EsFecha = true;
  std::optional<TDateTime> Sustituta;  // the date to write instead
  std::string Aviso;                   // the warning to show
};
tFechaValidada Validar_Fecha_Disponible(const std::string& texto, TDateTime primera, TDateTime ultima);

// Texts of the dialog.
inline constexpr const char* kSinRegistrosInforme = "No hay registros disponibles";
inline constexpr const char* kFechaAnterior = "No se puede seleccionar una fecha anterior al %s";
inline constexpr const char* kFechaPosterior = "No se puede seleccionar una fecha posterior al %s";
inline constexpr const char* kFechaFinalMenor = "La fecha final debe ser mayor o igual que la inicial";
inline constexpr const char* kNumOTNoValido = "El número de orden de trabajo no puede contener saltos de línea";

}  // namespace nrv
