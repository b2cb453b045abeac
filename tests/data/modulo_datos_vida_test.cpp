// The life of the data module over a real database: the permanent data
// sets opened and closed in their order, the demonstration tasks of a first
// run, the failure paths of the opening (repair offer, administrator
// warning, end of the program), the tasks query's checks, compaction, and
// what the local edition answers for the server-only operations.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/server/configuration.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/fields.h"
#include "tests/data/modulo_prueba.h"
#include "tests/engine/server/program_run.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;
using platform::dataset::TDataSet;

// Start of the notice shown when the opening fails. The failure test compares it from the first
// character, carriage returns included, so any change to the module's wording must be repeated
// here.
const std::string kErrorAbrir = "Se ha producido el siguiente error al abrir las bases de datos iniciales: \r\r";

// Fixture that replaces the module's links to the rest of the program with recorders: the log goes
// into a string, the end of the program into a counter, and the loading of icons into the same
// list as the openings and closings. The tests then read the module's behaviour from these records
// and from the collected notices.
class VidaModulo : public prueba::ModuloConBaseDatos {
 protected:
  // Both arguments go straight to the base fixture. The defaults make a database without the
  // network tables; the network fixture below passes true to have them.
  explicit VidaModulo(const char* prefijo = "nrv_vida", bool conTablasRed = false)
      : ModuloConBaseDatos(prefijo, conTablasRed) {}
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    // The run counter lives in the shared configuration, so its value is kept for TearDown. Zero
    // makes every test start as a first run, which is what the creation of the demonstration tasks
    // depends on.
    ejecuciones_ = Config().Leer(cfg::NumEjecuciones);
    Config().Fijar(cfg::NumEjecuciones, 0);
    Excepcion_Global().Servicios.Anadir = [this](const QString&, const QByteArray& bytes) {
      log += bytes.toStdString();
      return true;
    };
    auto& enlace = modulo->EnlacePrincipal;
    // Counts the request instead of ending the process, so a test can go on and check what was
    // left open.
    enlace.Terminar_Aplicacion = [this] { ++terminadas; };
    enlace.Cargar_Iconos_Eventos = [this] { sucesos.push_back("iconos"); };
  }
  void TearDown() override {
    Config().Fijar(cfg::NumEjecuciones, ejecuciones_);
    // The recorder set in SetUp holds a pointer to this fixture and writes into its log. It has to
    // be replaced before the fixture is destroyed, or a later log entry would use a dead object.
    Excepcion_Global().Servicios = Servicios_Log_Sistema();
    ModuloConBaseDatos::TearDown();
  }
  // The twelve data sets in the order in which they are opened. The network tables and the live
  // twins are not among them, so helpers built on this list say nothing about those.
  std::vector<TDataSet*> Permanentes() const {
    return {modulo->TblEventosImg, modulo->TblParam,  modulo->TblGruposUsuarios, modulo->TblHistorialGrupos,
            modulo->TblHistorial,  modulo->QryProyectos, modulo->TblTrabajos,    modulo->QryClientes,
            modulo->TblEquipos,    modulo->TblPaises, modulo->TblBlobs,          modulo->QryTareas};
  }
  // Every opening and closing of a permanent data set goes into `sucesos`.
  void Anotar() {
    // Takes the place of any BeforeOpen and BeforeClose handler already set, and must run before
    // the opening to be of use. The events fire before the action, so an attempt that then fails
    // is recorded too. The name is copied into each handler because the local string ends with its
    // loop turn.
    for (TDataSet* d : Permanentes()) {
      const std::string nombre = dynamic_cast<korvex::components::TComponent*>(d)->Name();
      d->BeforeOpen = [this, nombre](TDataSet&) { sucesos.push_back("+" + nombre); };
      d->BeforeClose = [this, nombre](TDataSet&) { sucesos.push_back("-" + nombre); };
    }
  }
  bool Alguna_Abierta() const {
    for (TDataSet* d : Permanentes()) {
      if (d->Active()) return true;
    }
    return false;
  }
  std::vector<std::string> Textos() const {
    std::vector<std::string> textos;
    for (const auto& a : avisos.avisos) textos.push_back(a.Mensaje.toStdString());
    return textos;
  }
  // Counts through a table object of its own, so the position or state of QryTareas has no
  // influence. It goes through the module's session and database names, and therefore reads the
  // server's table in the network tests.
  int Tareas() {
    TKORVEXTable tareas;
    tareas.SetSessionName("SesionBds");
    tareas.SetDatabaseName("DbBds");
    tareas.SetTableName("BdTareas");
    tareas.Open();
    return tareas.RecordCount();
  }

  std::vector<std::string> sucesos;
  int terminadas = 0;
  std::string log;

 private:
  int32_t ejecuciones_ = 0;
};

