// Stamping and task normalisation through real posts on the data module,
// the conflict handlers against a second process holding or changing a
// record, and the deletions of history rows, documents and whole lists.
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/values/engine_error.h"
#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/error_handler.h"
#include "platform/os/exceptions.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_clock.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;

// Dates count in days, so this is one minute as a fraction of a day; 60 * kMinuto is 1/24, one
// hour.
constexpr double kMinuto = 1.0 / 1440;

// Records every message; questions take the scripted answers in turn (No
// when none is left) after running the question's own action, if any.
class tAvisosPrueba : public tServicioAvisos {
 public:
  // One entry per message or question, in the order shown. SegundoPorDefecto keeps the flag a
  // question came with; plain messages leave it false.
  struct tAviso {
    std::string Titulo, Texto;
    bool Pregunta = false;
    bool SegundoPorDefecto = false;
  };
  void Mostrar(const std::string& titulo, const std::string& texto, int) override {
    avisos.push_back({titulo, texto, false, false});
  }
  // The order matters: the question is recorded first, then the action runs, and only then is an
  // answer taken. The action can therefore change the world while the question is still open, such
  // as making another process drop its lock.
  bool Preguntar(const std::string& titulo, const std::string& texto, bool segundo, int, int) override {
    avisos.push_back({titulo, texto, true, segundo});
    if (alPreguntar) alPreguntar();
    // front() on an empty deque is undefined, so the lack of a scripted answer is handled first
    // and counts as No.
    if (respuestas.empty()) return false;
    const bool respuesta = respuestas.front();
    respuestas.pop_front();
    return respuesta;
  }
  std::vector<std::string> Textos() const {
    std::vector<std::string> textos;
    for (const tAviso& a : avisos) textos.push_back(a.Texto);
    return textos;
  }
  std::vector<tAviso> avisos;
  std::deque<bool> respuestas;
  std::function<void()> alPreguntar;
};

// These texts are compared for equality, with \r\r as the paragraph break, so a change of wording
// in the handlers must be repeated here.
const std::string kBloqueado =
    "El registro que está intentando editar se encuentra bloqueado por otro usuario.\r\r"
    "¿Desea intentar editarlo de nuevo?";
const std::string kTablaBloqueada =
    "La base de datos que está intentando editar se encuentra bloqueada por otro usuario.\r\r"
    "¿Desea intentar editarla de nuevo?";
const std::string kCambiadoPregunta =
    "El registro que intenta editar ha sido modificado o borrado por otro usuario.\r\r"
    "¿Desea intentar editarlo de nuevo?";

