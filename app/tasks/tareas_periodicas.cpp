/*
 * Translates recurrence rule text to and from the model the recurrence page edits, takes single
 * occurrences out of a stored rule, and inserts the next task of a series. Leer_Regla and
 * Componer_Regla share the day-choice helpers, so both sides agree on what a choice number means.
 * Editar_Ocurrencia asks the user and then hands over to Excluir_Ocurrencia, which rewrites the
 * rule in the field Campo_Regla picks. Crear_Siguiente_Tarea borrows the caller's live query: it
 * saves its state, reopens it, inserts inside a transaction and restores the state on success and
 * on failure.
 */
#include "app/tasks/tareas_periodicas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "app/tasks/numeracion_tarea.h"
#include "app/tasks/reglas_tarea.h"
#include "data/modulo_datos.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_query.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace rc = platform::recurrence;
using platform::dataset::TDataSet;
using platform::dataset::TFieldValue;

const char* const kFrecuenciasPagina[6] = {"Ninguna", "Horaria", "Diaria", "Semanal", "Mensual", "Anual"};
const char* const kFinesRegla[3] = {"Infinito", "Durante", "Hasta"};
const char* const kOrdinales[4] = {"primer", "segundo", "tercer", "cuarto"};

namespace {

constexpr const char* kNombresDia[7] = {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};

// Index 0 Monday .. 6 Sunday.
rc::Weekday Dia_Semana(int indice) {
  // Monday to Saturday are taken as consecutive enumerators; Sunday is mapped apart, so its own
  // value does not matter.
  return indice == 6 ? rc::Weekday::Sunday : static_cast<rc::Weekday>(static_cast<int>(rc::Weekday::Monday) + indice);
}
int Indice_Dia(rc::Weekday dia) {
  return dia == rc::Weekday::Sunday ? 6 : static_cast<int>(dia) - static_cast<int>(rc::Weekday::Monday);
}

// The BYDAY list of a day choice (0 working day, 1 weekend day, 2.. a day)
// with its ordinal.
std::vector<rc::WeekdayRule> Dias_Opcion(int opcion, int ordinal) {
  // With opcion 0 and ordinal 2 this gives five entries, Monday to Friday, each with ordinal 2.
  // With opcion 4 it gives one entry, index 4 - 2 = 2, Wednesday. The clamp turns a negative
  // choice into Monday and one above 8 into Sunday.
  std::vector<rc::WeekdayRule> dias;
  if (opcion == 0) {
    for (int i = 0; i < 5; ++i) dias.push_back({Dia_Semana(i), ordinal});
  } else if (opcion == 1) {
    for (int i = 5; i < 7; ++i) dias.push_back({Dia_Semana(i), ordinal});
  } else {
    dias.push_back({Dia_Semana(std::clamp(opcion - 2, 0, 6)), ordinal});
  }
  return dias;
}

// The reverse: true with the choice and ordinal (0-based) when the list is
// one of the page's.
bool Opcion_Dias(const std::vector<rc::WeekdayRule>& dias, int& opcion, int& ordinal) {
  if (dias.empty()) return false;
  // The first entry's ordinal is enough, because the comparison below demands the same ordinal,
  // days and order from the whole list. Ordinals outside 1 to 4 have no entry in kOrdinales. On
  // false, opcion and ordinal are left untouched.
  const int n = dias.front().Ordinal;
  if (n < 1 || n > 4) return false;
  for (int candidata = 0; candidata < 9; ++candidata) {
    if (Dias_Opcion(candidata, n) == dias) {
      opcion = candidata;
      ordinal = n - 1;
      return true;
    }
  }
  return false;
}

// Ordinal 0 means no ordinal: every working day, not the nth of the month.
std::vector<rc::WeekdayRule> Laborables() { return Dias_Opcion(0, 0); }

bool Vacio(const platform::dataset::TField& campo) { return campo.IsNull() || campo.AsString().empty(); }

// The field that holds the task's rule: mRecurrencia unless it is empty.
const char* Campo_Regla(const TDataSet& tarea) {
  return Vacio(tarea.FieldByName("mRecurrencia")) ? "mRecurrenciaBk" : "mRecurrencia";
}

}  // namespace