TEST_F(VidaModulo, OpensAndClosesThePermanentDataSetsInTheirOrder) {
  Anotar();
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes()) << testing::PrintToString(Textos());
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());
  // The local database has no network tables to open, so this stays false although the opening as
  // a whole succeeded.
  EXPECT_FALSE(modulo->Bds_Red_Abiertas());
  EXPECT_TRUE(modulo->Datos_Preparados());
  // The icons are loaded right after the event images open and before anything else does. The
  // tasks query comes last, once all the other permanent tables are open.
  EXPECT_EQ(sucesos, (std::vector<std::string>{"+TblEventosImg", "iconos", "+TblParam", "+TblGruposUsuarios",
                                               "+TblHistorialGrupos", "+TblHistorial", "+QryProyectos",
                                               "+TblTrabajos", "+QryClientes", "+TblEquipos", "+TblPaises",
                                               "+TblBlobs", "+QryTareas"}));
  // The live result was checked and is writable: nothing said.
  EXPECT_TRUE(avisos.avisos.empty()) << testing::PrintToString(Textos());
  EXPECT_FALSE(modulo->TblEquipos->Filtered());

  sucesos.clear();
  modulo->Cerrar_Bases_Datos_Permanentes();
  // Closing is not simply the opening reversed. The tasks query, opened last, closes first, but
  // TblEventosImg follows at once although it was the first to open.
  EXPECT_EQ(sucesos, (std::vector<std::string>{"-QryTareas", "-TblEventosImg", "-QryProyectos", "-TblHistorial",
                                               "-TblHistorialGrupos", "-TblTrabajos", "-QryClientes",
                                               "-TblEquipos", "-TblPaises", "-TblGruposUsuarios", "-TblParam",
                                               "-TblBlobs"}));
  EXPECT_FALSE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_FALSE(Alguna_Abierta());
  EXPECT_EQ(terminadas, 0);
}

TEST_F(VidaModulo, ClosingReportsAFailureAndClosesTheRest) {
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  // Throwing before the close keeps this table open. It is fourth in the closing order, so the
  // eight after it show whether the module goes on past a failure.
  modulo->TblHistorial->BeforeClose = [](TDataSet&) { throw std::runtime_error("cierre imposible"); };
  EXPECT_NO_THROW(modulo->Cerrar_Bases_Datos_Permanentes());
  EXPECT_TRUE(modulo->TblHistorial->Active());
  for (TDataSet* d : Permanentes()) {
    if (d != modulo->TblHistorial) {
      EXPECT_FALSE(d->Active());
    }
  }
  ASSERT_EQ(avisos.avisos.size(), 1u);
  // The notice starts with the name of the failing procedure, while the text of the exception is
  // looked for in the log.
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString().rfind("Cerrar_Bases_Datos_Permanentes", 0), 0u)
      << avisos.avisos[0].Mensaje.toStdString();
  EXPECT_NE(log.find("cierre imposible"), std::string::npos);
  // With the handler gone, a second call closes the table left behind. It also shows that closing
  // may be repeated when the other data sets are already closed.
  modulo->TblHistorial->BeforeClose = nullptr;
  modulo->Cerrar_Bases_Datos_Permanentes();
  EXPECT_FALSE(Alguna_Abierta());
}