// Each test gets its own database folder, a data module opened on it, a clock that moves only
// through Advance, recorded messages instead of dialogs and a log kept in a string. The tests then
// act on the module's datasets and check the stored rows through Contar.
class AccionesRegistro : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's folders.
    carpeta = fs::temp_directory_path() / ("nrv_acciones_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    // The tests build on rows that exist right after this call: they expect four teams in
    // BdEquipos and four clients in BdClientes, with keys such as 2, 3 and 4.
    Crear_Base_Datos_Programa(carpeta.string(), true);
    Iniciar_Globales();
    // A task posted without any dates gets a span of this many minutes from now, which the
    // normalisation test expects as ahora + 60 * kMinuto.
    Config().Fijar(cfg::MinutosTareaDef, 60);
    Fijar_Servicio_Avisos(&avisos);
    tExcepcion& e = Excepcion_Global();
    // The sink captures this, so TearDown puts the system services back before the fixture and its
    // log string go away. Returning true reports the write as done.
    e.Servicios.Anadir = [this](const QString&, const QByteArray& bytes) {
      log += bytes.toStdString();
      return true;
    };
    modulo = std::make_unique<TFormModuloDatos>();
    // The global is a plain pointer to the same object; modulo keeps the ownership.
    FormModuloDatos = modulo.get();
    modulo->DbBds->SetDirectoryName(carpeta.string());
    modulo->SesionBds->SetLockRetryCount(1);
    // The test clock stands still: lock waits must not wait for it.
    modulo->SesionBds->SetLockWaitTime(0);
    // Taken while the clock stands still, so it equals the time the module sees until a test calls
    // Advance.
    ahora = Now();
  }
  // The module goes first because its tables and session need the engine, which is shut down next.
  // The folder is removed last, when nothing holds its files open.
  void TearDown() override {
    modulo.reset();
    korvex::components::ShutdownEngineComponents();
    Fijar_Servicio_Avisos(nullptr);
    Excepcion_Global().Servicios = Servicios_Log_Sistema();
    Iniciar_Globales();
    fs::remove_all(carpeta);
  }

  // Rows of a table matching a filter.
  int Contar(const std::string& tabla, const std::string& filtro = "") {
    TKORVEXTable t;
    t.SetSessionName("SesionBds");
    t.SetDatabaseName("DbBds");
    t.SetTableName(tabla);
    if (!filtro.empty()) {
      t.SetFilter(filtro);
      t.SetFiltered(true);
    }
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    return n;
  }
  // Leaves TblHistorial open on the new row. IdRegistro is never set here: it is read after Post
  // because the key is assigned by then, and callers use it to attach documents to the history
  // row.
  int32_t Anadir_Historial(int funcion, int registro) {
    TKORVEXTable& h = *modulo->TblHistorial;
    if (!h.Active()) h.Open();
    h.Append();
    h.FieldByName("pFuncion").SetAsInteger(funcion);
    h.FieldByName("pRegistro").SetAsInteger(registro);
    h.FieldByName("Fecha").SetAsDateTime(ahora);
    h.Post();
    return static_cast<int32_t>(h.FieldByName("IdRegistro").AsInteger());
  }
  // Posts a document tied to its owner by the pair pFuncion and pRegistro, and leaves TblBlobs
  // open. Nothing checks that the owner exists, so a test can attach documents to any key it
  // likes.
  int32_t Anadir_Blob(int tipo, int funcion, int registro) {
    TKORVEXTable& b = *modulo->TblBlobs;
    if (!b.Active()) b.Open();
    b.Append();
    b.FieldByName("TipoBlob").SetAsInteger(tipo);
    b.FieldByName("pFuncion").SetAsInteger(funcion);
    b.FieldByName("pRegistro").SetAsInteger(registro);
    b.FieldByName("sNombre").SetAsString("doc");
    b.Post();
    return static_cast<int32_t>(b.FieldByName("Id").AsInteger());
  }
  // Builds an engine error with the same code in the exception and its context, so the conflict
  // handlers can be called directly without provoking a real lock.
  static korvex::EKORVEXEngineError ErrorMotor(uint16_t codigo) {
    korvex::TErrorContext contexto;
    contexto.Code = codigo;
    return korvex::EKORVEXEngineError(codigo, contexto);
  }

  // Declared first, so the clock is in place before the other members are built and is destroyed
  // after them.
  testing_support::TestClock reloj;
  double ahora = 0;
  fs::path carpeta;
  tAvisosPrueba avisos;
  std::string log;
  std::unique_ptr<TFormModuloDatos> modulo;
};

// ---- Task normalisation

struct tCasoTarea {
  const char* nombre;
  int tipo, estado, tag;
  bool conEsperadas, conActuales, conReales, conFacturacion;
  const char* regla;
  bool ocultar;
};