// A text's position is the choice number Dias_Opcion expects, so the order must change in both
// places together.
std::vector<std::string> Opciones_Dia() {
  std::vector<std::string> opciones{"día laborable", "día de fin de semana"};
  for (const char* dia : kNombresDia) opciones.push_back(dia);
  return opciones;
}

// Text that does not parse gives the default model. A count wins over an end date when the rule
// has both. A monthly or yearly day list that matches no page choice leaves OpcionMes or
// OpcionAnio at its default.
tModeloRecurrencia Leer_Regla(const std::string& texto) {
  tModeloRecurrencia m;
  const std::optional<rc::Recurrence> regla = rc::ParseRecurrence(texto);
  if (!regla) return m;
  m.Intervalo = regla->Interval;
  if (regla->Count > 0) {
    m.Fin = frDurante;
    m.Ocurrencias = regla->Count;
  } else if (regla->Until) {
    m.Fin = frHasta;
    // Only the day is kept; Componer_Regla adds the end-of-day time again.
    m.Hasta = std::floor(*regla->Until);
  }
  m.Excepciones = regla->Exceptions;
  switch (regla->Freq) {
    case rc::Frequency::Hourly:
      m.Frecuencia = rfHoraria;
      break;
    case rc::Frequency::Daily:
      m.Frecuencia = rfDiaria;
      m.CadaDiaLaborable = regla->ByDay == Laborables();
      break;
    case rc::Frequency::Weekly:
      m.Frecuencia = rfSemanal;
      for (const rc::WeekdayRule& dia : regla->ByDay) m.Dias[static_cast<size_t>(Indice_Dia(dia.Day))] = true;
      break;
    case rc::Frequency::Monthly:
      m.Frecuencia = rfMensual;
      if (Opcion_Dias(regla->ByDay, m.DiaMes, m.OrdinalMes)) m.OpcionMes = 1;
      break;
    case rc::Frequency::Yearly:
      m.Frecuencia = rfAnual;
      if (Opcion_Dias(regla->ByDay, m.DiaAnio, m.OrdinalAnio)) m.OpcionAnio = 1;
      for (int mes : regla->ByMonth) {
        if (mes >= 1 && mes <= 12) m.Meses[static_cast<size_t>(mes - 1)] = true;
      }
      break;
  }
  return m;
}

std::string Componer_Regla(const tModeloRecurrencia& m) {
  // These cases give an empty text, which leaves the default branch below to rfAnual.
  if (m.Frecuencia <= rfNinguna || m.Frecuencia > rfAnual) return {};
  rc::Recurrence r;
  r.Interval = std::clamp(m.Intervalo, 1, 32767);
  // At least 1, since Leer_Regla takes a count of 0 as no count at all.
  if (m.Fin == frDurante) r.Count = std::max(1, m.Ocurrencias);
  // The limit is 23:59:59 of the chosen day, so day 45000 becomes about 45000.99999 and an
  // occurrence that afternoon still falls within it.
  if (m.Fin == frHasta) r.Until = std::floor(m.Hasta) + 86399.0 / 86400.0;
  r.Exceptions = m.Excepciones;
  switch (m.Frecuencia) {
    case rfHoraria:
      r.Freq = rc::Frequency::Hourly;
      break;
    case rfDiaria:
      r.Freq = rc::Frequency::Daily;
      if (m.CadaDiaLaborable) r.ByDay = Laborables();
      break;
    case rfSemanal:
      r.Freq = rc::Frequency::Weekly;
      for (int i = 0; i < 7; ++i) {
        if (m.Dias[static_cast<size_t>(i)]) r.ByDay.push_back({Dia_Semana(i), 0});
      }
      break;
    case rfMensual:
      r.Freq = rc::Frequency::Monthly;
      // The model's ordinal is 0-based and the rule's 1-based: DiaMes 2 with OrdinalMes 1 gives
      // the second Monday.
      if (m.OpcionMes == 1) r.ByDay = Dias_Opcion(m.DiaMes, m.OrdinalMes + 1);
      break;
    default:
      r.Freq = rc::Frequency::Yearly;
      if (m.OpcionAnio == 1) r.ByDay = Dias_Opcion(m.DiaAnio, m.OrdinalAnio + 1);
      for (int i = 0; i < 12; ++i) {
        if (m.Meses[static_cast<size_t>(i)]) r.ByMonth.push_back(i + 1);
      }
      break;
  }
  return rc::ComposeRecurrence(r);
}

