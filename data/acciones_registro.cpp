// Stamping, task normalisation, lock conflicts and deletions of the data
// module.
//
// Every post through the module's data sets completes the record here
// (audit stamps, flags, task dates and recurrence span, job length). The
// shared database is edited with pessimistic locking, so a conflict with
// another user shows when an edit or delete begins, after the session's
// own lock retries: the error handlers then ask whether to try again and
// never raise. The deletions remove a record's history rows and documents
// with it; a mass deletion checks first that every record the user
// confirmed is still there and deletes nothing otherwise.
// Main thread only.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/values/engine_error.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/progress_window.h"
#include "platform/os/clock.h"
#include "platform/recurrence/recurrence.h"

#include <QCoreApplication>
#include <QProgressBar>

namespace nrv {

using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;
using platform::dataset::daAbort;
using platform::dataset::daRetry;
using platform::dataset::dsBrowse;
using platform::dataset::dsInsert;
using platform::dataset::TDataAction;
using platform::dataset::TDataSet;
using platform::dataset::TField;

namespace {

// Date-times here are doubles counted in days, so dividing minutes by this gives a value that can
// be added to a date: 90 minutes are 90 / 1440 = 0.0625.
constexpr double kMinutosDia = 1440.0;
constexpr int kSegundosReciente = 5;

// The engine codes the error handlers tell apart. The first two lead to a question with a retry,
// the third to a refresh of the record; every other code goes to the general exception handler.
constexpr uint16_t kRegistroBloqueado = 10258;
constexpr uint16_t kTablaBloqueada = 10241;
constexpr uint16_t kRegistroCambiado = 8708;

constexpr const char* kPreguntaRegistroBloqueado =
    "El registro que está intentando editar se encuentra bloqueado por otro usuario.\r\r"
    "¿Desea intentar editarlo de nuevo?";
constexpr const char* kPreguntaTablaBloqueada =
    "La base de datos que está intentando editar se encuentra bloqueada por otro usuario.\r\r"
    "¿Desea intentar editarla de nuevo?";
constexpr const char* kRegistroModificadoOBorrado =
    "El registro que intenta editar ha sido modificado o borrado por otro usuario.";
constexpr const char* kRegistroBorrado = "El registro al que intenta acceder ha sido borrado.";
constexpr const char* kRegistroModificado = "El registro ha sido modificado por otro usuario.";

constexpr const char* kTituloEliminar = "Eliminar registros disponibles";

enum : int { kEstadoFinalizada = 2 };
// These codes also select the data set and table, and they are the pFuncion value that links
// history rows and documents to their owner. Renumbering one would detach the rows already stored
// under it.
enum : int { kFuncionHistorial = 1, kFuncionTareas = 3, kFuncionEquipos = 6, kFuncionTrabajos = 7 };

double MinutosTareaDefecto() { return Config().Leer(cfg::MinutosTareaDef) / kMinutosDia; }

// The key of the current record: its IdRegistro, or Id (documents), or
// IdGrupo (history groups); 0 without one.
int64_t Clave_Registro(const TDataSet& dataSet) {
  // The first field that exists decides, even when it is null: a data set with a null IdRegistro
  // gives 0 and Id is not tried.
  for (const char* nombre : {"IdRegistro", "Id", "IdGrupo"}) {
    if (const TField* campo = dataSet.FindField(nombre)) return campo->IsNull() ? 0 : campo->AsInteger();
  }
  return 0;
}

bool Reciente(double momento) {
  // A day has 86400 seconds. The difference is taken without sign and rounded to whole seconds
  // before the comparison, so 5.3 s still counts as recent (5) and 5.7 s does not (6).
  const double segundos = std::fabs(Now() - momento) * 86400.0;
  return std::llround(segundos) <= kSegundosReciente;
}

// The exception being handled, or one with the same text when the handler
// is called outside a catch block.
std::exception_ptr Error_Actual(const std::exception& error) {
  // The exception in flight keeps its real type for whoever inspects it later; the substitute
  // below carries only the text.
  if (std::exception_ptr actual = std::current_exception()) return actual;
  return std::make_exception_ptr(std::runtime_error(error.what()));
}

bool Preguntar_Si(const char* texto) {
  return Servicio_Avisos().Preguntar("", texto, false, taConfirmacion, baSiNo);
}

bool Preguntar_No(const std::string& texto) {
  return Servicio_Avisos().Preguntar(kTituloEliminar, texto, true, taConfirmacion, baSiNo);
}

// Puts n in place of the first %d, so "los %d registros" with 12 gives "los 12 registros". The
// text must contain a %d: without one, find returns npos and replace throws.
std::string Con_Numero(const char* formato, int n) {
  std::string texto = formato;
  texto.replace(texto.find("%d"), 2, std::to_string(n));
  return texto;
}

// The two confirmations of a mass deletion of n records.
bool Confirmar_Eliminacion(int n) {
  // The second question appears only after a yes to the first, and both must be accepted. n has to
  // be the number of distinct keys, as it is the figure the user agrees to.
  return Preguntar_No(Con_Numero(
             "Se van a eliminar los %d registros actualmente disponibles.\r\r"
             "Una vez eliminados, los registros no podrán recuperarse, por lo que le recomendamos que antes de "
             "proseguir realice una COPIA DE SEGURIDAD de sus datos.\r\r"
             "¿Desea eliminar los registros disponibles?",
             n)) &&
         Preguntar_No(Con_Numero("¿ESTÁ SEGURO DE QUERER ELIMINAR LOS %d REGISTROS ACTUALMENTE DISPONIBLES AHORA?", n));
}

// Sets the handling time of the last edit or delete error when it goes
// out of scope, whatever happened.
class tMarcaError {
 public:
  explicit tMarcaError(double& momento) : momento_(momento) {}
  // The time is taken on leaving the handler, after any question has been answered. The seconds
  // the user spends reading a message therefore don't use up the interval tested by Reciente.
  ~tMarcaError() { momento_ = Now(); }
  tMarcaError(const tMarcaError&) = delete;
  tMarcaError& operator=(const tMarcaError&) = delete;