// Posts one task per case through QryTareas, so the module's own handlers do the work, and then
// recomputes the expected dates from the case. A new case needs no expected values of its own, but
// it must fit the rules written out in the loop.
TEST_F(AccionesRegistro, TaskNormalisationThroughARealPost) {
  // The three spans lie on different days and last two, three and one hours, so a span copied from
  // the wrong pair of fields cannot match by chance.
  const double espIni = EncodeDate(2026, 3, 2) + 9.0 / 24, espFin = espIni + 2.0 / 24;
  const double actIni = EncodeDate(2026, 3, 4) + 10.0 / 24, actFin = actIni + 3.0 / 24;
  const double realIni = EncodeDate(2026, 3, 5) + 8.0 / 24, realFin = realIni + 1.0 / 24;
  const std::vector<tCasoTarea> casos = {
      {"sin fechas", 0, 0, 0, false, false, false, false, "", false},
      {"esperadas desde ventana", 0, 0, 1, true, false, false, true, "", false},
      {"finalizada desde planificador", 0, 2, 0, true, true, true, true, "", false},
      {"finalizada desde ventana", 0, 2, 1, true, true, true, true, "", false},
      {"iniciada", 0, 1, 0, true, true, false, true, "", false},
      {"periodica suspendida", 1, 3, 0, true, true, false, false, "RRULE:FREQ=WEEKLY", false},
      {"periodica pendiente", 1, 0, 0, true, true, false, false, "RRULE:FREQ=DAILY;COUNT=3", false},
      {"periodica oculta", 1, 0, 0, true, true, false, false, "RRULE:FREQ=DAILY;COUNT=3", true},
      {"puntual con regla", 0, 0, 0, true, true, false, false, "RRULE:FREQ=DAILY;COUNT=3", false},
  };
  TKORVEXQuery& q = *modulo->QryTareas;
  q.Open();
  for (const tCasoTarea& c : casos) {
    SCOPED_TRACE(c.nombre);
    q.Append();
    q.FieldByName("Descripcion").SetAsString(c.nombre);
    q.FieldByName("Tipo").SetAsInteger(c.tipo);
    q.FieldByName("Estado").SetAsInteger(c.estado);
    q.FieldByName("fOcultarRecurrencia").SetAsBoolean(c.ocultar);
    if (c.conEsperadas) {
      q.FieldByName("FechaEspIni").SetAsDateTime(espIni);
      q.FieldByName("FechaEspFin").SetAsDateTime(espFin);
    }
    if (c.conActuales) {
      q.FieldByName("FechaIniActual").SetAsDateTime(actIni);
      q.FieldByName("FechaFinActual").SetAsDateTime(actFin);
    }
    if (c.conReales) {
      q.FieldByName("FechaIni").SetAsDateTime(realIni);
      q.FieldByName("FechaFin").SetAsDateTime(realFin);
    }
    if (c.conFacturacion) {
      q.FieldByName("FechaFacturacion").SetAsDateTime(realFin);
      q.FieldByName("HorasFacturadas").SetAsFloat(1.5);
    }
    if (*c.regla) q.FieldByName("mRecurrencia").SetAsString(c.regla);
    // The tag tells the handler where the post comes from and is used up by it: after the post it
    // must be 0 again, or the next post would be taken for one from the window.
    q.Tag = c.tag;
    q.Post();
    q.Refresh();
    EXPECT_EQ(q.Tag, 0);
    // Null becomes -1, which no expected date comes near, so a date left empty fails the
    // comparison.
    auto fecha = [&](const char* campo) { return q.FieldByName(campo).IsNull() ? -1.0 : q.FieldByName(campo).AsDateTime(); };
    const bool finalizada = c.estado == 2;
    // The planner span.
    double ini = actIni, fin = actFin;
    // From the planner the current span wins. From the window, or with no current span, it is
    // rebuilt from the dates of the state: "esperadas desde ventana" gives 2 March 9:00 to 11:00,
    // "sin fechas" gives now to one hour later.
    if (!c.conActuales || c.tag == 1) {
      ini = c.conEsperadas ? espIni : ahora;
      fin = c.conEsperadas ? espFin : ahora + 60 * kMinuto;
      // A finished task takes its real dates instead, so "finalizada desde ventana" ends up on 5
      // March from 8:00 to 9:00. Finished cases must therefore set conReales.
      if (finalizada) ini = realIni, fin = realFin;
    }
    EXPECT_NEAR(fecha("FechaIniActual"), ini, 1e-8);
    EXPECT_NEAR(fecha("FechaFinActual"), fin, 1e-8);
    // The dates of the state follow it; the other ones stay.
    EXPECT_NEAR(fecha(finalizada ? "FechaIni" : "FechaEspIni"), ini, 1e-8);
    EXPECT_NEAR(fecha(finalizada ? "FechaFin" : "FechaEspFin"), fin, 1e-8);
    if (finalizada) {
      // In "finalizada desde planificador" the span of 4 March goes to the real dates, while the
      // expected start stays on 2 March.
      EXPECT_NEAR(fecha("FechaEspIni"), espIni, 1e-8);
    }
    // The key date is a whole day, with the time dropped: the day of the end for a finished task
    // and the day of the start for any other.
    EXPECT_NEAR(fecha("FechaClave"), DateOf(finalizada ? fin : ini), 1e-8);
    // Invoicing data belongs to finished tasks only. "iniciada" and "esperadas desde ventana" fill
    // both fields before the post and must lose them.
    EXPECT_EQ(q.FieldByName("FechaFacturacion").IsNull(), !finalizada);
    EXPECT_EQ(q.FieldByName("HorasFacturadas").IsNull(), !finalizada);
    // The recurrence span and where the rule is kept.
    const bool activa = c.tipo == 1 && c.estado <= 1 && !c.ocultar;
    EXPECT_NEAR(fecha("MinTime"), ini, 1e-8);
    // The 2 comes from COUNT=3 with a daily rule: the first occurrence ends on 4 March at 13:00
    // and the third on 6 March at 13:00. An active case with another rule needs another number.
    EXPECT_NEAR(fecha("MaxTime"), activa ? fin + 2 : fin, 1e-8);
    const std::string regla = *c.regla ? c.regla : "";
    EXPECT_EQ(q.FieldByName("mRecurrencia").AsString(), activa ? regla : "");
    // A periodic task whose rule is not in force keeps it in the backup field. A one-off task
    // loses it from both fields, as "puntual con regla" shows.
    EXPECT_EQ(q.FieldByName("mRecurrenciaBk").AsString(), c.tipo == 1 && !activa ? regla : "");
    EXPECT_NEAR(fecha("FechaCreacion"), Ahora_Sin_Milisegundos(), 1e-8);
  }
}

