// Saving tasks over a real program database: the work-order number taken
// under the semaphore (bounded wait, a dead holder, two programs at once),
// a failure injected at every step of the save, and the periodic tasks'
// roll-forward and occurrence exceptions.
#include "app/tasks/grabacion_tarea.h"

#include <future>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/tasks/tareas_periodicas.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/test_tools.h"

namespace nrv {
namespace {

using korvex::components::TKORVEXDatabase;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;
namespace rc = platform::recurrence;

// Monday 11 March 2024.
const double kLunes = EncodeDate(2024, 3, 11);
// Dates here are counts of days, so an hour is 1/24 and kLunes + 10 * kHora is that Monday at
// 10:00.
const double kHora = 1.0 / 24;

// Another program's session on the same folder.
struct tOtroPrograma {
  // The session, the database and the table are tied together by name: the table finds its
  // database through "OtraSesion" and "OtraBase", so the names must match in all the calls below
  // and be set before Open. The session of its own is what makes its semaphore calls compete with
  // those of the module under test.
  explicit tOtroPrograma(const std::string& carpeta) : base(&sesion) {
    sesion.SetSessionName("OtraSesion");
    base.SetSessionName("OtraSesion");
    base.SetDatabaseName("OtraBase");
    base.SetDirectoryName(carpeta);
    param.SetSessionName("OtraSesion");
    param.SetDatabaseName("OtraBase");
    param.SetTableName("BdParam");
    param.Open();
  }
  ~tOtroPrograma() { param.Close(); }
  // The order of these members matters. base receives the address of sesion when it is built, so
  // sesion must be declared first; destruction then runs backwards, the table first and the
  // session last.
  TKORVEXSession sesion;
  TKORVEXDatabase base;
  TKORVEXTable param;
};

// Fixture for the saving tests. Nueva leaves an insert open in QryTareasVivo and returns the input
// that goes with it, Entorno gathers what Grabar_Tarea needs, and the outcome is then checked
// through Ultimo, Filas and Semaforo_Libre, which look at the stored counter, the stored rows and
// the lock.
class GrabacionTarea : public prueba::ModuloConBaseDatos {
 protected:
  GrabacionTarea() : ModuloConBaseDatos("nrv_grabtarea") {}
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    Normalizar_Formato_Fecha();
    // The base SetUp must have run, since the numbering is built on the module. The counter is set
    // before any test calls Nueva, which asks for the next number: from "OT-0009" that is "OT-10",
    // without the leading zeros.
    numeracion = std::make_unique<tNumeracionModulo>(*modulo);
    Fijar_Numeracion("OT-0009", true);
    modulo->QryTareasVivo->Open();
  }
  void TearDown() override {
    // The numbering was built on *modulo, so it goes before the base class tears its fixture down.
    numeracion.reset();
    ModuloConBaseDatos::TearDown();
  }
  // Writes the last number used and whether numbering is automatic straight into the parameter
  // record. It opens the table when needed and leaves it open, which Ultimo relies on.
  void Fijar_Numeracion(const std::string& ultimo, bool automatico) {
    auto& param = *modulo->TblParam;
    if (!param.Active()) param.Open();
    param.Edit();
    param.FieldByName("sUltNumOT").SetAsString(ultimo);
    param.FieldByName("fNumOTAuto").SetAsBoolean(automatico);
    param.FieldByName("fNumOTAutoPropio").SetAsBoolean(false);
    param.Post();
  }
  std::string Ultimo() {
    // The counter may have been written by another process, so the record is read again before its
    // value is taken. TblParam must be open at this point.
    modulo->TblParam->Refresh();
    return modulo->TblParam->FieldByName("sUltNumOT").AsString();
  }
  int Filas() {
    // Counts through a table of its own, so the cursor of QryTareasVivo does not move and an
    // insert still pending there is neither disturbed nor counted. The failure tests call this
    // while the edit is open.
    TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    const int filas = tabla.RecordCount();
    tabla.Close();
    return filas;
  }
  // The editor opened a new task: the number it shows, the fields typed.
  tEntradaGrabacion Nueva(const std::string& descripcion = "Revisar la caldera") {
    // The query stays in insert state on return: Grabar_Tarea is what posts it. The date goes in
    // the record without its hour, and the hour travels apart as text in the returned input, so
    // kLunes plus "10:00" is joined only on saving.
    auto& vivo = *modulo->QryTareasVivo;
    vivo.Insert();
    vivo.FieldByName("Descripcion").SetAsString(descripcion);
    vivo.FieldByName("FechaIntro").SetAsDateTime(kLunes);
    vivo.FieldByName("pEquipo").SetAsInteger(1);
    vivo.FieldByName("FechaEspIni").SetAsDateTime(kLunes);
    // This is just the number shown to the user. It reserves nothing, and with automatic numbering
    // the save may replace it by a later one.
    vivo.FieldByName("sNumOT").SetAsString(numeracion->Siguiente());
    tEntradaGrabacion entrada;
    entrada.Modo = meAnadir;
    entrada.HoraEspIni = "10:00";
    entrada.Recurrencia = "";
    return entrada;
  }
  // The environment only borrows the query, the database and the numbering, so it must not outlive
  // the fixture. The working day runs from 8:00 to 18:00, given as fractions of a day.
  tEntornoGrabacion Entorno() {
    tEntornoGrabacion entorno;
    entorno.Tarea = modulo->QryTareasVivo;
    entorno.Base = modulo->DbBds;
    entorno.Numeracion = numeracion.get();
    entorno.Parametros.HoraIniTrabajo = 8 * kHora;
    entorno.Parametros.HoraFinTrabajo = 18 * kHora;
    return entorno;
  }
  // Tries the lock from a separate session, because the question is whether somebody else could
  // take it. A lock obtained is released at once, so the check leaves the semaphore as it found
  // it.
  bool Semaforo_Libre() {
    tOtroPrograma otro(carpeta.string());
    const bool libre = otro.param.LockSemaphore(1);
    if (libre) otro.param.UnlockSemaphore(1);
    return libre;
  }