TEST_F(VidaModulo, DemonstrationTasksOnAFirstRun) {
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes()) << testing::PrintToString(Textos());
  ASSERT_EQ(Tareas(), 9);
  // The query was opened during the same call and already shows the nine new tasks, without being
  // reopened by the test.
  EXPECT_EQ(modulo->QryTareas->RecordCount(), 9);
  TKORVEXTable q;
  q.SetSessionName("SesionBds");
  q.SetDatabaseName("DbBds");
  q.SetTableName("BdTareas");
  q.Open();
  // Date() has no time part, so every expected moment below is written as this day, plus or minus
  // whole days, plus a time.
  const double hoy = Date();
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(hoy, anio, mes, dia);
  const std::string prefijo = std::to_string(anio) + "/";

  // One row per demonstration task, in key order: row i describes the record whose IdRegistro is i
  // + 1. Inserting or moving a row also shifts the work-order number expected for it.
  struct Esperado {
    const char* Descripcion;
    int Estado, Equipo, Evento;
    const char* NotasOT;
  } esperados[] = {
      {"Reunión de seguimiento", 0, 2, 21, ""},
      {"Realizar un informe para la Dirección", 0, 2, 9, ""},
      {"Revisión rutinaria de la maquinaria", 0, 3, 12, "Seguir la hoja de mantenimiento de cada máquina."},
      {"Seguimiento de clientes potenciales", 1, 4, 25, "Anotar las necesidades del cliente."},
      {"Realizar un presupuesto", 0, 2, 6, "Detallar materiales, mano de obra y plazos de ejecución."},
      {"Preparar dos lámparas para el Sr. Domínguez", 0, 3, 12, ""},
      {"Comprar repuestos", 2, 3, 17, "Guardar los albaranes de compra."},
      {"Reparar la acera de la calle Rioja", 2, 2, 6, ""},
      {"Sustituir la iluminación en la fachada del edificio", 2, 3, 6, ""},
  };
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i + 1);
    // Fatal, because after a failed search the checks below would read whatever record the table
    // happens to stand on.
    ASSERT_TRUE(q.Locate("IdRegistro", {int64_t{i + 1}}));
    const Esperado& e = esperados[i];
    EXPECT_EQ(q.FieldByName("Descripcion").AsString(), e.Descripcion);
    EXPECT_EQ(q.FieldByName("Estado").AsInteger(), e.Estado);
    EXPECT_EQ(q.FieldByName("pEquipo").AsInteger(), e.Equipo);
    EXPECT_EQ(q.FieldByName("pEvento").AsInteger(), e.Evento);
    EXPECT_EQ(q.FieldByName("mNotasOT").AsString(), e.NotasOT);
    EXPECT_TRUE(q.FieldByName("fPrueba").AsBoolean());
    EXPECT_FALSE(q.FieldByName("fCopiada").AsBoolean());
    // Consecutive work-order numbers of the year.
    EXPECT_EQ(q.FieldByName("sNumOT").AsString(), prefijo + std::to_string(i + 1));
    // Stamped by the before-post rules.
    EXPECT_FALSE(q.FieldByName("FechaCreacion").IsNull());
    EXPECT_FALSE(q.FieldByName("MinTime").IsNull());
  }
  // Record 8 ends today at 12:30 through the planner span the rules spread.
  ASSERT_TRUE(q.Locate("IdRegistro", {int64_t{8}}));
  EXPECT_DOUBLE_EQ(q.FieldByName("FechaFin").AsDateTime(), hoy + EncodeTime(12, 30, 0, 0));
  // Dates count in days with the time as a fraction, so 9:00 is 0.375 and yesterday at that hour
  // is hoy - 1 + 0.375. The end above is today plus 12.5 / 24.
  EXPECT_DOUBLE_EQ(q.FieldByName("FechaIni").AsDateTime(), hoy - 1 + EncodeTime(9, 0, 0, 0));
  EXPECT_DOUBLE_EQ(q.FieldByName("HorasFacturadas").AsFloat(), 13.5);
  EXPECT_DOUBLE_EQ(q.FieldByName("ImporteFacturado").AsFloat(), 785);
  // A task not finished keeps no billing; the periodic one has its rule.
  ASSERT_TRUE(q.Locate("IdRegistro", {int64_t{3}}));
  EXPECT_EQ(q.FieldByName("Tipo").AsInteger(), 1);
  EXPECT_EQ(q.FieldByName("mRecurrencia").AsString(), "RRULE:FREQ=WEEKLY");
  EXPECT_DOUBLE_EQ(q.FieldByName("FechaEspIni").AsDateTime(), hoy + 1 + EncodeTime(8, 0, 0, 0));
  ASSERT_TRUE(q.Locate("IdRegistro", {int64_t{4}}));
  EXPECT_DOUBLE_EQ(q.FieldByName("FechaEspFin").AsDateTime(), hoy + 3 + EncodeTime(14, 0, 0, 0));
  EXPECT_EQ(q.FieldByName("PorcHecho").AsInteger(), 20);
  // Rereads the parameters row, so the check sees the last number as stored and not as it was when
  // the table was opened. Nine tasks numbered from 1 leave it at 9.
  modulo->TblParam->Refresh();
  EXPECT_EQ(modulo->TblParam->FieldByName("sUltNumOT").AsString(), prefijo + "9");

  // Once only.
  modulo->Cerrar_Bases_Datos_Permanentes();
  // The second opening meets the nine tasks of the first and adds none.
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  EXPECT_EQ(Tareas(), 9);
}