// Follows one rule through suspension and back: it moves to mRecurrenciaBk when the state is 3,
// survives further posts there and returns to mRecurrencia when the state is 0.
TEST_F(AccionesRegistro, ASuspendedRuleComesBackWhenTheTaskIsPendingAgain) {
  TKORVEXQuery& q = *modulo->QryTareas;
  q.Open();
  q.Append();
  q.FieldByName("Tipo").SetAsInteger(1);
  q.FieldByName("Estado").SetAsInteger(3);
  q.FieldByName("mRecurrencia").SetAsString("RRULE:FREQ=DAILY;COUNT=2");
  q.FieldByName("FechaIniActual").SetAsDateTime(EncodeDate(2026, 5, 4) + 0.5);
  q.FieldByName("FechaFinActual").SetAsDateTime(EncodeDate(2026, 5, 4) + 0.75);
  q.Post();
  EXPECT_EQ(q.FieldByName("mRecurrencia").AsString(), "");
  // Posting it again while suspended keeps the rule aside.
  q.Edit();
  // By now mRecurrencia is empty, so a handler that simply copied it to the backup again would
  // wipe out the rule.
  q.Post();
  EXPECT_EQ(q.FieldByName("mRecurrenciaBk").AsString(), "RRULE:FREQ=DAILY;COUNT=2");
  q.Edit();
  q.FieldByName("Estado").SetAsInteger(0);
  q.Post();
  EXPECT_EQ(q.FieldByName("mRecurrencia").AsString(), "RRULE:FREQ=DAILY;COUNT=2");
  EXPECT_EQ(q.FieldByName("mRecurrenciaBk").AsString(), "");
  // COUNT=2 with a daily rule leaves one occurrence after the first, so the recurrence ends
  // exactly one day after the current span.
  EXPECT_NEAR(q.FieldByName("MaxTime").AsDateTime() - q.FieldByName("FechaFinActual").AsDateTime(), 1, 1e-8);
  // A malformed rule stops the post with its error and loses nothing.
  q.Edit();
  q.FieldByName("mRecurrencia").SetAsString("RRULE:FREQ=NUNCA");
  // The error comes out of the post itself, so the row stays in edit state and the user could
  // still correct it. Cancel then brings back the stored rule.
  EXPECT_ANY_THROW(q.Post());
  EXPECT_EQ(q.State(), dsEdit);
  q.Cancel();
  EXPECT_EQ(q.FieldByName("mRecurrencia").AsString(), "RRULE:FREQ=DAILY;COUNT=2");
}

// ---- Stamps and flags