  std::unique_ptr<tNumeracionModulo> numeracion;
};

TEST_F(GrabacionTarea, ANewTaskTakesTheNumberComputedUnderTheSemaphore) {
  tEntradaGrabacion entrada = Nueva();
  auto& vivo = *modulo->QryTareasVivo;
  EXPECT_EQ(vivo.FieldByName("sNumOT").AsString(), "OT-10");
  // Another program saves a task while this editor is open.
  const testing_support::ToolRun otro = testing_support::RunTestTool("tareas_peer", {carpeta.string(), "1"});
  ASSERT_EQ(otro.ExitCode, 0) << otro.Output;
  // The peer prints one line per task: the number shown, the number saved and a status. It saved
  // OT-10, the very number this editor is showing, so the save below has to move on to OT-11.
  EXPECT_EQ(otro.Output, "OT-10 OT-10 ok\n");

  tEntornoGrabacion entorno = Entorno();
  const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
  ASSERT_TRUE(r.Grabada) << r.Error;
  EXPECT_EQ(r.NumOT, "OT-11");
  EXPECT_EQ(vivo.FieldByName("sNumOT").AsString(), "OT-11");
  EXPECT_EQ(Ultimo(), "OT-11");
  EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaEspIni").AsDateTime(), kLunes + 10 * kHora);
  // No end was typed, so the end is filled in one hour after the start: 10:00 gives 11:00.
  EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaEspFin").AsDateTime(), kLunes + 11 * kHora);
  EXPECT_EQ(vivo.FieldByName("Tipo").AsInteger(), ttUnica);
  // One row from the peer and one from this save.
  EXPECT_EQ(Filas(), 2);
  EXPECT_TRUE(Semaforo_Libre());

  // With numbering off the typed number stays and is recorded.
  Fijar_Numeracion("OT-11", false);
  entrada = Nueva();
  // Nueva has already put a proposed number in the field, so the typed one must be written after
  // it.
  vivo.FieldByName("sNumOT").SetAsString("A-1");
  const tResultadoGrabacion manual = Grabar_Tarea(entorno, entrada);
  ASSERT_TRUE(manual.Grabada) << manual.Error;
  EXPECT_EQ(manual.NumOT, "A-1");
  EXPECT_EQ(Ultimo(), "A-1");
}

// Runs one save for each step, with a hook that throws just before that step. Whatever the step,
// no row may remain, the counter must still read OT-0009 and the lock must be free. The two late
// steps are the demanding ones: there the row has already been posted and has to be undone.
TEST_F(GrabacionTarea, AFailureAtAnyStepReleasesTheSemaphoreAndSavesNothing) {
  const tPasoGrabacion pasos[] = {tPasoGrabacion::Validar,     tPasoGrabacion::Preparar,
                                  tPasoGrabacion::Numerar,     tPasoGrabacion::Recurrencia,
                                  tPasoGrabacion::Post,        tPasoGrabacion::GrabarNumero,
                                  tPasoGrabacion::Soltar};
  auto& vivo = *modulo->QryTareasVivo;
  for (tPasoGrabacion fallo : pasos) {
    SCOPED_TRACE(static_cast<int>(fallo));
    tEntradaGrabacion entrada = Nueva();
    // A real rule, so that the recurrence step works on something other than an empty text.
    entrada.Recurrencia = "RRULE:FREQ=DAILY";
    const tEntradaGrabacion antes = entrada;
    tEntornoGrabacion entorno = Entorno();
    entorno.Antes_De_Paso = [fallo](tPasoGrabacion p) {
      if (p == fallo) throw platform::Exception("disco lleno");
    };
    const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
    EXPECT_FALSE(r.Grabada);
    EXPECT_EQ(r.Error, "disco lleno");
    EXPECT_EQ(Filas(), 0);
    EXPECT_EQ(Ultimo(), "OT-0009");
    EXPECT_TRUE(Semaforo_Libre());
    // EnEdicion tells the two outcomes apart: the insert is still open and can be retried, or it
    // has ended and the query is back to browsing.
    if (r.EnEdicion) {
      // The user's input as it was: dates without their hours, the edits.
      EXPECT_EQ(vivo.State(), platform::dataset::dsInsert);
      // The hour joined to the date during the attempt must be taken off again. If it stayed, the
      // retry would start from a date that already carries 10:00.
      EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaEspIni").AsDateTime(), kLunes);
      EXPECT_TRUE(vivo.FieldByName("FechaEspFin").IsNull());
      EXPECT_EQ(vivo.FieldByName("sNumOT").AsString(), "OT-10");
      EXPECT_EQ(entrada.HoraEspIni, antes.HoraEspIni);
      // Trying again saves it.
      entorno.Antes_De_Paso = nullptr;
      const tResultadoGrabacion otra = Grabar_Tarea(entorno, entrada);
      ASSERT_TRUE(otra.Grabada) << otra.Error;
      EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaEspIni").AsDateTime(), kLunes + 10 * kHora);
      EXPECT_EQ(Filas(), 1);
      EXPECT_EQ(Ultimo(), "OT-10");
      // The retry really saved a task, so the row and the counter are put back for the next step,
      // and the query is reopened so that it no longer holds the deleted row.
      modulo->DbBds->Execute("delete from BdTareas");
      Fijar_Numeracion("OT-0009", true);
      vivo.Close();
      vivo.Open();
    } else {
      // Only a failure after the post ends the edit: the dialog closes.
      EXPECT_TRUE(fallo == tPasoGrabacion::GrabarNumero || fallo == tPasoGrabacion::Soltar);
      EXPECT_EQ(vivo.State(), platform::dataset::dsBrowse);
    }
  }
}

TEST_F(GrabacionTarea, ARuleThatFailsWritesNothing) {
  tEntradaGrabacion entrada = Nueva();
  // An empty description breaks rule 1. The result names the rule in Fallo and leaves the insert
  // open for the user to correct.
  modulo->QryTareasVivo->FieldByName("Descripcion").SetAsString("");
  tEntornoGrabacion entorno = Entorno();
  const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
  ASSERT_TRUE(r.Fallo);
  EXPECT_EQ(r.Fallo->Regla, 1);
  EXPECT_TRUE(r.EnEdicion);
  EXPECT_EQ(Filas(), 0);
  EXPECT_TRUE(Semaforo_Libre());
}

TEST_F(GrabacionTarea, TheCounterInUseIsToldAfterABoundedWaitAndTheUserMayRetry) {
  tEntradaGrabacion entrada = Nueva();
  tEntornoGrabacion entorno = Entorno();
  // A short wait keeps the test quick, as the first save has to use it up before giving up.
  entorno.EsperaSemaforo = std::chrono::milliseconds(300);
  {
    tOtroPrograma otro(carpeta.string());
    ASSERT_TRUE(otro.param.LockSemaphore(1));
    const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
    EXPECT_FALSE(r.Grabada);
    EXPECT_EQ(r.Error, kContadorOTEnUso);
    EXPECT_NE(r.Error.find("el contador de órdenes de trabajo está en uso"), std::string::npos);
    EXPECT_TRUE(r.EnEdicion);
    otro.param.UnlockSemaphore(1);
  }
  // The same input and the same open insert are used again, now that the lock is free. The failed
  // attempt consumed no number, so the task still gets OT-10.
  const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
  ASSERT_TRUE(r.Grabada) << r.Error;
  EXPECT_EQ(r.NumOT, "OT-10");
}

TEST_F(GrabacionTarea, AProgramThatDiesHoldingTheSemaphoreBlocksNoOne) {
  const testing_support::ToolRun muerto = testing_support::RunTestTool("tareas_peer", {carpeta.string(), "muere"});
  // Exit code 9 together with "tomado" shows that the peer took the semaphore and ended there.
  // Without this check the test could pass with a peer that never held the lock.
  ASSERT_EQ(muerto.ExitCode, 9) << muerto.Output;
  EXPECT_EQ(muerto.Output, "tomado\n");
  tEntradaGrabacion entrada = Nueva();
  tEntornoGrabacion entorno = Entorno();
  entorno.EsperaSemaforo = std::chrono::milliseconds(300);
  const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
  ASSERT_TRUE(r.Grabada) << r.Error;
}

TEST_F(GrabacionTarea, TwoProgramsAddingAtOnceGetDistinctNumbers) {
  // An empty counter makes the numbers start at 1 with no prefix, which lets the test read them
  // with std::stoi.
  Fijar_Numeracion("", true);
  modulo->QryTareasVivo->Close();
  modulo->TblParam->Close();
  constexpr int kCuenta = 20;
  auto lanzar = [&] {
    // The async policy forces a thread for each run, so both programs work at the same time. With
    // a deferred launch, each would wait for its get() and they would run one after the other.
    return std::async(std::launch::async, [&] {
      return testing_support::RunTestTool("tareas_peer", {carpeta.string(), std::to_string(kCuenta)});
    });
  };
  auto a = lanzar(), b = lanzar();
  std::set<int> numeros;
  for (auto* ejecucion : {&a, &b}) {
    const testing_support::ToolRun run = ejecucion->get();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream lineas(run.Output);
    std::string mostrado, grabado, estado;
    int leidos = 0;
    while (lineas >> mostrado >> grabado >> estado) {
      ASSERT_EQ(estado, "ok") << mostrado << " " << grabado;
      // insert reports false in second when the number was already in the set, whether it came
      // from the same program or from the other.
      EXPECT_TRUE(numeros.insert(std::stoi(grabado)).second) << "twice: " << grabado;
      ++leidos;
    }
    EXPECT_EQ(leidos, kCuenta);
  }
  // With 20 tasks each, 40 distinct numbers whose lowest is 1 and highest is 40 leave no room for
  // a gap: no number was repeated and none was skipped.
  ASSERT_EQ(numeros.size(), 2u * kCuenta);
  EXPECT_EQ(*numeros.begin(), 1);
  EXPECT_EQ(*numeros.rbegin(), 2 * kCuenta);
  EXPECT_EQ(Filas(), 2 * kCuenta);
  // Ultimo refreshes the table but does not open it, and it was closed before the programs were
  // launched.
  modulo->TblParam->Open();
  EXPECT_EQ(Ultimo(), std::to_string(2 * kCuenta));
}

// ---- Periodic tasks

class TareasPeriodicas : public GrabacionTarea {
 protected:
  // A daily task whose current occurrence is Monday 10:00-11:00.
  int32_t Periodica(const std::string& regla = "RRULE:FREQ=DAILY") {
    tEntradaGrabacion entrada = Nueva("Limpiar el filtro");
    entrada.HoraEspFin = "11:00";
    modulo->QryTareasVivo->FieldByName("FechaEspFin").SetAsDateTime(kLunes);
    entrada.Recurrencia = regla;
    tEntornoGrabacion entorno = Entorno();
    const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
    EXPECT_TRUE(r.Grabada) << r.Error;
    return r.Clave;
  }
  // Opens the task in the editor and finishes it on Monday.
  tResultadoGrabacion Terminar(int32_t clave) {
    // Works on a task already saved: finds it by key, puts it in edit and returns the result of
    // saving it as finished. The rule is read before the edit begins and handed back in the input,
    // as the editor would do.
    auto& vivo = *modulo->QryTareasVivo;
    EXPECT_TRUE(vivo.Locate("IdRegistro", {platform::dataset::TFieldValue(int64_t{clave})}));
    const std::string regla = TFormModuloDatos::Regla_Recurrencia_Tarea(vivo);
    vivo.Edit();
    for (const char* campo : {"FechaEspIni", "FechaEspFin", "FechaIni", "FechaFin"})
      vivo.FieldByName(campo).SetAsDateTime(kLunes);
    tEntradaGrabacion entrada;
    entrada.Modo = meEditar;
    entrada.HoraEspIni = entrada.HoraIni = "10:00";
    entrada.HoraEspFin = entrada.HoraFin = "11:00";
    entrada.Estado = etTerminada;
    entrada.Recurrencia = regla;
    tEntornoGrabacion entorno = Entorno();
    // The hook receives the start and then the end, but passes them on with the end first. Keep
    // that order when changing either side, since both are plain doubles and the compiler would
    // not notice a swap. The next task is created on the same query, so the cursor may not be on
    // the finished task afterwards.
    entorno.Crear_Siguiente_Tarea = [this](int32_t c, double inicio, double fin) {
      Crear_Siguiente_Tarea(*modulo->QryTareasVivo, *modulo, numeracion.get(), c, fin, inicio);
    };
    return Grabar_Tarea(entorno, entrada);
  }
};

TEST_F(TareasPeriodicas, FinishingADailyTaskContinuesTheSeriesOnceWithANewNumber) {
  const int32_t clave = Periodica();
  EXPECT_EQ(Ultimo(), "OT-10");
  const tResultadoGrabacion r = Terminar(clave);
  ASSERT_TRUE(r.Grabada) << r.Error;
  EXPECT_TRUE(r.Continuada) << r.ErrorSiguiente;
  EXPECT_EQ(Filas(), 2);
  EXPECT_TRUE(Semaforo_Libre());

  auto& vivo = *modulo->QryTareasVivo;
  ASSERT_TRUE(vivo.Locate("IdRegistro", {platform::dataset::TFieldValue(int64_t{clave})}));
  // The series has moved on to the new task: the finished one is marked as copied, its rule is
  // emptied and the text is kept in mRecurrenciaBk.
  EXPECT_TRUE(vivo.FieldByName("fCopiada").AsBoolean());
  EXPECT_EQ(vivo.FieldByName("mRecurrencia").AsString(), "");
  EXPECT_EQ(vivo.FieldByName("mRecurrenciaBk").AsString(), "RRULE:FREQ=DAILY");

  vivo.Last();
  EXPECT_NE(vivo.FieldByName("IdRegistro").AsInteger(), clave);
  EXPECT_EQ(vivo.FieldByName("Estado").AsInteger(), etPendiente);
  EXPECT_EQ(vivo.FieldByName("Descripcion").AsString(), "Limpiar el filtro");
  EXPECT_EQ(vivo.FieldByName("mRecurrencia").AsString(), "RRULE:FREQ=DAILY");
  EXPECT_FALSE(vivo.FieldByName("fCopiada").AsBoolean());
  // The daily rule moves Monday 10:00-11:00 to Tuesday at the same hours. The planned dates
  // advance, while the real start is left empty because the new task has not begun.
  EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaEspIni").AsDateTime(), kLunes + 1 + 10 * kHora);
  EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaEspFin").AsDateTime(), kLunes + 1 + 11 * kHora);
  EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaIniActual").AsDateTime(), kLunes + 1 + 10 * kHora);
  EXPECT_TRUE(vivo.FieldByName("FechaIni").IsNull());
  EXPECT_EQ(vivo.FieldByName("sNumOT").AsString(), "OT-11");
  EXPECT_EQ(Ultimo(), "OT-11");

  // Saving the finished task again hands nothing on.
  const tResultadoGrabacion otra = Terminar(clave);
  // The finished task has already passed its series on, so saving it a second time must not create
  // a third row.
  ASSERT_TRUE(otra.Grabada) << otra.Error;
  EXPECT_FALSE(otra.Continuada);
  EXPECT_EQ(Filas(), 2);
}

TEST_F(TareasPeriodicas, ASeriesThatHasEndedIsNotContinued) {
  const int32_t clave = Periodica("RRULE:FREQ=DAILY;COUNT=1");
  const tResultadoGrabacion r = Terminar(clave);
  ASSERT_TRUE(r.Grabada) << r.Error;
  // COUNT=1 allows only the Monday occurrence, which has just been finished, so there is no
  // following date and no second row.
  EXPECT_EQ(Filas(), 1);
}

TEST_F(TareasPeriodicas, OccurrencesTurnedIntoTasksOrDeletedBecomeExceptions) {
  const int32_t clave = Periodica("RRULE:FREQ=WEEKLY");
  auto& vivo = *modulo->QryTareasVivo;
  ASSERT_TRUE(vivo.Locate("IdRegistro", {platform::dataset::TFieldValue(int64_t{clave})}));
  const std::string regla = vivo.FieldByName("mRecurrencia").AsString();
  // kLunes + 7 is Monday 18 March, 10:00 to 11:00: the second occurrence of the weekly series.
  const rc::Occurrence martes{kLunes + 7 + 10 * kHora, kLunes + 7 + 11 * kHora};
  std::vector<std::string> preguntas;
  bool editorAceptado = false;
  tEntornoOcurrencia entorno;
  entorno.Confirmar = [&](const std::string& texto) {
    preguntas.push_back(texto);
    return true;
  };
  // editorAceptado is captured by reference, so changing the variable later changes the editor's
  // answer without building the environment again.
  entorno.Editar_Excepcion = [&](rc::Occurrence) { return editorAceptado; };

  // The editor cancelled: the rule stays as it was.
  EXPECT_FALSE(Editar_Ocurrencia(1, vivo, martes, entorno));
  ASSERT_EQ(preguntas.size(), 1u);
  // rfind with position 0 can only match at the very beginning, so this checks that the question
  // starts with the text and ignores what follows.
  EXPECT_EQ(preguntas[0].rfind("Se va a editar una ocurrencia de la siguiente tarea periódica:\r\rLimpiar el filtro", 0),
            0u);
  EXPECT_EQ(vivo.FieldByName("mRecurrencia").AsString(), regla);

  // OK adds that one exception; the record's own interval stays.
  editorAceptado = true;
  EXPECT_TRUE(Editar_Ocurrencia(1, vivo, martes, entorno));
  const auto leida = rc::ParseRecurrence(vivo.FieldByName("mRecurrencia").AsString());
  ASSERT_TRUE(leida);
  ASSERT_EQ(leida->Exceptions.size(), 1u);
  // The exception is compared with the whole occurrence, start and end, after reading the stored
  // rule back.
  EXPECT_EQ(leida->Exceptions[0], martes);
  EXPECT_DOUBLE_EQ(vivo.FieldByName("FechaIniActual").AsDateTime(), kLunes + 10 * kHora);

  // Deleting the next one without questions.
  entorno.Preguntar = false;
  const rc::Occurrence siguiente{martes.Start + 7, martes.End + 7};
  EXPECT_TRUE(Editar_Ocurrencia(3, vivo, siguiente, entorno));
  // Still two: the cancelled edit and the accepted one asked once each, and the deletion asked
  // nothing.
  EXPECT_EQ(preguntas.size(), 2u);
  // The window of 22 days holds the weekly dates at 0, 7, 14 and 21 days from the first Monday.
  // Those at 7 and 14 are now exceptions, so two remain and the second one falls on day 21.
  const auto ocurrencias =
      rc::ExpandOccurrences(vivo.FieldByName("mRecurrencia").AsString(), {kLunes + 10 * kHora, kLunes + 11 * kHora},
                            kLunes, kLunes + 22);
  ASSERT_EQ(ocurrencias.size(), 2u);
  EXPECT_DOUBLE_EQ(ocurrencias[1].Start, kLunes + 21 + 10 * kHora);
  // A task deleted meanwhile: nothing.
  EXPECT_FALSE(Excluir_Ocurrencia(vivo, clave + 100, siguiente));
}

TEST_F(TareasPeriodicas, FrequencyNoneSavesAOneOffTask) {
  tModeloRecurrencia modelo = Leer_Regla("RRULE:FREQ=DAILY");
  // Only the frequency is changed on a model read from a daily rule, as when the user picks "none"
  // on a task that was periodic. The composed rule must then count as no recurrence at all.
  modelo.Frecuencia = rfNinguna;
  tEntradaGrabacion entrada = Nueva();
  entrada.Recurrencia = Componer_Regla(modelo);
  tEntornoGrabacion entorno = Entorno();
  const tResultadoGrabacion r = Grabar_Tarea(entorno, entrada);
  ASSERT_TRUE(r.Grabada);
  EXPECT_EQ(modulo->QryTareasVivo->FieldByName("Tipo").AsInteger(), ttUnica);
}

TEST(ModeloRecurrencia, RulesOfThePageReadBackTheSame) {
  const char* textos[] = {
      "RRULE:FREQ=HOURLY;INTERVAL=3",
      "RRULE:FREQ=DAILY;COUNT=5",
      "RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
      "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,SU",
      "RRULE:FREQ=MONTHLY;UNTIL=20241231T235959",
      "RRULE:FREQ=MONTHLY;BYDAY=2TU",
      "RRULE:FREQ=MONTHLY;BYDAY=1MO,1TU,1WE,1TH,1FR",
      "RRULE:FREQ=YEARLY;BYMONTH=3,6;BYDAY=4SA,4SU",
      "RRULE:FREQ=YEARLY#EXDATES:20240318T100000/20240318T110000",
  };
  // The comparison is on the exact text, so the order of the parts matters as well as their
  // values, and the exceptions after #EXDATES must survive the round trip.
  for (const char* texto : textos) EXPECT_EQ(Componer_Regla(Leer_Regla(texto)), texto);
  EXPECT_EQ(Leer_Regla("").Frecuencia, rfNinguna);
  const tModeloRecurrencia mensual = Leer_Regla("RRULE:FREQ=MONTHLY;BYDAY=2TU");
  EXPECT_EQ(mensual.OpcionMes, 1);
  // The ordinal is one less than in the rule: the 2 of 2TU is held as 1. Code that shows or
  // composes it has to allow for that.
  EXPECT_EQ(mensual.OrdinalMes, 1);
  EXPECT_EQ(mensual.DiaMes, 3);
  // A daily rule listing Monday to Friday is recognised as the "every working day" choice, and the
  // round trip above shows that it is written back as the same list.
  EXPECT_EQ(Leer_Regla("RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR").CadaDiaLaborable, true);
  // An unknown frequency is an error, unlike the empty text, which reads as no recurrence.
  EXPECT_THROW(Leer_Regla("RRULE:FREQ=SOMETIMES"), rc::RecurrenceError);
}

}  // namespace
}  // namespace nrv
