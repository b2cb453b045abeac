// Periodic tasks: the model of the editor's recurrence page, the exclusion
// of one occurrence, and the roll-forward of a finished series.
//
// The rule of a task is the text of platform/recurrence (mRecurrencia while
// the task recurs, mRecurrenciaBk while it is set aside; every reader takes
// mRecurrencia when it is not empty). The recurrence page edits a
// tModeloRecurrencia; Componer_Regla gives the text Grabar_Tarea stores, and
// frequency "Ninguna" gives no text, so the task is saved as a one-off.
//
// Crear_Siguiente_Tarea numbers the new task under semaphore 1 of BdParam
// like every other numbering (tSemaforoOT), posts it and records the number
// inside one transaction, so two programs never hand out the same number
// and a failure leaves no half-made task.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/recurrence/recurrence.h"

namespace korvex::components {
class TKORVEXQuery;
}
namespace platform::dataset {
class TDataSet;
}

namespace nrv {

class TFormModuloDatos;
class iNumeracionOT;

// ---- The recurrence page
enum tFrecuenciaPagina : int { rfNinguna = 0, rfHoraria, rfDiaria, rfSemanal, rfMensual, rfAnual };
enum tFinRegla : int { frInfinito = 0, frDurante, frHasta };

struct tModeloRecurrencia {
  int Frecuencia = rfNinguna;
  int Intervalo = 1;
  int Fin = frInfinito;
  int Ocurrencias = 10;  // "Durante" n "ocurrencias"
  double Hasta = 0;      // "Hasta" this day (whole days)
  bool CadaDiaLaborable = false;  // daily: "Cada día laborable"
  std::array<bool, 7> Dias{};     // weekly: Monday .. Sunday
  // Monthly and yearly: 0 "El mismo día de cada mes/año", 1 "Cada" with an
  // ordinal (0 "primer" .. 3 "cuarto") and a day choice (0 "día laborable",
  // 1 "día de fin de semana", 2.. Monday .. Sunday).
  int OpcionMes = 0, OrdinalMes = 0, DiaMes = 2;
  int OpcionAnio = 0, OrdinalAnio = 0, DiaAnio = 2;
  std::array<bool, 12> Meses{};  // yearly
  std::vector<platform::recurrence::Occurrence> Excepciones;
  bool operator==(const tModeloRecurrencia&) const = default;
};

// The page's texts.
extern const char* const kFrecuenciasPagina[6];  // "Ninguna" .. "Anual"
extern const char* const kFinesRegla[3];          // "Infinito", "Durante", "Hasta"
extern const char* const kOrdinales[4];           // "primer" .. "cuarto"
// "día laborable", "día de fin de semana", then "lunes" .. "domingo".
std::vector<std::string> Opciones_Dia();

// The page for a stored rule ("" or blank: frequency "Ninguna"); raises
// platform::recurrence::RecurrenceError for a malformed one.
tModeloRecurrencia Leer_Regla(const std::string& texto);
// The text for the page; "" for "Ninguna". "Hasta" takes in its whole day;
// the "same day" choices count from the task's start.
std::string Componer_Regla(const tModeloRecurrencia& modelo);

// ---- Occurrences
inline constexpr const char* kPreguntaEditarOcurrencia =
    "Se va a editar una ocurrencia de la siguiente tarea periódica:\r\r%s\rFecha inicial: %s\rFecha final: "
    "%s\r\r¿Desea eliminar esta ocurrencia de la tarea periódica y editar una nueva tarea?";
inline constexpr const char* kPreguntaEliminarOcurrencia =
    "Se va a eliminar una ocurrencia de la siguiente tarea periódica:\r\r%s\rFecha inicial: %s\rFecha final: "
    "%s\r\r¿Desea eliminar esta ocurrencia de la tarea periódica?";

// Adds the occurrence to the exceptions of the task `clave` of `tareas`
// (located there; the field the rule came from gets it back) and posts.
// False when the task is gone or has no rule.
bool Excluir_Ocurrencia(platform::dataset::TDataSet& tareas, int32_t clave, platform::recurrence::Occurrence ocurrencia);

// What Editar_Ocurrencia asks of its surroundings.
struct tEntornoOcurrencia {
  bool Preguntar = true;  // ConfirmarBorrar or VerRegBorrar is on
  // The question (text already filled); true for yes.
  std::function<bool(const std::string& texto)> Confirmar;
  // Opens the task editor adding a copy of the periodic task as a one-off
  // exception with the occurrence's dates; true when it closed with OK.
  std::function<bool(platform::recurrence::Occurrence)> Editar_Excepcion;
  // Runs the task views again on the key.
  std::function<void(int32_t clave)> Refrescar;
};

// Kind 1: the occurrence becomes a task of its own (the rule gains the
// exception only when the editor saved it); kind 3: the occurrence is
// deleted. True when the rule changed.
bool Editar_Ocurrencia(int tipo, platform::dataset::TDataSet& tareas, platform::recurrence::Occurrence ocurrencia,
                       const tEntornoOcurrencia& entorno);

// ---- Roll-forward
// The series of the finished (or cancelled) periodic task `clave`, whose
// current occurrence was [inicio, fin), continues in a new pending task at
// the next occurrence, with the rule and every other field of the finished
// one and a new work-order number. `vivo` is the live task query (its state
// is kept); `numeracion` may be null (no numbering). Returns the new task's
// key, or nullopt when the task is gone or the rule has no later
// occurrence (the series has ended: nothing is created). Errors propagate
// after the clean-up.
std::optional<int32_t> Crear_Siguiente_Tarea(korvex::components::TKORVEXQuery& vivo, TFormModuloDatos& modulo,
                                             iNumeracionOT* numeracion, int32_t clave, double fin, double inicio);

}  // namespace nrv