TEST_F(AccionesRegistro, StampsUsersFlagsAndJobLength) {
  IdUsuarioRed = 7;
  // 25 characters, to show that the stamp is cut to the 15 that are expected below,
  // "UnNombreDeUsuar", instead of making the post fail.
  UsuarioRed = "UnNombreDeUsuarioMuyLargo";
  TKORVEXTable& equipos = *modulo->TblEquipos;
  equipos.Open();
  equipos.Append();
  equipos.FieldByName("sNombre").SetAsString("Nuevo");
  equipos.Post();
  // Read after the post, yet equal to the stamp because the clock has not moved. The tolerance of
  // 1e-9 days is under a tenth of a millisecond.
  const double sello = Ahora_Sin_Milisegundos();
  EXPECT_EQ(equipos.FieldByName("sCreadoPor").AsString(), "UnNombreDeUsuar");
  EXPECT_EQ(equipos.FieldByName("sModificadoPor").AsString(), "UnNombreDeUsuar");
  EXPECT_NEAR(equipos.FieldByName("FechaCreacion").AsDateTime(), sello, 1e-9);
  EXPECT_TRUE(EstadisticasObsoletas && FacturacionObsoleta);

  // Another user edits it later: the creator stays.
  reloj.Advance(std::chrono::seconds(90));
  UsuarioRed = "otro";
  equipos.Edit();
  equipos.Post();
  EXPECT_EQ(equipos.FieldByName("sCreadoPor").AsString(), "UnNombreDeUsuar");
  EXPECT_EQ(equipos.FieldByName("sModificadoPor").AsString(), "otro");
  EXPECT_NEAR(equipos.FieldByName("FechaModif").AsDateTime() - sello, 90.0 / 86400, 1e-8);
  EXPECT_NEAR(equipos.FieldByName("FechaCreacion").AsDateTime(), sello, 1e-9);

  // A task with a spreadsheet document is flagged; an OLE document too.
  TKORVEXQuery& q = *modulo->QryTareas;
  q.Open();
  q.Append();
  q.FieldByName("Descripcion").SetAsString("Con documentos");
  q.Post();
  EXPECT_FALSE(q.FieldByName("fHojaCalc").AsBoolean());
  const int32_t tarea = static_cast<int32_t>(q.FieldByName("IdRegistro").AsInteger());
  // The document needs the key the task got in its first post. Adding it does not touch the task
  // row, so the flag appears only with the next post of the task.
  Anadir_Blob(2, 3, tarea);
  q.Edit();
  q.FieldByName("BlobOle").SetAsString("ole");
  q.Post();
  EXPECT_TRUE(q.FieldByName("fHojaCalc").AsBoolean());
  EXPECT_TRUE(q.FieldByName("fBlobOle").AsBoolean());
  EXPECT_EQ(modulo->IdRegistroASincronizar, tarea);
  q.Edit();
  q.FieldByName("BlobOle").Clear();
  q.Post();
  // Without an OLE document the flag goes back to null, not to false, so the check is IsNull.
  EXPECT_TRUE(q.FieldByName("fBlobOle").IsNull());

  // A job's length in days.
  TKORVEXTable& trabajos = *modulo->TblTrabajos;
  trabajos.Open();
  trabajos.Append();
  trabajos.FieldByName("sNombre").SetAsString("Revisión");
  trabajos.FieldByName("NumDias").SetAsInteger(1);
  trabajos.FieldByName("NumHoras").SetAsInteger(2);
  trabajos.Post();
  EXPECT_NEAR(trabajos.FieldByName("Duracion").AsFloat(), 1 + 2.0 / 24, 1e-9);
  // A failing stamp is logged instead of raised, as the next test shows, so the empty log is what
  // proves that none of the posts above hid an error.
  EXPECT_TRUE(log.empty()) << log;
}

// The read-only field makes the handler's assignment fail. The row must still be stored and the
// error must reach only the log, without a message to the user.
TEST_F(AccionesRegistro, AFailingStampIsLoggedAndThePostGoesOn) {
  // A stamp field that refuses to be written.
  TKORVEXTable& equipos = *modulo->TblEquipos;
  equipos.Open();
  equipos.Append();
  equipos.FieldByName("sNombre").SetAsString("Con error");
  equipos.FieldByName("FechaModif").SetReadOnly(true);
  equipos.Post();
  equipos.FieldByName("FechaModif").SetReadOnly(false);
  EXPECT_EQ(Contar("BdEquipos", "sNombre = 'Con error'"), 1);
  EXPECT_NE(log.find("Error Acciones_BeforePost\r"), std::string::npos) << log;
  EXPECT_TRUE(avisos.avisos.empty());
}

// ---- Conflicts

TEST_F(AccionesRegistro, ConflictQuestionsAndAnswersByCode) {
  struct tCaso {
    uint16_t codigo;
    bool borrar;
    bool respuesta;
    std::string pregunta;
    TDataAction accion;
  };
  // Code 10258 leads to the question about a locked record and 10241 to the one about a locked
  // table, both when editing and when deleting. Yes must give daRetry and No daAbort.
  const std::vector<tCaso> casos = {
      {10258, false, true, kBloqueado, daRetry},      {10258, false, false, kBloqueado, daAbort},
      {10258, true, true, kBloqueado, daRetry},       {10241, false, true, kTablaBloqueada, daRetry},
      {10241, true, false, kTablaBloqueada, daAbort},
  };
  TKORVEXTable& equipos = *modulo->TblEquipos;
  for (const tCaso& c : casos) {
    SCOPED_TRACE(std::to_string(c.codigo) + (c.borrar ? " borrar" : " editar"));
    avisos.avisos.clear();
    avisos.respuestas = {c.respuesta};
    // daFail is none of the expected results, so a handler that left the action untouched would be
    // noticed.
    TDataAction accion = daFail;
    const korvex::EKORVEXEngineError error = ErrorMotor(c.codigo);
    if (c.borrar) {
      modulo->Rutina_DeleteError(equipos, error, accion);
    } else {
      modulo->Rutina_EditError(equipos, error, accion);
    }
    EXPECT_EQ(accion, c.accion);
    ASSERT_EQ(avisos.avisos.size(), 1u);
    EXPECT_EQ(avisos.avisos[0].Texto, c.pregunta);
    EXPECT_FALSE(avisos.avisos[0].SegundoPorDefecto);
    EXPECT_TRUE(c.borrar ? modulo->Ultimo_OnDeleteError_Reciente() : modulo->Ultimo_OnEditError_Reciente());
  }
  // Any other error goes to the global handler with its context.
  avisos.avisos.clear();
  TDataAction accion = daFail;
  // An exception that is not an engine error asks nothing: one message is shown and the action
  // ends as daAbort.
  modulo->Rutina_DeleteError(equipos, std::runtime_error("disco"), accion);
  EXPECT_EQ(accion, daAbort);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_NE(avisos.avisos[0].Texto.find("Error al intentar borrar un registro."), std::string::npos);
  // Recent means at most 5 seconds, rounded.
  reloj.Advance(std::chrono::milliseconds(5400));
  EXPECT_TRUE(modulo->Ultimo_OnDeleteError_Reciente());
  reloj.Advance(std::chrono::milliseconds(200));
  EXPECT_FALSE(modulo->Ultimo_OnDeleteError_Reciente());
}