TEST_F(VidaModulo, DemonstrationTasksWithoutNumberingWhenItIsOff) {
  // The switch has to be stored before the permanent opening, because the demonstration tasks are
  // created and numbered during that call. The table is closed again so that the opening starts
  // from the usual state.
  modulo->TblParam->Open();
  modulo->TblParam->Edit();
  modulo->TblParam->FieldByName("fNumOTAuto").SetAsBoolean(false);
  modulo->TblParam->Post();
  modulo->TblParam->Close();
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  EXPECT_EQ(Tareas(), 9);
  TKORVEXQuery& q = *modulo->QryTareas;
  // The field must be null, not just empty text. The count of nine above makes sure the loop has
  // records to go through.
  for (q.First(); !q.Eof(); q.Next()) EXPECT_TRUE(q.FieldByName("sNumOT").IsNull());
}

TEST_F(VidaModulo, NoDemonstrationTasksOnceShownRunTwiceOrWithTasks) {
  bool vistas = true;
  // The link reads the variable by reference, so changing `vistas` later changes the answer
  // without setting the link again.
  modulo->EnlacePrincipal.Vistas_Preparadas = [&vistas] { return vistas; };
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  EXPECT_EQ(Tareas(), 0);
  modulo->Cerrar_Bases_Datos_Permanentes();

  vistas = false;
  // The views now count as not prepared and the table is still empty, so it is the counter of 3
  // that keeps the tasks from being made.
  Config().Fijar(cfg::NumEjecuciones, 3);
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  EXPECT_EQ(Tareas(), 0);
  // One task of the user's own.
  modulo->QryTareas->Append();
  modulo->QryTareas->FieldByName("Descripcion").SetAsString("Mía");
  modulo->QryTareas->FieldByName("Tipo").SetAsInteger(0);
  modulo->QryTareas->FieldByName("Estado").SetAsInteger(0);
  modulo->QryTareas->Post();
  modulo->Cerrar_Bases_Datos_Permanentes();

  // Lowers the counter again, with the user's task in place. The count staying at 1 shows that
  // nothing was added beside it.
  Config().Fijar(cfg::NumEjecuciones, 2);
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  EXPECT_EQ(Tareas(), 1);
}