// Leaves the cursor on the task when it is found. The new text goes back to the field it was read
// from. False means no such task or a blank rule, with nothing written.
bool Excluir_Ocurrencia(TDataSet& tareas, int32_t clave, rc::Occurrence ocurrencia) {
  if (!tareas.Locate("IdRegistro", {TFieldValue(int64_t{clave})})) return false;
  const char* campo = Campo_Regla(tareas);
  const std::string regla = tareas.FieldByName(campo).AsString();
  if (Recortar(regla).empty()) return false;
  const std::string nueva = rc::ExcludeOccurrence(regla, ocurrencia);
  tareas.Edit();
  try {
    tareas.FieldByName(campo).SetAsString(nueva);
    tareas.Post();
  } catch (...) {
    // Post may fail with the record still in edit; cancelling drops the half-made change before
    // the error goes on to the caller.
    if (tareas.State() == platform::dataset::dsEdit) tareas.Cancel();
    throw;
  }
  return true;
}

// Type 1 edits one occurrence as an exception, type 3 deletes it, and other types do nothing. In
// both cases the occurrence leaves the series rule. The question is skipped when Preguntar is off
// or no Confirmar is given.
bool Editar_Ocurrencia(int tipo, TDataSet& tareas, rc::Occurrence ocurrencia, const tEntornoOcurrencia& entorno) {
  // Read before any callback runs, so the exclusion does not depend on where the callbacks leave
  // the cursor.
  const int32_t clave = static_cast<int32_t>(tareas.FieldByName("IdRegistro").AsInteger());
  char texto[1024];
  std::snprintf(texto, sizeof texto, tipo == 1 ? kPreguntaEditarOcurrencia : kPreguntaEliminarOcurrencia,
                tareas.FieldByName("Descripcion").AsString().c_str(), DateTimeToStr(ocurrencia.Start).c_str(),
                DateTimeToStr(ocurrencia.End).c_str());
  if (tipo == 1) {
    if (entorno.Preguntar && entorno.Confirmar && !entorno.Confirmar(texto)) return false;
    // The exception comes first: if it is not accepted, the series keeps its occurrence.
    if (!entorno.Editar_Excepcion || !entorno.Editar_Excepcion(ocurrencia)) return false;
  } else if (tipo == 3) {
    if (entorno.Preguntar && entorno.Confirmar && !entorno.Confirmar(texto)) return false;
  } else {
    return false;
  }
  const bool excluida = Excluir_Ocurrencia(tareas, clave, ocurrencia);
  if (entorno.Refrescar) entorno.Refrescar(clave);
  return excluida;
}