// A second process works on the same document row, so the locks and changes are real ones. The
// steps depend on each other: the time of the last edit conflict decides whether the next one is
// asked about, and the peer must let go of the row before each new step.
TEST_F(AccionesRegistro, ConflictHandlersWithASecondProcess) {
  // A document row, keyed by Id as the peer finds records.
  const int32_t id = Anadir_Blob(1, 5, 1);
  Anadir_Blob(1, 5, 2);
  modulo->TblBlobs->Close();
  korvex::tool_process::ToolProcess otro("dataset_peer", carpeta.string());
  ASSERT_EQ(otro.Greeting(), "ready");
  ASSERT_EQ(otro.Send("open BdBlobs"), "ok");
  // With pessimistic locking the peer's "edit" takes the record lock at once, not at its post, and
  // the steps below count on that.
  ASSERT_EQ(otro.Send("protocol pessimistic"), "ok");
  ASSERT_EQ(otro.Send("find " + std::to_string(id)), "ok");

  TKORVEXTable& blobs = *modulo->TblBlobs;
  blobs.Open();
  ASSERT_TRUE(blobs.Locate("Id", {int64_t{id}}));

  // Locked by the other process: asked; Yes retries once the other one let go.
  ASSERT_EQ(otro.Send("edit"), "ok");
  avisos.respuestas = {true};
  // Runs between the question and its answer: the peer gives up its lock, Yes then makes the
  // handler retry, and the second attempt finds the record free.
  avisos.alPreguntar = [&] { EXPECT_EQ(otro.Send("cancel"), "ok"); };
  blobs.Edit();
  EXPECT_EQ(blobs.State(), dsEdit);
  EXPECT_EQ(avisos.Textos(), std::vector<std::string>{kBloqueado});
  blobs.Cancel();
  // Left in place, the action would cancel the peer's edit during the next question too, and it
  // refers to a local of this test.
  avisos.alPreguntar = nullptr;

  // No leaves the edit silently.
  ASSERT_EQ(otro.Send("edit"), "ok");
  avisos.avisos.clear();
  // No answers are left, so the question counts as No. The handler aborts, and EAbort is the
  // exception that ends an operation without a further message.
  EXPECT_THROW(blobs.Edit(), platform::EAbort);
  EXPECT_EQ(avisos.Textos(), std::vector<std::string>{kBloqueado});
  EXPECT_THROW(blobs.Delete(), platform::EAbort);
  EXPECT_EQ(avisos.Textos(), (std::vector<std::string>{kBloqueado, kBloqueado}));
  ASSERT_EQ(otro.Send("cancel"), "ok");

  // Changed by the other process: the first time the record is refreshed
  // and the edit goes on without a question.
  reloj.Advance(std::chrono::seconds(10));
  ASSERT_EQ(otro.Send("edit"), "ok");
  ASSERT_EQ(otro.Send("set sNombre cambiado"), "ok");
  ASSERT_EQ(otro.SendWaitingForWriteLock("post"), "ok");
  avisos.avisos.clear();
  // Our copy of the row is older than the stored one, so the first attempt fails. The handler
  // reads the row again and retries, which is why the new name is visible in the edit.
  blobs.Edit();
  EXPECT_EQ(blobs.State(), dsEdit);
  EXPECT_TRUE(avisos.avisos.empty());
  EXPECT_EQ(blobs.FieldByName("sNombre").AsString(), "cambiado");
  blobs.Cancel();

  // Again within 5 seconds: the user is asked, and No stops.
  reloj.Advance(std::chrono::seconds(2));
  ASSERT_EQ(otro.Send("edit"), "ok");
  ASSERT_EQ(otro.Send("set sNombre otra vez"), "ok");
  ASSERT_EQ(otro.SendWaitingForWriteLock("post"), "ok");
  EXPECT_THROW(blobs.Edit(), platform::EAbort);
  EXPECT_EQ(avisos.Textos(), std::vector<std::string>{kCambiadoPregunta});

  // A delete of a changed record refreshes it, says so and stops.
  blobs.Refresh();
  ASSERT_EQ(otro.Send("edit"), "ok");
  ASSERT_EQ(otro.Send("set sNombre tercera"), "ok");
  ASSERT_EQ(otro.SendWaitingForWriteLock("post"), "ok");
  avisos.avisos.clear();
  // Deleting never goes on with data the user has not seen: the new version is loaded and the user
  // has to ask for the deletion again. Both rows are still there afterwards.
  EXPECT_THROW(blobs.Delete(), platform::EAbort);
  EXPECT_EQ(avisos.Textos(), std::vector<std::string>{"El registro ha sido modificado por otro usuario."});
  EXPECT_EQ(blobs.FieldByName("sNombre").AsString(), "tercera");
  EXPECT_EQ(Contar("BdBlobs"), 2);
  otro.Send("quit");
}