// A table whose files are gone: the opening fails half-way, closes what it
// opened and offers the repair, warns the non-administrator, or ends.
TEST_F(VidaModulo, AFailedOpeningClosesEverythingAndOffersTheRepair) {
  // The files are moved aside rather than deleted, so that every case can put them back and the
  // next one starts from a whole database.
  const fs::path aparte = carpeta / "aparte";
  fs::create_directory(aparte);
  // Matches the name without its extension, so all files of the table go together whatever their
  // endings.
  auto romper = [&] {
    for (const auto& f : fs::directory_iterator(carpeta)) {
      if (f.path().stem() == "BdPaises") fs::rename(f.path(), aparte / f.path().filename());
    }
  };
  // Does nothing when the folder is empty. That allows the call at the end of each case even when
  // the repair link has already moved the files back.
  auto reparar = [&] {
    for (const auto& f : fs::directory_iterator(aparte)) fs::rename(f.path(), carpeta / f.path().filename());
  };
  // `habilitada` decides between question and plain warning, `respuesta` is the answer given to
  // the notice, and `final` is the exact end of its text. In the first case the answer is true but
  // has no effect, because a warning with only an accept button offers no repair.
  struct Caso {
    const char* nombre;
    bool habilitada;
    bool respuesta;
    bool abiertas;
    int terminadas;
    const char* final;
  } casos[] = {
      {"administrator warning", false, true, false, 1,
       "\r\rPara repararlas es necesario conectar con el servidor como Administrador."},
      {"repair declined", true, false, false, 1,
       "\r\r¿Desea ejecutar ahora la herramienta de reparación de bases de datos?"},
      {"repair and retry", true, true, true, 0,
       "\r\r¿Desea ejecutar ahora la herramienta de reparación de bases de datos?"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    romper();
    avisos.avisos.clear();
    avisos.respuesta = c.respuesta;
    terminadas = 0;
    // Stands for the program's "start finished" flag. It begins false, has to be true while the
    // repair runs, and must be false again afterwards, so the module sets it for the repair and
    // then restores it.
    bool arranque = false;
    std::vector<bool> arranqueAlReparar;
    auto& enlace = modulo->EnlacePrincipal;
    enlace.Reparacion_Habilitada = [&c] { return c.habilitada; };
    enlace.Arranque_Terminado = [&arranque] { return arranque; };
    enlace.Fijar_Arranque_Terminado = [&arranque](bool valor) { arranque = valor; };
    // Checks from inside the repair that every permanent data set is closed by then, since the
    // repair works on their files. Returning true makes the module try the opening again, which
    // now succeeds because the files are back.
    enlace.Ejecutar_Reparacion = [&] {
      arranqueAlReparar.push_back(arranque);
      EXPECT_FALSE(Alguna_Abierta());
      reparar();
      return true;
    };
    EXPECT_EQ(modulo->Abrir_Bases_Datos_Permanentes(), c.abiertas);
    EXPECT_EQ(modulo->Bds_Permanentes_Abiertas(), c.abiertas);
    if (!c.abiertas) {
      EXPECT_FALSE(Alguna_Abierta());
    }
    EXPECT_EQ(terminadas, c.terminadas);
    // Exactly one notice in each case: the successful retry after a repair adds none.
    ASSERT_EQ(avisos.avisos.size(), 1u);
    const std::string texto = avisos.avisos[0].Mensaje.toStdString();
    EXPECT_EQ(texto.rfind(kErrorAbrir, 0), 0u) << texto;
    EXPECT_NE(texto.find("BdPaises"), std::string::npos) << texto;
    // Compares only the end of the text. Together with the fixed start and the table name found in
    // between, this leaves the engine's own error wording free to change.
    EXPECT_EQ(texto.substr(texto.size() - std::string(c.final).size()), c.final);
    EXPECT_EQ(avisos.avisos[0].Botones, c.habilitada ? baSiNo : baAceptar);
    // Shows in one comparison how often the repair ran and with which flag: once with true when it
    // was accepted, not at all otherwise.
    EXPECT_EQ(arranqueAlReparar, c.abiertas ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_FALSE(arranque);
    // Closes before the files are touched again. In the failed cases everything is closed already
    // and the call has nothing left to do.
    modulo->Cerrar_Bases_Datos_Permanentes();
    reparar();
  }
}

TEST_F(VidaModulo, TheTasksQueryMustBeOpenAndWritable) {
  TKORVEXQuery q;
  q.SetName("QryPrueba");
  q.SetSessionName("SesionBds");
  q.SetDatabaseName("DbBds");
  // A live result is asked for, but a "select distinct" cannot be written back to the table's
  // rows, so the engine opens it read-only. The assertion after the opening confirms this before
  // the second check relies on it.
  q.RequestLive = true;
  q.SetSQL({"select distinct Descripcion from BdTareas", "order by Descripcion"});
  // The handler is called by hand, first on the closed query and then on the open one, to reach
  // both of its complaints. It is not attached to this query, so Open() itself adds no notice.
  modulo->QryTareasAfterOpen(q);
  q.Open();
  ASSERT_FALSE(q.IsLiveResult());
  modulo->QryTareasAfterOpen(q);
  EXPECT_EQ(Textos(), (std::vector<std::string>{
                          "La base de datos con el siguiente comando SQL debería estar abierta y no lo está:\r\r"
                          "Nombre del query: QryPrueba\rComando SQL[0]: select distinct Descripcion from BdTareas",
                          "La base de datos con el siguiente comando SQL debería permitir lectura/escritura y es de "
                          "sólo lectura:\r\rNombre del query: QryPrueba\rComando SQL[0]: select distinct Descripcion "
                          "from BdTareas"}));
}

TEST_F(VidaModulo, CompactionReopensTheDataSetsWhateverHappens) {
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  modulo->QryTareas->First();
  // Leaves a deleted record behind for the compaction to deal with. Eight of the nine
  // demonstration tasks must still be there afterwards.
  modulo->QryTareas->Delete();
  EXPECT_TRUE(modulo->Compactar_Base_Datos());
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_EQ(Tareas(), 8);
  EXPECT_TRUE(avisos.avisos.empty()) << testing::PrintToString(Textos());

  // A table another session holds cannot be optimised.
  TKORVEXSession otra;
  otra.SetSessionName("Otra");
  TKORVEXTable ocupada;
  ocupada.SetSessionName("Otra");
  // The other session reaches the table through the folder path and not through the module's
  // database name, yet both mean the same files, so the open table blocks the compaction.
  ocupada.SetDatabaseName(carpeta.string());
  ocupada.SetTableName("BdTareas");
  ocupada.Open();
  EXPECT_FALSE(modulo->Compactar_Base_Datos());
  // The return value tells whether the compaction worked, not whether the data sets are open: they
  // are reopened after a failure as well.
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString().rfind("Error al compactar el fichero \"BdTareas\"", 0), 0u)
      << avisos.avisos[0].Mensaje.toStdString();
  ocupada.Close();
}

TEST_F(VidaModulo, ServerOnlyOperationsInTheLocalEdition) {
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  // Without a server there is nobody to shut out, so the call succeeds, opens no users table and
  // leaves the permanent data sets alone. Callers can use the same pair of calls in both editions.
  EXPECT_TRUE(modulo->Abrir_Usuarios_Exclusivo());
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_FALSE(modulo->TblRedUsuarios->Active());
  modulo->Cerrar_Usuarios_Exclusivo();
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_TRUE(avisos.avisos.empty());

  modulo->Copiar_Tabla_Servidor("BdTareas", carpeta.string());
  EXPECT_EQ(Textos(), (std::vector<std::string>{"Para realizar esta operación debe estar conectado al servidor remoto."}));
}

TEST_F(VidaModulo, CreationConnectsTheConfiguredDataFolder) {
  const std::string anterior = Config().Leer(cfg::DirDatos);
  Config().Fijar(cfg::DirDatos, carpeta.string());
  // Values other than the initial ones are put in first; otherwise the checks for -1 and the empty
  // filter could pass without the creation resetting anything.
  modulo->IdRegistroASincronizar = 7;
  modulo->FiltroExternoTareas = "Estado = 0";
  modulo->FormModuloDatosCreate();
  EXPECT_TRUE(modulo->DbBds->Connected());
  EXPECT_EQ(modulo->DbBds->DirectoryName(), carpeta.string());
  EXPECT_TRUE(modulo->DbBds->KeepConnection());
  EXPECT_EQ(modulo->SesionBds->PrivateDir(), Directorio_DatosTemp());
  EXPECT_EQ(modulo->IdRegistroASincronizar, -1);
  EXPECT_EQ(modulo->FiltroExternoTareas, "");
  EXPECT_TRUE(modulo->Abrir_Bases_Datos_Permanentes());
  modulo->Cerrar_Bases_Datos_Permanentes();
  modulo->FormModuloDatosDestroy();
  EXPECT_FALSE(modulo->SesionBds->Active());
  // The data folder is part of the shared configuration and would otherwise keep pointing at this
  // test's folder.
  Config().Fijar(cfg::DirDatos, anterior);
}

#ifdef KORVEX_SERVER_PROGRAM

// The multi-user edition against the real server program, which serves the
// test's database as "TareasNrvMU" to "ana".
class VidaModuloRed : public VidaModulo {
 protected:
  VidaModuloRed() : VidaModulo("nrv_vidared", true) {}
  void SetUp() override {
    VidaModulo::SetUp();
    // The user's row: no administrator, team 2 only.
    {
      // The row is written directly into the files, before the server starts. The enclosing block
      // ends the life of the table object first, so it does not hold the table while the server is
      // serving it.
      TKORVEXTable usuarios;
      usuarios.SetDatabaseName(carpeta.string());
      usuarios.SetTableName("BdRedUsuarios");
      usuarios.Open();
      usuarios.Append();
      usuarios.FieldByName("sUsuario").SetAsString("ana");
      usuarios.FieldByName("pEquipo").SetAsInteger(2);
      usuarios.Post();
    }
    const fs::path programa = carpeta / "programa";
    fs::create_directories(programa);
    // The stream is a temporary, so the file is complete at the end of this line. It marks the
    // installation as multi-user, and the program path set next makes this folder count as the
    // program's own.
    std::ofstream(programa / "Instalacion.ini") << "[Instalacion]\nMultiusuario=1\n";
    Fijar_Ejecutable_Programa((programa / "TareasNRV").string());
    {
      korvex::TConfiguration configuracion(korvex::components::GetEngineComponent().Engine(),
                                           (carpeta / "dezeru.scf").string());
      configuracion.SetPassword(korvex::kDefaultConfigurationPassword);
      configuracion.LoadConfiguration();
      bool fallo = false;
      ASSERT_TRUE(configuracion.AddDatabase("TareasNrvMU", "", carpeta.string(), fallo));
      ASSERT_TRUE(configuracion.AddUser("ana", "clave", "", false, 10));
      // Joins a database and a user by name, so both have to be added first. Everything must be
      // saved before the server starts, because it reads this same file.
      ASSERT_TRUE(configuracion.AddDatabaseUser("TareasNrvMU", "ana", korvex::kAllDatabaseRights));
      configuracion.SaveConfiguration();
    }
    const fs::path ini = carpeta / "servidor.ini";
    // Port 0 lets the system choose free ports, so several runs do not collide. The port actually
    // taken is learned from WaitStarted, where 0 means the server did not start.
    std::ofstream(ini) << "[Server Parameters]\nServer Port=0\nAdministration Port=0\nConfiguration File="
                       << (carpeta / "dezeru.scf").string() << "\n";
    servidor = std::make_unique<testing_support::ProgramRun>(ini);
    puerto = servidor->WaitStarted();
    ASSERT_NE(puerto, 0) << testing_support::ProgramRun::Rest(servidor->errors);
    // The server's log is read as it comes: a server writing into a full
    // pipe stops.
    lector = std::thread([this] { testing_support::ProgramRun::Rest(servidor->output); });

    // The session is closed while its type, address and user change, and the database is given its
    // remote name before the session opens again.
    modulo->SesionBds->Close();
    Conectar(*modulo->SesionBds);
    modulo->DbBds->SetRemoteDatabase("TareasNrvMU");
    modulo->SesionBds->Open();
    ASSERT_TRUE(Sesion_Remota_Activa());
  }
  void TearDown() override {
    // The session closes while the server can still answer. Stopping the server then ends its
    // output, which lets the reading thread finish, and the thread is joined before the object it
    // reads from is released. The two conditions cover a SetUp that stopped at an assertion before
    // the server or the thread existed.
    modulo->SesionBds->Close();
    if (servidor) servidor->Stop(SIGKILL);
    if (lector.joinable()) lector.join();
    servidor.reset();
    Fijar_Ejecutable_Programa("");
    VidaModulo::TearDown();
  }
  // Sets the connection properties without opening the session. It is shared by the module's
  // session and the second session of a test, so both come to the server as the same user.
  void Conectar(TKORVEXSession& sesion) {
    sesion.SetSessionType(korvex::components::stRemote);
    sesion.SetRemoteAddress("127.0.0.1");
    sesion.SetRemotePort(puerto);
    sesion.SetRemoteUser("ana");
    sesion.SetRemotePassword("clave");
  }

  std::unique_ptr<testing_support::ProgramRun> servidor;
  std::thread lector;
  uint16_t puerto = 0;
};

TEST_F(VidaModuloRed, TheNetworkTablesOpenFirstAndTheTeamsAreTheUsers) {
  Anotar();
  // Anotar covers only the permanent data sets, so the two network tables get their recording
  // handlers here.
  for (TKORVEXTable* t : {modulo->TblRedConfig, modulo->TblRedUsuarios}) {
    const std::string nombre = t->TComponent::Name();
    t->BeforeOpen = [this, nombre](TDataSet&) { sucesos.push_back("+" + nombre); };
    t->BeforeClose = [this, nombre](TDataSet&) { sucesos.push_back("-" + nombre); };
  }
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes()) << testing::PrintToString(Textos());
  // The team condition reads the teams in between.
  ASSERT_GE(sucesos.size(), 3u);
  EXPECT_EQ(sucesos[0], "+TblRedConfig");
  EXPECT_EQ(sucesos[1], "+TblRedUsuarios");
  // Only presence is asked for after the first two entries, not a position, because the teams may
  // be opened in between to work out the condition.
  EXPECT_NE(std::find(sucesos.begin() + 2, sucesos.end(), "+TblEventosImg"), sucesos.end());
  EXPECT_TRUE(modulo->Bds_Red_Abiertas());
  EXPECT_TRUE(modulo->TblEquipos->Filtered());
  std::vector<int64_t> equipos;
  for (modulo->TblEquipos->First(); !modulo->TblEquipos->Eof(); modulo->TblEquipos->Next())
    equipos.push_back(modulo->TblEquipos->FieldByName("IdRegistro").AsInteger());
  // The user's row names team 2, so the filter leaves that single team of the four. In the local
  // edition the same table is not filtered.
  EXPECT_EQ(equipos, std::vector<int64_t>{2});
  EXPECT_EQ(Tareas(), 9);

  sucesos.clear();
  modulo->Cerrar_Bases_Datos_Permanentes();
  ASSERT_GE(sucesos.size(), 3u);
  // The network tables are the first to open and also the first to close, the users before the
  // configuration.
  EXPECT_EQ(sucesos[0], "-TblRedUsuarios");
  EXPECT_EQ(sucesos[1], "-TblRedConfig");
  EXPECT_EQ(sucesos[2], "-QryTareas");
  EXPECT_FALSE(modulo->Bds_Red_Abiertas());
  EXPECT_FALSE(Alguna_Abierta());
}