// Returns the new task's key, or nothing when the task is not found or its rule yields no further
// occurrence. Errors are rethrown after the query is restored.
std::optional<int32_t> Crear_Siguiente_Tarea(korvex::components::TKORVEXQuery& vivo, TFormModuloDatos& modulo,
                                             iNumeracionOT* numeracion, int32_t clave, double fin, double inicio) {
  trParamBd estado;
  Guardar_Param_Bd(&vivo, estado);
  tCursorEspera espera(crSQLWait);
  const bool abierta = vivo.Active();
  auto* base = modulo.DbBds;
  bool enTransaccion = false;
  std::optional<int32_t> nueva;
  tSemaforoOT semaforo(numeracion);
  // Runs on both paths. The rollback precedes the semaphore's release, so the number stays guarded
  // until the insert is undone; after a commit enTransaccion is false and nothing is rolled back.
  // Rollback and close errors are swallowed so they do not replace the original one.
  auto limpiar = [&] {
    if (enTransaccion) {
      try {
        base->Rollback();
      } catch (...) {
      }
    }
    semaforo.Soltar();
    vivo.Tag = 0;
    vivo.CopyOnAppend = false;
    try {
      if (vivo.State() == platform::dataset::dsInsert) vivo.Cancel();
      if (!abierta) vivo.Close();
    } catch (...) {
    }
    Restaurar_Param_Bd(&vivo, estado);
  };
  try {
    vivo.Close();
    modulo.Reiniciar_Query_Funcion(kFuncionTareas, vivo);
    vivo.Open();
    if (vivo.Locate("IdRegistro", {TFieldValue(int64_t{clave})})) {
      const std::string regla = vivo.FieldByName(Campo_Regla(vivo)).AsString();
      const std::optional<double> siguiente = rc::Siguiente_Ocurrencia(regla, {inicio, fin});
      if (siguiente) {
        // The length is carried over: 45000.375 to 45000.5 lasts 0.125, so a next start of
        // 45007.375 ends at 45007.5.
        const double duracion = fin - inicio;
        // Taken before the number is drawn and held past the commit, until limpiar.
        semaforo.Tomar();
        // Inside a caller's transaction nothing is committed or rolled back here; that stays with
        // the caller.
        if (!base->InTransaction()) {
          base->StartTransaction({"BdTareas", "BdParam"});
          enTransaccion = true;
        }
        // The insert starts from a copy of the located record, hence the resetting of fields that
        // belong to the old task.
        vivo.CopyOnAppend = true;
        vivo.Tag = 1;
        vivo.Insert();
        vivo.FieldByName("fCopiada").SetAsBoolean(false);
        // Whichever field held the rule, the new task carries it in mRecurrencia, where
        // Campo_Regla looks first.
        vivo.FieldByName("mRecurrencia").SetAsString(regla);
        vivo.FieldByName("mRecurrenciaBk").Clear();
        vivo.FieldByName("FechaIntro").SetAsDateTime(Date());
        vivo.FieldByName("NumHistoriales").Clear();
        vivo.FieldByName("FechaEspIni").SetAsDateTime(*siguiente);
        vivo.FieldByName("FechaEspFin").SetAsDateTime(*siguiente + duracion);
        for (const char* campo : {"FechaIni", "FechaFin", "PorcHecho"}) vivo.FieldByName(campo).Clear();
        vivo.FieldByName("Estado").SetAsInteger(etPendiente);
        const std::string numero = numeracion ? numeracion->Siguiente() : std::string();
        vivo.FieldByName("sNumOT").SetAsString(numero);
        vivo.FieldByName("fOTImprimida").SetAsBoolean(false);
        vivo.Post();
        nueva = static_cast<int32_t>(vivo.FieldByName("IdRegistro").AsInteger());
        // Recorded before the commit: a failure throws, and the rollback of a transaction begun
        // here also removes the new task.
        if (numeracion && !numeracion->Grabar_Ultimo(numero)) throw tErrorGrabacionTarea(kNumeroOTNoRegistrado);
        if (enTransaccion) {
          base->Commit();
          enTransaccion = false;
        }
      }
    }
  } catch (...) {
    limpiar();
    throw;
  }
  limpiar();
  return nueva;
}

}  // namespace nrv
