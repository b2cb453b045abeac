// Saving a task from the task editor, without a window (BtnAceptarClick's
// work). The record is the live task query, in edit or insert state, whose
// fields the editor's data controls wrote; the editor adds what only it
// holds: the four hour edits, the checked state, the priority, the rule of
// its recurrence page and the event.
//
// Order (each step is a tPasoGrabacion; tests fail any of them):
//   1. Validar      Validar_Tarea; a failing rule stops with its message and
//                   control, nothing written.
//   2. Preparar     state rules, dates composed with their hours, expected
//                   and real ends completed; Estado, Prioridad.
//   3. Numerar      adding: semaphore 1 of BdParam (bounded wait), the next
//                   number into sNumOT when numbering is on.
//   4. Recurrencia  mRecurrencia := the page's rule, Tipo from it; a
//                   periodic task finished or cancelled in edit mode whose
//                   rule was not handed on is marked fCopiada.
//   5. Post         inside a transaction over BdTareas and BdParam.
//   6. GrabarNumero adding: the number used recorded as the last one; a
//                   failure undoes the post (the transaction rolls back).
//   7. Soltar       commit, then the semaphore is released (every path).
//   8. Siguiente    the marked periodic task's series continues in a new
//                   task (Crear_Siguiente_Tarea, which numbers it under the
//                   semaphore itself); its failure is reported, the save
//                   stands.
// A failure in steps 2 to 7 leaves nothing written: the transaction rolls
// back, the record keeps the user's input when it is still being edited
// (the field values and hours as they were before step 2).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/tasks/numeracion_tarea.h"
#include "app/tasks/reglas_tarea.h"

namespace korvex::components {
class TKORVEXDatabase;
}
namespace platform::dataset {
class TDataSet;
}

namespace nrv {

enum class tPasoGrabacion { Validar, Preparar, Numerar, Recurrencia, Post, GrabarNumero, Soltar, Siguiente };

// What only the editor holds.
struct tEntradaGrabacion {
  int Modo = meEditar;  // meEditar or meAnadir
  std::string HoraEspIni, HoraEspFin, HoraIni, HoraFin;
  int Estado = etPendiente;
  int Prioridad = ptNormal;
  // The recurrence page's rule ("" none); nullopt leaves the rule fields.
  std::optional<std::string> Recurrencia;
  std::optional<int32_t> Evento;
  double DuracionTrabajo = 0;  // days of the chosen predefined job
};

struct tEntornoGrabacion {
  platform::dataset::TDataSet* Tarea = nullptr;
  // Transactions around the post and the number; null: none.
  korvex::components::TKORVEXDatabase* Base = nullptr;
  iNumeracionOT* Numeracion = nullptr;  // null: no numbering
  tDerechosTarea Derechos;
  tParametrosTarea Parametros;
  std::chrono::milliseconds EsperaSemaforo = kEsperaSemaforoOT;
  std::function<double()> Ahora;  // null: Now()
  // Continues the series of a periodic task (key, current start and end).
  std::function<void(int32_t clave, double inicio, double fin)> Crear_Siguiente_Tarea;
  // Runs before each step; tests raise from it.
  std::function<void(tPasoGrabacion)> Antes_De_Paso;
};

struct tResultadoGrabacion {
  bool Grabada = false;
  std::optional<tFalloValidacion> Fallo;  // a rule failed
  std::string Error;                      // the message of any other failure
  bool EnEdicion = false;                 // the record is still being edited
  int32_t Clave = 0;
  std::string NumOT;
  bool Continuada = false;     // a new task continues the series
  std::string ErrorSiguiente;  // why the series did not continue
};

inline constexpr const char* kErrorGrabarRegistro = "Se ha producido el siguiente error al grabar el registro:\r\r%s";

// Reads the rules' view of the record and the hour edits.
tDatosTarea Datos_Tarea(const platform::dataset::TDataSet& tarea, const tEntradaGrabacion& entrada);

tResultadoGrabacion Grabar_Tarea(tEntornoGrabacion& entorno, tEntradaGrabacion& entrada);

}  // namespace nrv