TEST_F(VidaModuloRed, TheUsersTableIsTakenOnlyWhenNoOneElseHasIt) {
  ASSERT_TRUE(modulo->Abrir_Bases_Datos_Permanentes()) << testing::PrintToString(Textos());
  avisos.avisos.clear();
  TKORVEXSession otra;
  otra.SetSessionName("Otra");
  Conectar(otra);
  TKORVEXTable ajena;
  ajena.SetSessionName("Otra");
  ajena.SetDatabaseName("TareasNrvMU");
  ajena.SetTableName("BdRedUsuarios");
  // A second session holding the table, even in shared mode and for the same user, is enough to
  // refuse exclusive use.
  ajena.Open();

  EXPECT_FALSE(modulo->Abrir_Usuarios_Exclusivo());
  EXPECT_EQ(Textos(), (std::vector<std::string>{
                          "No se han podido abrir de forma exclusiva los datos del servidor.\r\r"
                          "Para realizar esta operación debe asegurarse de que no haya otros usuarios conectados al "
                          "servidor remoto."}))
      << log;
  // After the refusal the users table is open again in shared mode, but the permanent data sets
  // stay closed. Cerrar_Usuarios_Exclusivo must therefore be called after a failed attempt too,
  // since it is what reopens them.
  EXPECT_TRUE(modulo->TblRedUsuarios->Active());
  EXPECT_FALSE(modulo->TblRedUsuarios->Exclusive());
  EXPECT_FALSE(modulo->Bds_Permanentes_Abiertas());
  modulo->Cerrar_Usuarios_Exclusivo();
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());

  ajena.Close();
  otra.Close();
  avisos.avisos.clear();
  EXPECT_TRUE(modulo->Abrir_Usuarios_Exclusivo());
  // Now the table is held exclusively, and the permanent data sets are again closed for as long as
  // that lasts. The closing call below returns the table to shared use and reopens the rest.
  EXPECT_TRUE(modulo->TblRedUsuarios->Exclusive());
  EXPECT_TRUE(modulo->TblRedUsuarios->Active());
  EXPECT_FALSE(modulo->Bds_Permanentes_Abiertas());
  modulo->Cerrar_Usuarios_Exclusivo();
  EXPECT_FALSE(modulo->TblRedUsuarios->Exclusive());
  EXPECT_TRUE(modulo->Bds_Red_Abiertas());
  EXPECT_TRUE(modulo->Bds_Permanentes_Abiertas());
  EXPECT_TRUE(avisos.avisos.empty()) << testing::PrintToString(Textos());
}