 private:
  double& momento_;
};

// The progress window of a mass deletion, closed on every path.
class tProgresoEliminacion {
 public:
  // pasos is the length of the bar. The callers pass 2 * n because Borrar_Por_Claves advances once
  // per key for the history and once more for the record: 10 records make 20 steps.
  tProgresoEliminacion(int n, int pasos) {
    Progreso_Mostrar(nullptr, "Eliminando registros disponibles",
                     QString::fromStdString(Con_Numero("Eliminación de los %d registros disponibles", n)), 0, pasos);
  }
  ~tProgresoEliminacion() { Progreso_Cerrar(); }
  tProgresoEliminacion(const tProgresoEliminacion&) = delete;
  tProgresoEliminacion& operator=(const tProgresoEliminacion&) = delete;
  void Avanzar(const char* texto) { Progreso_Avanzar(QString::fromUtf8(texto), 1); }
  // The bar full, the screen brought up to date and a pause to read it.
  void Completar(std::chrono::milliseconds pausa) {
    if (QProgressBar* barra = Progreso_Barra()) barra->setValue(barra->maximum());
    // The pause below blocks the main thread, so pending paint events must run first or the full
    // bar might not be seen.
    QCoreApplication::processEvents();
    platform::os::SleepFor(pausa);
  }
};

// Deletes the records of the code's table with these keys, each one's
// history first and its documents after it. Refuses, with a warning and
// nothing deleted, when any key is no longer in the table.
bool Borrar_Por_Claves(TFormModuloDatos& modulo, int codigo, const std::vector<int32_t>& claves,
                       tProgresoEliminacion& progreso) {
  const std::string nombreTabla = Nombre_Bd(codigo);
  // A table of its own on the module's session and database: searching and deleting here doesn't
  // move the cursor of the list the user is looking at.
  TKORVEXTable tabla;
  tabla.SetSessionName(modulo.SesionBds->SessionName());
  tabla.SetDatabaseName(modulo.DbBds->DatabaseName());
  tabla.SetTableName(nombreTabla);
  // This table isn't among the module's data sets, so Conectar_Acciones_Registro gives it no
  // handler. Without this one, a locked record would not bring up the usual retry question.
  tabla.OnDeleteError = [&modulo](TDataSet& d, const std::exception& e, TDataAction& a) {
    modulo.Rutina_DeleteError(d, e, a);
  };
  tabla.Open();
  // This pass only looks. With keys 4, 9 and 12 and 9 already gone, it returns at 9 and record 4
  // is still untouched. It must finish before the first deletion below.
  for (int32_t clave : claves) {
    if (!tabla.Locate("IdRegistro", {int64_t{clave}})) {
      Servicio_Avisos().Mostrar("Error", "La base de datos no puede ser modificada: " + nombreTabla, taAtencion);
      return false;
    }
  }
  // The histories of all the keys go before the first record does, which fills the first half of
  // the progress bar.
  for (int32_t clave : claves) {
    progreso.Avanzar("Eliminando el historial de los registros...");
    modulo.Borrar_Historial_Registro(codigo, clave);
  }
  for (int32_t clave : claves) {
    progreso.Avanzar("Eliminando los registros disponibles...");
    // Searching again puts the cursor on the record to delete, and a record that has disappeared
    // since the first pass is skipped instead of deleting whichever row is current. Its documents
    // are removed in either case.
    if (tabla.Locate("IdRegistro", {int64_t{clave}})) tabla.Delete();
    modulo.Borrar_Blobs_Registro(codigo, clave);
  }
  tabla.Close();
  return true;
}

// The keys once each, in their first order.
std::vector<int32_t> Sin_Repetir(const std::vector<int32_t>& claves) {
  std::vector<int32_t> unicas;
  std::set<int32_t> vistas;
  for (int32_t clave : claves) {
    // insert reports true only the first time a key is seen, so 7, 3, 7, 5 becomes 7, 3, 5. The
    // set only answers whether a key was seen; the vector keeps the order.
    if (vistas.insert(clave).second) unicas.push_back(clave);
  }
  return unicas;
}

}  // namespace

void TFormModuloDatos::Conectar_Acciones_Registro() {
  // Both times need a starting value before the first conflict. Starting at now means that a
  // conflict in the first five seconds after connecting already counts as a repeated one.
  FechaUltimoEditError = FechaUltimoDeleteError = Now();
  // Tasks and jobs are left out of this shared stamping because their own handlers call
  // Acciones_BeforePost themselves.
  auto sellar = [this](TDataSet& d) { Acciones_BeforePost(d); };
  for (TDataSet* d : std::initializer_list<TDataSet*>{TblHistorial, TblEquipos, TblBlobs, QryClientes, QryProyectos})
    d->BeforePost = sellar;
  QryTareas->BeforePost = [this](TDataSet& d) { QryTareasBeforePost(d); };
  TblTrabajos->BeforePost = [this](TDataSet& d) { TblTrabajosBeforePost(d); };
  TblEquipos->AfterPost = [this](TDataSet& d) { TblEquiposAfterPost(d); };
  TblEquipos->AfterDelete = [this](TDataSet& d) { TblEquiposAfterDelete(d); };
  for (TKORVEXDBDataSet* d : DataSets()) {
    // QryAux gets no conflict handlers here, so its errors don't lead to these questions.
    if (d == QryAux) continue;
    d->OnEditError = [this](TDataSet& ds, const std::exception& e, TDataAction& a) { Rutina_EditError(ds, e, a); };
    d->OnDeleteError = [this](TDataSet& ds, const std::exception& e, TDataAction& a) {
      Rutina_DeleteError(ds, e, a);
    };
  }
}

// ---- Before and after a post

void TFormModuloDatos::Acciones_BeforePost(TDataSet& dataSet) {
  // A failure while stamping is logged and goes no further, so it doesn't stop the post. The
  // fields set before the failure keep their new values.
  try {
    // One reading serves both dates, so a new record has the same creation and modification time.
    // FindField gives null for a field the table lacks, which lets the same routine serve
    // differently shaped tables.
    const double sello = Ahora_Sin_Milisegundos();
    const bool insertando = dataSet.State() == dsInsert;
    if (TField* f = dataSet.FindField("FechaCreacion"); f && insertando) f->SetAsDateTime(sello);
    if (TField* f = dataSet.FindField("FechaModif")) {
      f->SetAsDateTime(sello);
      const auto* query = dynamic_cast<const TKORVEXQuery*>(&dataSet);
      if (query && query->IsLiveResult()) {
        const TField* id = dataSet.FindField("IdRegistro");
        const int64_t clave = id && !id->IsNull() ? id->AsInteger() : 0;
        // Only for editable query results, the key and stamp of the record being posted are kept
        // in the module. A missing, null or zero key, as in a record not yet numbered, is kept as
        // -1.
        IdRegistroASincronizar = clave < 1 ? -1 : static_cast<int32_t>(clave);
        FechaModifASincronizar = sello;
      }
    }
    const std::string usuario = IdUsuarioRed > 0 ? UsuarioRed : Recortar(Nombre_Usuario_Windows());
    // A network user is written whatever the name holds, while an empty Windows name leaves the
    // author fields as they were.
    if (IdUsuarioRed > 0 || !usuario.empty()) {
      if (TField* f = dataSet.FindField("sCreadoPor"); f && insertando) f->SetAsString(usuario);
      if (TField* f = dataSet.FindField("sModificadoPor")) f->SetAsString(usuario);
    }
    if (TField* f = dataSet.FindField("fBlobOle")) {
      const TField* blob = dataSet.FindField("BlobOle");
      if (blob == nullptr || blob->IsNull()) {
        // The flag is either true or null, not false, so a filter on it has to test for null to
        // find records without an object.
        f->Clear();
      } else {
        f->SetAsBoolean(true);
      }
    }
    if (TField* f = dataSet.FindField("fHojaCalc")) f->SetAsBoolean(Existe_Blob_Registro(2, dataSet));
    const auto* tabla = dynamic_cast<const korvex::components::TKORVEXDataSet*>(&dataSet);
    // While copying on append is on, the copied values may include a set fPrueba, so it is reset
    // before the post.
    if (tabla && tabla->CopyOnAppend) {
      if (TField* f = dataSet.FindField("fPrueba")) f->SetAsBoolean(false);
    }
  } catch (const std::exception&) {
    tExcepcion& registro = Excepcion_Global();
    registro.Clasificar(std::current_exception(), "Error Acciones_BeforePost");
    registro.Registrar_Error("Error Acciones_BeforePost\r");
    registro.Limpiar();
  }
}

void TFormModuloDatos::QryTareasBeforePost(TDataSet& d) {
  const int tipo = static_cast<int>(d.FieldByName("Tipo").AsInteger());
  const int estado = static_cast<int>(d.FieldByName("Estado").AsInteger());
  const bool finalizada = estado == kEstadoFinalizada;
  const double duracion = MinutosTareaDefecto();
  TField& espIni = d.FieldByName("FechaEspIni");
  TField& espFin = d.FieldByName("FechaEspFin");
  TField& ini = d.FieldByName("FechaIni");
  TField& fin = d.FieldByName("FechaFin");
  TField& iniActual = d.FieldByName("FechaIniActual");
  TField& finActual = d.FieldByName("FechaFinActual");
  TField& recurrencia = d.FieldByName("mRecurrencia");
  TField& recurrenciaBk = d.FieldByName("mRecurrenciaBk");
  TField& ocultar = d.FieldByName("fOcultarRecurrencia");

  if (tipo == 0) ocultar.SetAsBoolean(false);
  // The start is filled first because the missing end is computed from it. With a default of 30
  // minutes, a task without dates runs from now to 30 minutes later.
  if (espIni.IsNull()) espIni.SetAsDateTime(Now());
  if (espFin.IsNull()) espFin.SetAsDateTime(espIni.AsDateTime() + duracion);

  // Tag 1: a task window has just set the expected or real dates.
  auto copiar = [](const TField& origen, TField& destino) { destino.SetValue(origen.Value()); };
  if (d.Tag == 1) {
    // The mark serves for a single post. Left at 1, the next change made to the planner span would
    // be overwritten with the old dates instead of being copied to them.
    d.Tag = 0;
    // Finished tasks use the real dates and the others the expected ones. This choice is repeated
    // in the opposite direction below, and both branches must keep the same pairing.
    copiar(finalizada ? ini : espIni, iniActual);
    copiar(finalizada ? fin : espFin, finActual);
  } else {
    // A task without a planner span yet keeps its dates; it takes the span
    // from them below.
    if (!iniActual.IsNull()) copiar(iniActual, finalizada ? ini : espIni);
    if (!finActual.IsNull()) copiar(finActual, finalizada ? fin : espFin);
  }
  // Taken after the copies above, so the key date follows a task moved in the planner: its end
  // when finished, its expected start otherwise.
  copiar(finalizada ? fin : espIni, d.FieldByName("FechaClave"));
  if (!finalizada) {
    // Only a finished task keeps billing data. Reopening one erases its billing date, hours and
    // amount at the next post.
    for (const char* nombre : {"FechaFacturacion", "HorasFacturadas", "ImporteFacturado"}) d.FieldByName(nombre).Clear();
  }
  // The span can still be empty here, for instance in a finished task without real dates. An end
  // equal to the start is replaced too: 10:00 to 10:00 with a default of 30 minutes becomes 10:00
  // to 10:30.
  if (iniActual.IsNull()) iniActual.SetAsDateTime(Now());
  if (finActual.IsNull() || finActual.AsDateTime() == iniActual.AsDateTime())
    finActual.SetAsDateTime(iniActual.AsDateTime() + duracion);

  TField& minTime = d.FieldByName("MinTime");
  TField& maxTime = d.FieldByName("MaxTime");
  const bool oculta = !ocultar.IsNull() && ocultar.AsBoolean();
  // Only a visible task of type 1 in state 0 or 1 spreads over its recurrence. Hiding it or
  // changing its state sets the rule aside in mRecurrenciaBk, and returning to this case brings it
  // back.
  if (tipo == 1 && (estado == 0 || estado == 1) && !oculta) {
    std::string regla = recurrencia.AsString();
    if (regla.empty() && !recurrenciaBk.AsString().empty()) {
      regla = recurrenciaBk.AsString();
      recurrencia.SetAsString(regla);
    }
    // The rule is held in one field at a time. Clearing the spare copy prevents an old rule from
    // coming back after the user has changed or replaced it.
    recurrenciaBk.Clear();
    // The span of the first occurrence goes in together with the rule, and the result bounds the
    // series. It needs the corrected span, so it must stay after the defaults above.
    const platform::recurrence::Occurrence lapso =
        platform::recurrence::RecurrenceSpan(regla, {iniActual.AsDateTime(), finActual.AsDateTime()});
    minTime.SetAsDateTime(lapso.Start);
    maxTime.SetAsDateTime(lapso.End);
  } else {
    // Without an active recurrence the bounds are simply those of the one occurrence.
    copiar(iniActual, minTime);
    copiar(finActual, maxTime);
    if (tipo == 1) {
      // An empty text must not wipe a rule kept aside.
      if (!recurrencia.AsString().empty()) {
        // The copy must come before the clearing, or the rule would be lost.
        recurrenciaBk.SetAsString(recurrencia.AsString());
        recurrencia.Clear();
      }
    } else {
      // Tasks of other types keep no rule, not even a spare one, so changing the type to 1 and
      // back discards the recurrence.
      recurrencia.Clear();
      recurrenciaBk.Clear();
    }
  }
  // Stamping comes last, once the task's own fields are settled.
  Acciones_BeforePost(d);
}

void TFormModuloDatos::TblTrabajosBeforePost(TDataSet& d) {
  Acciones_BeforePost(d);
  auto valor = [&d](const char* nombre) {
    const TField& campo = d.FieldByName(nombre);
    // An unfilled part counts as zero, so a job with only hours still gets a length.
    return campo.IsNull() ? 0.0 : campo.AsFloat();
  };
  // The length is stored in days: 1 day, 6 hours and 36 minutes give 1 + 360 / 1440 + 36 / 1440 =
  // 1.275. It is worked out again at every post, so a value written directly to Duracion doesn't
  // last.
  d.FieldByName("Duracion").SetAsFloat(valor("NumDias") + valor("NumHoras") * 60 / kMinutosDia +
                                       valor("NumMinutos") / kMinutosDia);
}

void TFormModuloDatos::TblEquiposAfterPost(TDataSet&) {
  // Nothing is recalculated here: the flags only mark the statistics and billing figures as out of
  // date. Deleting has the same effect through the next handler.
  EstadisticasObsoletas = true;
  FacturacionObsoleta = true;
}

void TFormModuloDatos::TblEquiposAfterDelete(TDataSet&) {
  EstadisticasObsoletas = true;
  FacturacionObsoleta = true;
}

// ---- Conflicts

bool TFormModuloDatos::Ultimo_OnEditError_Reciente() const { return Reciente(FechaUltimoEditError); }
bool TFormModuloDatos::Ultimo_OnDeleteError_Reciente() const { return Reciente(FechaUltimoDeleteError); }

void TFormModuloDatos::Rutina_EditError(TDataSet& dataSet, const std::exception& error, TDataAction& action) {
  // Giving up is the default, so every path that doesn't explicitly choose a retry, including the
  // early return, ends the edit.
  action = daAbort;
  const bool reciente = Ultimo_OnEditError_Reciente();
  tMarcaError marca(FechaUltimoEditError);
  const auto* motor = dynamic_cast<const korvex::EKORVEXEngineError*>(&error);
  const uint16_t codigo = motor ? motor->ErrorCode() : 0;
  if (codigo == kRegistroBloqueado || codigo == kTablaBloqueada) {
    if (Preguntar_Si(codigo == kRegistroBloqueado ? kPreguntaRegistroBloqueado : kPreguntaTablaBloqueada))
      action = daRetry;
  } else if (codigo == kRegistroCambiado) {
    // The first conflict of this kind is resolved without asking, by refreshing and retrying. If
    // another comes within five seconds the user decides, which keeps a record that changes
    // constantly from causing an endless silent loop.
    if (reciente &&
        !Preguntar_Si((std::string(kRegistroModificadoOBorrado) + "\r\r¿Desea intentar editarlo de nuevo?").c_str()))
      return;
    // The key is read before the refresh because, if the record is gone, the refresh can leave the
    // cursor on a different one. Comparing the two keys is what reveals the deletion.
    const int64_t clave = Clave_Registro(dataSet);
    try {
      dataSet.Refresh();
    } catch (const std::exception&) {
      // A failed refresh also leads to a retry. If the conflict persists, the handler is entered
      // again within the recent interval and then asks.
      action = daRetry;
      return;
    }
    if (Clave_Registro(dataSet) == clave) {
      action = daRetry;
    } else {
      Servicio_Avisos().Mostrar("", kRegistroBorrado, taAtencion);
    }
  } else {
    Manejar_Excepcion(Error_Actual(error), "Error al intentar editar un registro.");
  }
}

// Unlike an edit, a deletion refused because the record changed is not retried: the data is
// refreshed and the user told, so they can see the new content before deleting again. Only locks
// offer a retry.
void TFormModuloDatos::Rutina_DeleteError(TDataSet& dataSet, const std::exception& error, TDataAction& action) {
  action = daAbort;
  tMarcaError marca(FechaUltimoDeleteError);
  const auto* motor = dynamic_cast<const korvex::EKORVEXEngineError*>(&error);
  const uint16_t codigo = motor ? motor->ErrorCode() : 0;
  if (codigo == kRegistroBloqueado || codigo == kTablaBloqueada) {
    if (Preguntar_Si(codigo == kRegistroBloqueado ? kPreguntaRegistroBloqueado : kPreguntaTablaBloqueada))
      action = daRetry;
  } else if (codigo == kRegistroCambiado) {
    const int64_t clave = Clave_Registro(dataSet);
    // This wording covers both cases and stays if the refresh fails, when it can't be known which
    // of the two happened.
    const char* aviso = kRegistroModificadoOBorrado;
    try {
      dataSet.Refresh();
      aviso = Clave_Registro(dataSet) == clave ? kRegistroModificado : kRegistroBorrado;
    } catch (const std::exception&) {
    }
    Servicio_Avisos().Mostrar("", aviso, taAtencion);
  } else {
    Manejar_Excepcion(Error_Actual(error), "Error al intentar borrar un registro.");
  }
}

// ---- History and documents

void TFormModuloDatos::Borrar_Historial_Registro(int codigo, int32_t clave) {
  tCursorEspera espera(crSQLWait);
  TKORVEXTable& borrar = *TblHistorialBorrar;
  struct tCierre {
    TKORVEXTable& tabla;
    // Closes the table if a deletion throws. The destructor swallows errors because throwing
    // during unwinding would end the program; the explicit Close at the end still reports them on
    // the normal path.
    ~tCierre() {
      try {
        tabla.Close();
      } catch (...) {
      }
    }
  } cierre{borrar};
  // The table is shared by successive calls, so it is closed before its filter is changed to the
  // new owner.
  borrar.Close();
  borrar.SetFilter("(pFuncion = " + std::to_string(codigo) + ") and (pRegistro = " + std::to_string(clave) + ")");
  borrar.SetFiltered(true);
  borrar.Open();
  borrar.First();
  // Each deletion takes a row out of the filtered set, so the loop runs until it is empty instead
  // of advancing the cursor.
  while (!borrar.IsEmpty()) {
    // Read before deleting, since the documents of the history row are looked up by this key once
    // the row is gone.
    const int32_t fila = static_cast<int32_t>(borrar.FieldByName("IdRegistro").AsInteger());
    borrar.Delete();
    Borrar_Blobs_Registro(kFuncionHistorial, fila);
  }
  borrar.Close();
  // Refreshed only while browsing, so that a history row the user is inserting or editing isn't
  // disturbed.
  if (TblHistorial->Active() && TblHistorial->State() == dsBrowse) TblHistorial->Refresh();
}

void TFormModuloDatos::Borrar_Blobs_Registro(int codigo, int32_t clave) {
  tCursorEspera espera(crSQLWait);
  try {
    TKORVEXQuery query;
    query.SetSessionName(SesionBds->SessionName());
    query.SetDatabaseName(DbBds->DatabaseName());
    std::string sql = "delete from BdBlobs where pFuncion = " + std::to_string(codigo);
    // A key of 0 means no record condition: all the documents of that function are deleted.
    // Callers that mean a single record must pass its real key.
    if (clave != 0) sql += " and pRegistro = " + std::to_string(clave);
    query.SetSQL({sql});
    query.ExecSQL();
  } catch (const std::exception&) {
    // The documents of a deleted record are only left behind.
  }
}

void TFormModuloDatos::Actualizar_Num_Historiales(int codigo, TDataSet& dataSet, int numero) {
  tCursorEspera espera(crSQLWait);
  auto* query = dynamic_cast<TKORVEXQuery*>(&dataSet);
  if (query && !query->IsLiveResult()) {
    // A result that cannot be edited: the count goes into the table.
    const int64_t clave = Clave_Registro(dataSet);
    {
      TKORVEXTable tabla;
      tabla.SetSessionName(SesionBds->SessionName());
      tabla.SetDatabaseName(DbBds->DatabaseName());
      tabla.SetTableName(Nombre_Bd(codigo));
      // This temporary table doesn't inherit the module's handlers, so stamping and conflict
      // questions have to be connected by hand.
      tabla.BeforePost = [this](TDataSet& d) { Acciones_BeforePost(d); };
      tabla.OnEditError = [this](TDataSet& d, const std::exception& e, TDataAction& a) { Rutina_EditError(d, e, a); };
      tabla.Open();
      if (tabla.Locate("IdRegistro", {clave})) {
        TField& campo = tabla.FieldByName("NumHistoriales");
        // An equal count is not posted, which spares the record a new modification stamp and a
        // needless lock.
        if (campo.IsNull() || campo.AsInteger() != numero) {
          tabla.Edit();
          campo.SetAsInteger(numero);
          tabla.Post();
        }
      }
      tabla.Close();
    }
    // The query result was read before the change and doesn't follow the table, so it is read
    // again.
    Refrescar_Bd(dataSet, "IdRegistro");
    return;
  }
  dataSet.Edit();
  try {
    dataSet.FieldByName("NumHistoriales").SetAsInteger(numero);
    dataSet.Post();
  } catch (...) {
    // Cancelling takes the data set out of edit mode before the error goes on to the caller;
    // otherwise the record would stay half edited.
    dataSet.Cancel();
    throw;
  }
}

// ---- Mass deletion

void TFormModuloDatos::Eliminar_Registros_Listados(int codigo) {
  // For equipment and jobs the keys come from the active grid instead of a walk through the data
  // set. Without a callback, or if it gives no keys, nothing happens.
  if (codigo == kFuncionEquipos || codigo == kFuncionTrabajos) {
    if (!VentanasRegistro.Claves_Rejilla_Activa) return;
    if (const auto claves = VentanasRegistro.Claves_Rejilla_Activa()) Eliminar_Registros_Vista(codigo, *claves);
    return;
  }
  TDataSet* lista = Bd_Funcion(codigo);
  if (lista == nullptr || !lista->Active()) return;
  // What the list shows now is what the user is asked about.
  std::vector<int32_t> claves;
  {
    // Reading the keys moves the cursor through the whole list. Controls are off meanwhile so the
    // screen doesn't follow, and the guard turns them on again even if reading a field throws.
    struct tControles {
      TDataSet& lista;
      ~tControles() { lista.EnableControls(); }
    } controles{*lista};
    lista->DisableControls();
    for (lista->First(); !lista->Eof(); lista->Next())
      claves.push_back(static_cast<int32_t>(lista->FieldByName("IdRegistro").AsInteger()));
  }
  claves = Sin_Repetir(claves);
  const int n = static_cast<int>(claves.size());
  if (!Confirmar_Eliminacion(n)) return;

  if (VentanasRegistro.Repintar_Principal) VentanasRegistro.Repintar_Principal();
  tCursorEspera espera(crSQLWait);
  // If someone had already switched the controls off, they are left off at the end: only what was
  // disabled here is enabled again.
  const bool desactivados = lista->ControlsDisabled();
  if (!desactivados) lista->DisableControls();
  struct tFinal {
    TFormModuloDatos& modulo;
    TDataSet& lista;
    int codigo;
    bool desactivados;
    // Runs after success, refusal or an exception alike, so the list is reopened and shows what is
    // really in the table. Each step catches its own errors, so one failure doesn't prevent the
    // next step nor escape from the destructor.
    ~tFinal() {
      try {
        lista.Close();
        lista.Open();
      } catch (const std::exception&) {
        Manejar_Excepcion_Actual();
      }
      if (!desactivados) lista.EnableControls();
      if (codigo == kFuncionTareas) {
        try {
          modulo.Grabar_Fecha_Modif_Tareas();
        } catch (const std::exception&) {
          Manejar_Excepcion_Actual();
        }
        if (modulo.VentanasRegistro.Refrescar_Tareas) modulo.VentanasRegistro.Refrescar_Tareas();
      }
      // Called by hand once the list is open again, so that whatever depends on the current record
      // is updated to the new position.
      if (lista.AfterScroll) lista.AfterScroll(lista);
    }
  } final{*this, *lista, codigo, desactivados};
  // Declared after the final guard and therefore destroyed before it: the progress window is
  // closed by the time the list is reopened.
  tProgresoEliminacion progreso(n, 2 * n);
  if (Borrar_Por_Claves(*this, codigo, claves, progreso)) {
    if (TblHistorial->Active() && TblHistorial->State() == dsBrowse) TblHistorial->Refresh();
    progreso.Completar(std::chrono::milliseconds(1000));
  }
}

bool TFormModuloDatos::Eliminar_Registros_Vista(int codigo, const std::vector<int32_t>& claves) {
  TDataSet* dataSet = Bd_Funcion(codigo);
  if (dataSet == nullptr) return false;
  const std::vector<int32_t> unicas = Sin_Repetir(claves);
  const int n = static_cast<int>(unicas.size());
  if (!Confirmar_Eliminacion(n)) return false;

  if (VentanasRegistro.Repintar_Principal) VentanasRegistro.Repintar_Principal();
  tCursorEspera espera(crSQLWait);
  tProgresoEliminacion progreso(n, 2 * n);
  const bool borrados = Borrar_Por_Claves(*this, codigo, unicas, progreso);
  if (borrados) progreso.Completar(std::chrono::milliseconds(1500));
  // The deletions went through a separate table, so the open data set still holds the old rows and
  // has to be read again.
  if (dataSet->Active()) {
    if (auto* query = dynamic_cast<TKORVEXQuery*>(dataSet)) {
      Refrescar_Query(*query, "IdRegistro", -1, true);
    } else {
      dataSet->Refresh();
    }
  }
  // For the same reason its own delete event hasn't fired. Calling it here once for the whole
  // batch marks the statistics and billing as out of date when the data set is the equipment
  // table.
  if (dataSet->AfterDelete) dataSet->AfterDelete(*dataSet);
  return true;
}

}  // namespace nrv