// ---- Deletions

TEST_F(AccionesRegistro, HistoryAndDocumentsGoWithTheirRecord) {
  const int32_t fila = Anadir_Historial(5, 1);
  Anadir_Historial(5, 1);
  Anadir_Historial(5, 2);
  Anadir_Historial(4, 1);
  // Documents of a history row (code 1), of clients 1 and 2, of a project.
  Anadir_Blob(1, 1, fila);
  Anadir_Blob(1, 5, 1);
  Anadir_Blob(2, 5, 2);
  Anadir_Blob(1, 4, 1);

  // Two of the three rows of function 5 belong to record 1 and go, together with the document
  // attached to the first. Record 2 and function 4 keep theirs.
  modulo->Borrar_Historial_Registro(5, 1);
  EXPECT_EQ(Contar("BdHistorial", "pFuncion = 5"), 1);
  EXPECT_EQ(Contar("BdHistorial", "pFuncion = 4"), 1);
  EXPECT_EQ(Contar("BdBlobs", "pFuncion = 1"), 0);
  EXPECT_FALSE(modulo->TblHistorialBorrar->Active());

  // Record 0 stands for every record of the function: the documents of clients 1 and 2 both go,
  // the one of function 4 stays.
  modulo->Borrar_Blobs_Registro(5, 0);
  EXPECT_EQ(Contar("BdBlobs", "pFuncion = 5"), 0);
  EXPECT_EQ(Contar("BdBlobs", "pFuncion = 4"), 1);
}

// The count has two ways into the table: through the query itself when its result can be edited,
// and through the table when it cannot. The second way must also leave the list on the same client
// and showing the new count.
TEST_F(AccionesRegistro, HistoryCountIsStoredThroughLiveAndReadOnlyResults) {
  TKORVEXQuery& clientes = *modulo->QryClientes;
  clientes.Open();
  clientes.Locate("IdRegistro", {int64_t{2}});
  modulo->Actualizar_Num_Historiales(5, clientes, 3);
  EXPECT_EQ(Contar("BdClientes", "(IdRegistro = 2) and (NumHistoriales = 3)"), 1);

  // A result that is not live: the table takes it and the list finds the
  // record again by its key.
  clientes.Close();
  clientes.RequestLive = false;
  clientes.SetSQL({"select * from BdClientes order by sNombre desc"});
  clientes.Open();
  ASSERT_TRUE(clientes.Locate("IdRegistro", {int64_t{3}}));
  modulo->Actualizar_Num_Historiales(5, clientes, 4);
  EXPECT_EQ(clientes.FieldByName("IdRegistro").AsInteger(), 3);
  EXPECT_EQ(clientes.FieldByName("NumHistoriales").AsInteger(), 4);
}