TEST_F(VidaModuloRed, AServerTableIsCopiedIntoANewLocalTable) {
  const fs::path destino = carpeta / "copia";
  modulo->Copiar_Tabla_Servidor("BdEquipos", destino.string());
  fs::create_directory(destino);
  // Written in lower case on purpose: the copy of "BdProyectos" has to notice it in spite of the
  // case, also on a file system that tells the two names apart. The notice quotes the name found
  // on disk.
  std::ofstream(destino / "bdproyectos.DAT") << "ocupado";
  modulo->Copiar_Tabla_Servidor("BdProyectos", destino.string());
  EXPECT_EQ(Textos(), (std::vector<std::string>{"No existe el siguiente directorio:\r\r" + destino.string(),
                                                "El fichero siguiente ya existe:\r\r" +
                                                    (destino / "bdproyectos.DAT").string()}));
  // "ocupado" is seven bytes long, so this size shows that the existing file was not overwritten.
  EXPECT_EQ(fs::file_size(destino / "bdproyectos.DAT"), 7u);

  avisos.avisos.clear();
  modulo->Copiar_Tabla_Servidor("BdEquipos", destino.string());
  EXPECT_TRUE(avisos.avisos.empty()) << testing::PrintToString(Textos());
  TKORVEXTable copia;
  copia.SetDatabaseName(destino.string());
  copia.SetTableName("BdEquipos");
  copia.Open();
  ASSERT_EQ(copia.RecordCount(), 4);
  copia.Last();
  EXPECT_EQ(copia.FieldByName("IdRegistro").AsInteger(), 4);
  EXPECT_EQ(copia.FieldByName("sNombre").AsString(), "Comercial");
  EXPECT_TRUE(copia.FieldByName("fPrueba").AsBoolean());
  copia.IndexDefs().Update();
  // The definitions are read back from the copied table, so equal counts show that the indexes
  // were created along with the records.
  EXPECT_EQ(copia.IndexDefs().Count(), static_cast<int>(Buscar_Tabla_Esquema("BdEquipos")->Indices.size()));
}

#endif  // KORVEX_SERVER_PROGRAM

}  // namespace
}  // namespace nrv