TEST_F(AccionesRegistro, MassDeletionOfTeamsTakesTheirHistoryAndDocuments) {
  TKORVEXTable& equipos = *modulo->TblEquipos;
  equipos.Open();
  Anadir_Historial(6, 2);
  Anadir_Historial(6, 3);
  Anadir_Historial(6, 4);
  Anadir_Blob(1, 6, 2);
  Anadir_Blob(1, 6, 4);
  // Key 3 appears twice on purpose: the question must speak of 2 records, and the repeated key
  // must not be taken for a record already gone.
  const std::vector<int32_t> claves{2, 3, 3};

  // Either confirmation answered No deletes nothing.
  for (std::deque<bool> respuestas : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
    avisos.respuestas = respuestas;
    EXPECT_FALSE(modulo->Eliminar_Registros_Vista(6, claves));
    EXPECT_EQ(Contar("BdEquipos"), 4);
  }
  ASSERT_EQ(avisos.avisos.size(), 3u);
  EXPECT_EQ(avisos.avisos[0].Titulo, "Eliminar registros disponibles");
  EXPECT_TRUE(avisos.avisos[0].SegundoPorDefecto);
  EXPECT_NE(avisos.avisos[0].Texto.find("Se van a eliminar los 2 registros actualmente disponibles."),
            std::string::npos);
  EXPECT_EQ(avisos.avisos[2].Texto, "¿ESTÁ SEGURO DE QUERER ELIMINAR LOS 2 REGISTROS ACTUALMENTE DISPONIBLES AHORA?");

  // Cleared first so that the check below can only pass if the deletion sets it.
  EstadisticasObsoletas = false;
  avisos.respuestas = {true, true};
  EXPECT_TRUE(modulo->Eliminar_Registros_Vista(6, claves));
  EXPECT_EQ(Contar("BdEquipos"), 2);
  EXPECT_EQ(Contar("BdEquipos", "(IdRegistro = 2) or (IdRegistro = 3)"), 0);
  EXPECT_EQ(Contar("BdHistorial", "pFuncion = 6"), 1);
  EXPECT_EQ(Contar("BdBlobs", "pFuncion = 6"), 1);
  EXPECT_EQ(equipos.RecordCount(), 2);
  EXPECT_TRUE(EstadisticasObsoletas);

  // A record gone meanwhile: refused, nothing deleted.
  avisos.avisos.clear();
  avisos.respuestas = {true, true};
  // Team 2 was deleted above, so the whole request is refused and team 4 stays with its history.
  // The result is still true: in this test false comes back only when a confirmation is answered
  // No.
  EXPECT_TRUE(modulo->Eliminar_Registros_Vista(6, {4, 2}));
  EXPECT_EQ(Contar("BdEquipos"), 2);
  EXPECT_EQ(Contar("BdHistorial", "pFuncion = 6"), 1);
  ASSERT_EQ(avisos.avisos.size(), 3u);
  EXPECT_EQ(avisos.avisos[2].Titulo, "Error");
  EXPECT_EQ(avisos.avisos[2].Texto, "La base de datos no puede ser modificada: BdEquipos");
}

// For clients the list itself decides what goes. The filter leaves keys 3 and 4, so the history of
// client 1 must survive while the history of 3 and the document of 4 are deleted.
TEST_F(AccionesRegistro, MassDeletionOfAListDeletesWhatItShows) {
  TKORVEXQuery& clientes = *modulo->QryClientes;
  clientes.SetFilter("IdRegistro > 2");
  clientes.SetFiltered(true);
  clientes.Open();
  Anadir_Historial(5, 3);
  Anadir_Historial(5, 1);
  Anadir_Blob(1, 5, 4);
  int desplazamientos = 0;
  // Counts the scroll events that reach the list, which must be heard from at least once after the
  // deletion, with its controls enabled again.
  clientes.AfterScroll = [&](TDataSet&) { ++desplazamientos; };
  avisos.respuestas = {true, true};
  modulo->Eliminar_Registros_Listados(5);
  EXPECT_EQ(Contar("BdClientes"), 2);
  EXPECT_EQ(Contar("BdClientes", "IdRegistro > 2"), 0);
  EXPECT_EQ(Contar("BdHistorial", "pFuncion = 5"), 1);
  EXPECT_EQ(Contar("BdBlobs", "pFuncion = 5"), 0);
  EXPECT_TRUE(clientes.Active());
  EXPECT_FALSE(clientes.ControlsDisabled());
  // The filter is still on, so the list is empty although two clients remain in the table.
  EXPECT_TRUE(clientes.IsEmpty());
  EXPECT_GE(desplazamientos, 1);
  EXPECT_NE(avisos.avisos[0].Texto.find("los 2 registros"), std::string::npos);

  // Teams and jobs take the active window's grid; without one nothing happens.
  avisos.avisos.clear();
  modulo->Eliminar_Registros_Listados(6);
  EXPECT_TRUE(avisos.avisos.empty());
  // The optional lets a window without a grid answer with no value, which differs from a grid with
  // an empty list of keys.
  modulo->VentanasRegistro.Claves_Rejilla_Activa = [] { return std::optional<std::vector<int32_t>>(std::vector<int32_t>{1}); };
  avisos.respuestas = {true, true};
  modulo->Eliminar_Registros_Listados(7);
  EXPECT_EQ(Contar("BdTrabajos"), 4);
}

}  // namespace
}  // namespace nrv
