// UtilKorvex over real engine tables in a temporary folder: the state
// record's restore order, refresh and replication of twin queries, cloning,
// the SQL-text helpers as tables of cases, counts, the text export read
// back by the engine's own import, and the bulk operations.
#include "data/util_korvex.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/memory_dataset.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using namespace korvex::components;
using namespace platform::dataset;

// Reading in binary keeps the \r\n line ends and single-byte accents exactly as the export wrote
// them. A file that cannot be opened gives an empty string, so a missing export shows up as a
// failed comparison.
std::string Leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// SetUp gives each test a fresh folder, the database "Prueba" over it and BdTareas with four
// records. Tables and queries find the data through that database name, so they must be given it
// before they open. Notices go to avisos, where a test can compare their texts.
class UtilKorvex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs that overlap in time out of each other's folder.
    carpeta = fs::temp_directory_path() / ("util_korvex_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    base = new TKORVEXDatabase(&GetDefaultSession());
    base->SetDatabaseName("Prueba");
    base->SetDirectoryName(carpeta.string());
    base->SetKeepConnection(false);
    Crear_Tabla("BdTareas");
    // The tests rely on these values: Id and Nombre sort the same way, fPrueba is True for 2 and
    // 4, and Fecha and Notas stay null.
    Ejecutar("INSERT INTO BdTareas (Id, Nombre, Importe, fPrueba) VALUES (1, 'Ana', 10, False);"
             "INSERT INTO BdTareas (Id, Nombre, Importe, fPrueba) VALUES (2, 'Berta', 20, True);"
             "INSERT INTO BdTareas (Id, Nombre, Importe, fPrueba) VALUES (3, 'Carlos', 30, False);"
             "INSERT INTO BdTareas (Id, Nombre, Importe, fPrueba) VALUES (4, 'Dora', 40, True)");
    // The service receives the address of a fixture member, so TearDown has to unhook it before
    // the fixture is destroyed.
    Fijar_Servicio_Avisos(&avisos);
    Excepcion_Global().Log = false;
  }
  void TearDown() override {
    // The order matters: the recorder is unhooked while it still exists, and the engine's
    // components are shut down before the folder that holds their files is deleted.
    Fijar_Servicio_Avisos(nullptr);
    Excepcion_Global().Log = true;
    ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  // With conPrueba false the table lacks fPrueba, which gives the bulk deletion a table its
  // condition cannot apply to.
  void Crear_Tabla(const std::string& nombre, bool conPrueba = true) {
    TKORVEXTable tabla;
    tabla.SetDatabaseName("Prueba");
    tabla.SetTableName(nombre);
    tabla.FieldDefs().Add("Id", ftInteger);
    tabla.FieldDefs().Add("Nombre", ftString, 30);
    tabla.FieldDefs().Add("Importe", ftFloat);
    tabla.FieldDefs().Add("Fecha", ftDate);
    if (conPrueba) tabla.FieldDefs().Add("fPrueba", ftBoolean);
    tabla.FieldDefs().Add("Notas", ftMemo);
    // The primary index has no name, so the name PorNombre tells the tests that a saved or cloned
    // index really came across.
    tabla.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
    tabla.IndexDefs().Add("PorNombre", "Nombre", 0);
    tabla.CreateTable({});
  }
  // The statements run in a query of their own, so data sets a test already holds open do not take
  // part in the change. One text may hold several statements separated by semicolons.
  void Ejecutar(const std::string& sql) {
    TKORVEXQuery q;
    q.SetDatabaseName("Prueba");
    q.SetSQLText(sql);
    q.ExecSQL();
  }
  // The Id of every record the data set shows, in order, from the first.
  static std::string Ids(TDataSet& d) {
    // The numbers are joined without a separator, so records 1, 3 give "13". This reads clearly
    // for one-digit keys only. The loop leaves the data set at its end.
    std::string ids;
    d.First();
    for (; !d.Eof(); d.Next()) ids += std::to_string(d.FieldByName("Id").AsInteger());
    return ids;
  }
  std::vector<std::string> Textos_Avisos() const {
    std::vector<std::string> textos;
    for (const tAviso& a : avisos.avisos) textos.push_back(a.Mensaje.toStdString());
    return textos;
  }
  // Leaves the query closed, so the caller can still set RequestLive, fields or handlers before
  // opening it.
  void Preparar(TKORVEXQuery& q, const std::string& sql) {
    q.SetDatabaseName("Prueba");
    q.SetSQLText(sql);
  }

  fs::path carpeta;
  TKORVEXDatabase* base = nullptr;  // the session owns it
  prueba::tAvisosGrabados avisos;
};

// ---- State record

TEST_F(UtilKorvex, RestoringAQueryGivesBackItsTextRecordAndHandlersInOrder) {
  TKORVEXQuery q;
  Preparar(q, "select * from BdTareas order by Id");
  q.Open();
  // Record 3 is neither the first nor the last, so being back on it later cannot come from
  // reopening alone.
  q.Locate("Id", {int64_t{3}});
  std::vector<std::string> sucesos;
  // The handlers are attached after opening and locating, so sucesos holds just what the restoring
  // sets off.
  q.AfterOpen = [&](TDataSet&) { sucesos.push_back("open"); };
  q.AfterScroll = [&](TDataSet& d) { sucesos.push_back("scroll " + d.FieldByName("Id").AsString()); };
  trParamBd param;
  Guardar_Param_Bd(&q, param);
  EXPECT_EQ(param.DataSetGuardado, &q);
  EXPECT_TRUE(param.Activo);
  ASSERT_TRUE(param.Sql);

  // The caller's work: other text, no handlers, controls disabled once.
  q.AfterOpen = nullptr;
  q.AfterScroll = nullptr;
  // Disabled after the state was saved, when controls were enabled. Restoring must therefore end
  // with them enabled.
  q.DisableControls();
  // No record has an Id above 100, so this result is empty and the position cannot survive by
  // accident.
  q.SetSQLText("select * from BdTareas where Id > 100");
  q.Open();
  q.SetFilter("Id = 1");

  // Another data set's record changes nothing.
  TKORVEXQuery otra;
  // The record remembers which data set it was taken from. Handed another one, it must do nothing
  // and stay usable for its owner.
  Restaurar_Param_Bd(&otra, param);
  EXPECT_EQ(q.SQL().size(), 1u);
  EXPECT_EQ(param.DataSetGuardado, &q);

  // The steps depend on each other: text first, then reopening, then the search for record 3, and
  // the scroll handler last. With that handler attached before reopening, sucesos would also hold
  // scrolls from the opening and the search.
  Restaurar_Param_Bd(&q, param);
  EXPECT_EQ(q.SQLText(), "select * from BdTareas order by Id");
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.Filter(), "");
  EXPECT_EQ(q.FieldByName("Id").AsInteger(), 3);
  EXPECT_FALSE(q.ControlsDisabled());
  // The after-open handler ran on reopening; the scroll handler once, last.
  EXPECT_EQ(sucesos, (std::vector<std::string>{"open", "scroll 3"}));
  // Applied once: the record saves nothing any more.
  EXPECT_EQ(param.DataSetGuardado, nullptr);
  EXPECT_FALSE(param.Sql);
  EXPECT_TRUE(param.Marca.empty());
  sucesos.clear();
  // The first restoring emptied the record, so a second call finds no owner in it and must neither
  // reopen the query nor run a handler.
  Restaurar_Param_Bd(&q, param);
  EXPECT_TRUE(sucesos.empty());

  // Saved closed: the replaced text comes back and is not run.
  q.Close();
  // Now the query is closed when saved. Restoring has to close what the caller opened in between,
  // and with no reopening the returned handlers have nothing to report.
  Guardar_Param_Bd(&q, param);
  q.AfterOpen = nullptr;
  q.AfterScroll = nullptr;
  q.SetSQLText("select * from BdTareas where Id = 2");
  q.Open();
  Restaurar_Param_Bd(&q, param);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.SQLText(), "select * from BdTareas order by Id");
  EXPECT_EQ(sucesos, std::vector<std::string>{});
}

// For a table the record carries index, filter, position and the state of the controls.
TEST_F(UtilKorvex, RestoringATableKeepsControlsTheCallerFoundDisabled) {
  TKORVEXTable t;
  t.SetDatabaseName("Prueba");
  t.SetTableName("BdTareas");
  t.SetIndexName("PorNombre");
  t.Open();
  t.Locate("Id", {int64_t{2}});
  // Disabling nests. Restoring must leave exactly this one level, since the single EnableControls
  // further down is expected to undo it.
  t.DisableControls();
  trParamBd param;
  Guardar_Param_Bd(&t, param);
  EXPECT_TRUE(param.ControlesDesactivados);
  EXPECT_EQ(param.Indice, "PorNombre");
  t.SetIndexName("");
  // The filter shows records 3 and 4 (30 and 40) and hides record 2 (20). Getting back to 2
  // therefore needs the filter removed before the search.
  t.SetFilter("Importe > 25");
  t.SetFiltered(true);
  t.Last();
  Restaurar_Param_Bd(&t, param);
  EXPECT_TRUE(t.ControlsDisabled());  // disabled when saved: still so
  t.EnableControls();
  EXPECT_FALSE(t.ControlsDisabled());
  EXPECT_EQ(t.IndexName(), "PorNombre");
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.FieldByName("Id").AsInteger(), 2);

  // The saved record deleted meanwhile: open where reopening puts it.
  Guardar_Param_Bd(&t, param);
  // The record was saved with the table open, so restoring has to reopen it, and then finds its
  // key gone.
  t.Close();
  Ejecutar("DELETE FROM BdTareas WHERE Id = 2");
  int scrolls = 0;
  // Placed straight in the saved record, the handler is unknown to the table until restoring hands
  // it over. The count of one shows it runs even when the position cannot be found.
  param.AfterScrollGuardado = [&](TDataSet&) { ++scrolls; };
  EXPECT_NO_THROW(Restaurar_Param_Bd(&t, param));
  EXPECT_TRUE(t.Active());
  EXPECT_FALSE(t.IsEmpty());
  // Which record is shown is left open; it just cannot be the deleted one.
  EXPECT_NE(t.FieldByName("Nombre").AsString(), "Berta");
  EXPECT_EQ(scrolls, 1);
}

// The exception reaches the caller, yet the cleaning up still takes place, so a failed restoring
// does not leave a frozen table without its handlers.
TEST_F(UtilKorvex, AFailedReopeningStillEnablesControlsAndGivesHandlersBack) {
  TKORVEXTable t;
  t.SetDatabaseName("Prueba");
  t.SetTableName("BdTareas");
  t.Open();
  int scrolls = 0;
  t.AfterScroll = [&](TDataSet&) { ++scrolls; };
  trParamBd param;
  Guardar_Param_Bd(&t, param);
  t.AfterScroll = nullptr;
  t.Close();
  // The saved state does not bring the table name back, so reopening looks for a table that does
  // not exist and throws.
  t.SetTableName("NoExiste");
  t.DisableControls();
  EXPECT_ANY_THROW(Restaurar_Param_Bd(&t, param));
  EXPECT_FALSE(t.ControlsDisabled());
  EXPECT_TRUE(t.AfterScroll);
  EXPECT_EQ(scrolls, 0);  // nothing shown, nothing scrolled
}

// ---- SQL texts

TEST(UtilKorvexSql, LinesOfAQueryText) {
  // The line numbers count from 0, and -1 means there is no such line. condicion is the where line
  // without its keyword.
  struct Caso {
    std::vector<std::string> sql;
    int where;
    int orderBy;
    std::string condicion;
  };
  // A keyword counts when it starts a line after blanks or a tab, in either case. "wherever",
  // "order  by" with two blanks and a where in mid-line do not. The indentation stays: "  WHERE Id
  // > 3" gives "  Id > 3". In the fourth case the where inside the quoted text is kept.
  const Caso casos[] = {
      {{"select * from BdTareas", "  WHERE Id > 3", "Order By Id"}, 1, 2, "  Id > 3"},
      {{"select *", "from BdTareas", "wherever", "order  by Id"}, -1, -1, ""},
      {{"select * from BdTareas where Id = 1"}, -1, -1, ""},
      {{"select *", "\twhere Nombre = 'where '", "ORDER BY Nombre"}, 1, 2, "\tNombre = 'where '"},
      {{}, -1, -1, ""},
  };
  for (const Caso& c : casos) {
    TKORVEXQuery q;
    q.SetSQL(c.sql);
    EXPECT_EQ(Linea_Where_Query(q), c.where) << q.SQLText();
    EXPECT_EQ(Linea_Order_By_Query(q), c.orderBy) << q.SQLText();
    EXPECT_EQ(Condicion_Where_Query(q), c.condicion) << q.SQLText();
  }
}

// The filter is both input and output. A blank condition leaves it alone, and an empty filter
// takes the condition as it is, blanks included.
TEST(UtilKorvexSql, ConditionsChainOnAFilter) {
  struct Caso {
    std::string filtro;
    std::string condicion;
    std::string resultado;
  };
  // Both sides get parentheses when joined, but a filter that is already a chain of "and" is
  // extended without a new pair. "(a) or (b)" must be wrapped: "and" binds tighter than "or", so
  // adding (c) bare would restrict (b) alone. Parentheses inside a quoted value, as in ')(', do
  // not count towards the structure.
  const Caso casos[] = {
      {"", "a", "a"},
      {"", " b ", " b "},
      {"a", "   ", "a"},
      {"a", "b", "(a) and (b)"},
      {"(a) and (b)", "c", "(a) and (b) and (c)"},
      {"(a)", "b", "(a) and (b)"},
      // Anything but a chain of "and" keeps its parentheses.
      {"(a) or (b)", "c", "((a) or (b)) and (c)"},
      {"(a) and not (b)", "c", "((a) and not (b)) and (c)"},
      {"(Nombre = ')(') and (b)", "c", "(Nombre = ')(') and (b) and (c)"},
      {"(a) AND (b)", "c", "(a) AND (b) and (c)"},
  };
  for (const Caso& c : casos) {
    // The function changes its second argument in place, so it works on a copy and the case stays
    // intact for the failure message.
    std::string filtro = c.filtro;
    Anadir_Condicion_Filtro(c.condicion, filtro);
    EXPECT_EQ(filtro, c.resultado) << c.filtro << " + " << c.condicion;
  }
}

TEST(UtilKorvexSql, NamesAndDates) {
  // The module owns the queries created with it and frees them, so the tests do not delete them.
  TComponent modulo;
  auto* tareas = new TKORVEXQuery(&modulo);
  tareas->SetName("QryTareas");
  tareas->SetSQL({"select * from BdTareas", "where Id > 3"});
  EXPECT_EQ(Nombre_Tabla_Bd(*tareas), "BdTareas");
  // The name after "from" comes back in lower case with its quotes kept, whereas Nombre_Tabla_Bd
  // preserves the capitals. A text without "from" gives an empty name.
  EXPECT_EQ(Tabla_From_Query(*tareas), "bdtareas");
  auto* estadisticas = new TKORVEXQuery(&modulo);
  estadisticas->SetName("QryEstadisticas");
  estadisticas->SetSQL({"select * FROM \"\\memory\\BdEstadisticas\" where x"});
  EXPECT_EQ(Nombre_Tabla_Bd(*estadisticas), "\"\\memory\\BdEstadisticas\"");
  EXPECT_EQ(Tabla_From_Query(*estadisticas), "\"\\memory\\bdestadisticas\"");
  estadisticas->SetSQL({"select 1"});
  EXPECT_EQ(Tabla_From_Query(*estadisticas), "");

  TKORVEXTable tabla;
  // The file extension is not part of the name and is dropped.
  tabla.SetTableName("BdTareas.DAT");
  EXPECT_EQ(Nombre_Tabla_Bd(tabla), "BdTareas");
  // A table of the Memory database gets the quoted path form, the same one the query above uses in
  // its text.
  tabla.SetDatabaseName("Memory");
  tabla.SetTableName("BdEventos");
  EXPECT_EQ(Nombre_Tabla_Bd(tabla), "\"\\memory\\BdEventos\"");

  EXPECT_EQ(Fecha_Sql(0), "1899-12-30");
  // The fraction is the time of day and is cut off, not rounded: .75 does not move the result to
  // the next day.
  EXPECT_EQ(Fecha_Sql(46372.75), "2026-12-16");
  // One day less would be the leap day of a century year divisible by 400, so this catches a wrong
  // leap year rule.
  EXPECT_EQ(Fecha_Sql(36586), "2000-03-01");
}

TEST(UtilKorvexSql, FieldTypeNames) {
  TMemoryDataSet d;
  // Several types share one name. The last entries show that a type without a name of its own
  // falls back to "Desconocido" and does not raise an error.
  const std::pair<TFieldType, const char*> casos[] = {
      {ftString, "Cadena de texto"}, {ftWideString, "Cadena de texto"}, {ftSmallint, "Entero"},
      {ftInteger, "Entero"},         {ftWord, "Entero"},                {ftLargeint, "Entero"},
      {ftBoolean, "Booleano"},       {ftFloat, "Real"},                 {ftCurrency, "Moneda"},
      {ftDate, "Fecha"},             {ftTime, "Hora"},                  {ftDateTime, "Fecha y hora"},
      {ftBytes, "Byte"},             {ftVarBytes, "Byte"},              {ftAutoInc, "Autoincremental"},
      {ftBlob, "Binario"},           {ftTypedBinary, "Binario"},        {ftMemo, "Memo"},
      {ftFmtMemo, "Memo"},           {ftGraphic, "Gráfico"},            {ftFixedChar, "Desconocido"},
      {ftBCD, "Desconocido"},
  };
  for (const auto& [tipo, texto] : casos) {
    // FieldCount is read before the field is added, which numbers the names Campo0, Campo1 and so
    // on without repeats.
    TField& campo = d.AddFieldOfType("Campo" + std::to_string(d.FieldCount()), tipo, 10);
    EXPECT_EQ(Nombre_Tipo_Campo(campo), texto) << tipo;
  }
}

// ---- Refresh and replication

TEST_F(UtilKorvex, RefreshingAQueryKeepsItsRecordAndScrollsOnce) {
  // The first pass uses a result set, the second a live query. The table keeps its inserts between
  // passes, so the expected counts are 4 + 1 = 5 and then 4 + 2 = 6.
  for (const bool vivo : {false, true}) {
    TKORVEXQuery q;
    Preparar(q, "select * from BdTareas order by Id");
    q.RequestLive = vivo;
    q.Open();
    ASSERT_EQ(q.IsLiveResult(), vivo);
    q.Locate("Id", {int64_t{2}});
    int scrolls = 0;
    q.AfterScroll = [&](TDataSet&) { ++scrolls; };
    Ejecutar("INSERT INTO BdTareas (Id, Nombre) VALUES (" + std::string(vivo ? "6" : "5") + ", 'Nuevo')");
    Refrescar_Bd(q, "Id");
    EXPECT_EQ(q.FieldByName("Id").AsInteger(), 2) << vivo;
    EXPECT_EQ(q.RecordCount(), vivo ? 6 : 5);
    // For the live query the number of scrolls is left open.
    if (!vivo) {
      EXPECT_EQ(scrolls, 1);
    }
    // Given a key value, the refresh goes to that record and not back to the current one, here
    // from 2 to 4.
    Refrescar_Query(q, "Id", 4, false);
    EXPECT_EQ(q.FieldByName("Id").AsInteger(), 4);
    EXPECT_FALSE(q.ControlsDisabled());
  }

  // A failing reopening gives controls and handler back and propagates.
  TKORVEXQuery q;
  Preparar(q, "select * from BdTareas order by Id");
  q.Open();
  int scrolls = 0;
  q.AfterScroll = [&](TDataSet&) { ++scrolls; };
  // Set after the first Open, so it is the reopening inside the refresh that fails.
  q.BeforeOpen = [](TDataSet&) { throw EDatabaseError("no abre"); };
  EXPECT_ANY_THROW(Refrescar_Query(q, "Id", -1, true));
  EXPECT_FALSE(q.ControlsDisabled());
  ASSERT_TRUE(q.AfterScroll);
  EXPECT_EQ(scrolls, 0);
}

// lista is a result set that does not follow the table, and vivo is its live twin. Changes are
// made in vivo and then carried over to lista by key. The key found in vivo means update or
// insert; the key missing there means delete.
TEST_F(UtilKorvex, ATwinsPostsAndDeletesReachItsBrowseQuery) {
  TComponent modulo;
  auto* lista = new TKORVEXQuery(&modulo);
  lista->SetName("QryTareas");
  Preparar(*lista, "select * from BdTareas order by Id");
  auto* vivo = new TKORVEXQuery(&modulo);
  vivo->SetName("QryTareasVivo");
  // vivo has just a name at this point. This call finds its original through that name and gives
  // it the text and settings it needs to open.
  Preparar_Queries_Vivo(modulo);
  ASSERT_EQ(Buscar_Query_Vivo(*lista), vivo);
  ASSERT_EQ(Buscar_Query_Original(*vivo), lista);
  lista->Open();
  vivo->Open();
  ASSERT_FALSE(lista->IsLiveResult());
  ASSERT_TRUE(vivo->IsLiveResult());
  // Replication moves the browse query without its scroll handler.
  int scrolls = 0;
  lista->AfterScroll = [&](TDataSet&) { ++scrolls; };
  // Runs one replication and checks that the scroll handler stayed silent during it and is
  // attached again afterwards.
  const auto replicar = [&](int64_t clave) {
    scrolls = 0;
    Replicar_Registro_Queries_Similares(*vivo, *lista, "Id", clave);
    EXPECT_EQ(scrolls, 0) << clave;
    EXPECT_TRUE(lista->AfterScroll);
  };

  // An edit.
  vivo->Locate("Id", {int64_t{3}});
  vivo->Edit();
  vivo->FieldByName("Nombre").SetAsString("Carlota");
  vivo->Post();
  replicar(3);
  ASSERT_TRUE(lista->Locate("Id", {int64_t{3}}));
  EXPECT_EQ(lista->FieldByName("Nombre").AsString(), "Carlota");

  // A new record.
  vivo->Append();
  // Key 9 is not yet in lista, so replication has to add a record there instead of changing one.
  vivo->FieldByName("Id").SetAsInteger(9);
  vivo->FieldByName("Nombre").SetAsString("Nueve");
  vivo->FieldByName("Importe").SetAsFloat(9.5);
  vivo->Post();
  replicar(9);
  ASSERT_TRUE(lista->Locate("Id", {int64_t{9}}));
  EXPECT_EQ(lista->FieldByName("Nombre").AsString(), "Nueve");
  EXPECT_EQ(lista->FieldByName("Importe").AsFloat(), 9.5);

  // A deletion, then one the browse query never had.
  vivo->Locate("Id", {int64_t{1}});
  vivo->Delete();
  // Record 1 is gone from vivo but still in lista, so replication takes it for a deletion and
  // removes it without a notice.
  replicar(1);
  EXPECT_FALSE(lista->Locate("Id", {int64_t{1}}));
  EXPECT_TRUE(avisos.avisos.empty());
  // Key 77 is in neither query. Missing in vivo it counts as a deletion, and missing in lista
  // there is nothing to delete, hence the notice.
  replicar(77);
  EXPECT_EQ(Textos_Avisos(),
            std::vector<std::string>{"Error Replicar_Registro_Queries_Similares: QryOut.Id no encontrado para borrarlo"});

  // A live browse query is refreshed and hears of the post.
  auto* otra = new TKORVEXQuery(&modulo);
  Preparar(*otra, "select * from BdTareas order by Id");
  otra->RequestLive = true;
  otra->Open();
  int posts = 0;
  otra->AfterPost = [&](TDataSet&) { ++posts; };
  Ejecutar("INSERT INTO BdTareas (Id, Nombre) VALUES (12, 'Doce')");
  // Record 12 came in through another query. vivo is refreshed first so that the key is found
  // there and not taken for a deletion.
  vivo->Refresh();
  Replicar_Registro_Queries_Similares(*vivo, *otra, "Id", 12);
  EXPECT_EQ(otra->FieldByName("Id").AsInteger(), 12);
  EXPECT_EQ(posts, 1);
}

// ---- Cloning

TEST_F(UtilKorvex, ClonesTakeFieldsTextsAndHandlers) {
  TComponent modulo;
  auto* lista = new TKORVEXQuery(&modulo);
  lista->SetName("QryTareas");
  Preparar(*lista, "select Id, Nombre, Fecha from BdTareas order by Id");
  lista->AddFieldOfType("Id", ftInteger, 0);
  TField& nombre = lista->AddFieldOfType("Nombre", ftString, 30);
  nombre.SetDisplayLabel("Tarea");
  // The handler alters the displayed text and not the stored value, so a clone that carries it
  // shows "<Berta>".
  nombre.OnGetText = [](TField& f, std::string& texto, bool) { texto = "<" + f.AsString() + ">"; };
  auto& fecha = dynamic_cast<TDateTimeField&>(lista->AddFieldOfType("Fecha", ftDate, 0));
  fecha.SetDisplayFormat("dd-mm-yyyy");
  fecha.SetVisible(false);
  int antes = 0;
  // The clone shares the handler and with it this counter, so a post in vivo is counted here.
  lista->BeforePost = [&](TDataSet&) { ++antes; };
  auto* vivo = new TKORVEXQuery(&modulo);
  // The capitals show that pairing a name with its original ignores case.
  vivo->SetName("QRYTAREASVIVO");
  auto* sinOriginal = new TKORVEXQuery(&modulo);
  // This name and the next end in the suffix, but no query is named by the rest. Such queries must
  // be passed over and stay without fields.
  sinOriginal->SetName("QryNadaVivo");
  auto* corto = new TKORVEXQuery(&modulo);
  corto->SetName("XVivo");
  Preparar_Queries_Vivo(modulo);

  EXPECT_EQ(vivo->SQL(), lista->SQL());
  EXPECT_TRUE(vivo->RequestLive);
  EXPECT_EQ(vivo->DatabaseName(), "Prueba");
  ASSERT_EQ(vivo->FieldCount(), 3);
  EXPECT_EQ(vivo->Field(1).DisplayName(), "Tarea");
  EXPECT_FALSE(vivo->Field(2).Visible());
  EXPECT_EQ(dynamic_cast<TDateTimeField&>(vivo->Field(2)).DisplayFormat(), "");  // not for queries
  EXPECT_EQ(sinOriginal->FieldCount(), 0);
  EXPECT_EQ(corto->FieldCount(), 0);
  vivo->Open();
  vivo->Locate("Id", {int64_t{2}});
  EXPECT_EQ(vivo->FieldByName("Nombre").DisplayText(), "<Berta>");
  // Posting without a change is enough to run the cloned BeforePost.
  vivo->Edit();
  vivo->Post();
  EXPECT_EQ(antes, 1);

  TKORVEXTable origen;
  origen.SetDatabaseName("Prueba");
  origen.SetTableName("BdTareas");
  origen.SetIndexName("PorNombre");
  origen.AddFieldOfType("Id", ftInteger, 0);
  dynamic_cast<TDateTimeField&>(origen.AddFieldOfType("Fecha", ftDate, 0)).SetDisplayFormat("yyyy");
  TKORVEXTable destino;
  // The clone replaces the fields already in the target: the count afterwards is 2, not 3.
  destino.AddFieldOfType("Sobra", ftInteger, 0);
  Clonar_Tabla(origen, destino);
  EXPECT_EQ(destino.TableName(), "BdTareas");
  EXPECT_EQ(destino.IndexName(), "PorNombre");
  ASSERT_EQ(destino.FieldCount(), 2);
  EXPECT_EQ(dynamic_cast<TDateTimeField&>(destino.Field(1)).DisplayFormat(), "yyyy");
  destino.Open();
  EXPECT_EQ(Ids(destino), "1234");  // by name: Ana, Berta, Carlos, Dora
}

// ---- Counts

TEST_F(UtilKorvex, PhysicalCountsIgnoreFiltersAndTellWhatTheyCannotCount) {
  TKORVEXTable t;
  t.SetDatabaseName("Prueba");
  t.SetTableName("BdTareas");
  t.Open();
  // This filter shows one record, yet the count must give all 4 of the table.
  t.SetFilter("Id = 1");
  t.SetFiltered(true);
  EXPECT_EQ(Num_Registros_Fisicos_Bd(t), 4);
  TKORVEXQuery q;
  q.SetName("QryTareas");
  Preparar(q, "select * from BdTareas where Id = 2");
  // The query has not been opened. The count is taken from the table named in its text, so its
  // where clause has no effect.
  EXPECT_EQ(Num_Registros_Fisicos_Bd(q), 4);
  Preparar(q, "select 1 as Uno");
  // Without a table name the answer is -1 and a notice that names the component, to tell it apart
  // from an empty table.
  EXPECT_EQ(Num_Registros_Fisicos_Bd(q), -1);
  EXPECT_EQ(Textos_Avisos(),
            std::vector<std::string>{"UtilKorvex.Num_Registros_Fisicos_Bd no encontramos nombre de Bd:\rQryTareas"});
  Preparar(q, "select * from \"\\memory\\BdNada\"");
  // A memory table that was not created counts as 0 and not as -1, because its name could be read.
  EXPECT_EQ(Num_Registros_Fisicos_Bd(q), 0);
}

// ---- Text export

TEST_F(UtilKorvex, AnExportReadsBackThroughTheEnginesImport) {
  TKORVEXTable t;
  t.SetDatabaseName("Prueba");
  t.SetTableName("BdTareas");
  // The four records of SetUp are removed, since the file's contents are compared whole.
  t.EmptyTable();
  t.Open();
  t.Append();
  t.FieldByName("Id").SetAsInteger(1);
  // The value holds the quote character, the separator and an accent, each of which the export has
  // to treat in its own way.
  t.FieldByName("Nombre").SetAsString("Dice \"hola\"; adiós");
  t.FieldByName("Importe").SetAsFloat(1.5);
  t.FieldByName("Fecha").SetAsDateTime(46372);  // 16/12/2026
  t.FieldByName("fPrueba").SetAsBoolean(true);
  // Both kinds of line break must become one blank, because a break inside a value would split the
  // record over two lines.
  t.FieldByName("Notas").SetAsString("uno\r\ndos\ntres");
  t.Post();
  t.Append();
  t.FieldByName("Id").SetAsInteger(2);
  // Set to an empty text, while Fecha and fPrueba stay null. Text fields are written as an empty
  // pair of quotes and the null ones as nothing at all. Likewise the 0 set below is written,
  // unlike the missing Importe of record 3.
  t.FieldByName("Nombre").SetAsString("");
  t.FieldByName("Importe").SetAsFloat(0);
  t.Post();
  t.Append();
  t.FieldByName("Id").SetAsInteger(3);
  t.FieldByName("Nombre").SetAsString("  O'Neil '' \"\"");
  t.Post();
  Crear_Tabla("BdCopia");
  TKORVEXTable copia;
  copia.SetDatabaseName("Prueba");
  copia.SetTableName("BdCopia");

  struct Caso {
    char separador;
    char comillas;
  };
  // A quote character of 0 means no quotes. The exact file is spelled out for the first pair, and
  // the other two are checked through the import.
  for (const Caso c : {Caso{';', '"'}, Caso{',', 0}, Caso{'\t', '\''}}) {
    const fs::path fichero = carpeta / "tareas.txt";
    ASSERT_TRUE(Exportar_Bd_Texto(t, fichero.string(), c.separador, c.comillas, true, nullptr, nullptr));
    const std::string texto = Leer(fichero);
    if (c.separador == ';') {
      // Inner quotes are doubled, so the two that end record 3's name become four plus the closing
      // one. The accented o leaves as the single byte F3, and decimals use a comma.
      EXPECT_EQ(texto,
                "Id;Nombre;Importe;Fecha;fPrueba;Notas\r\n"
                "1;\"Dice \"\"hola\"\"; adi\xF3s\";1,5;16/12/2026;True;\"uno dos tres\"\r\n"
                "2;\"\";0;;;\"\"\r\n"
                "3;\"  O'Neil '' \"\"\"\"\";;;;\"\"\r\n");
    }
    copia.Close();
    // Each pass starts from an empty copy; otherwise the records of the pass before would still be
    // there and break the count of 3.
    copia.EmptyTable();
    copia.Open();
    // The date format and the decimal comma have to match what the export writes, or the values
    // would not read back.
    copia.ImportTable(fichero.string(), c.separador, true, nullptr, "dd/mm/yyyy", "hh:nn:ss", ',');
    ASSERT_EQ(copia.RecordCount(), 3);
    t.First();
    copia.First();
    // Both tables have the same fields and are read in key order, so they can be stepped together
    // and compared field by field by position.
    for (; !t.Eof(); t.Next(), copia.Next()) {
      for (int i = 0; i < t.FieldCount(); ++i) {
        const TField& campo = t.Field(i);
        if (campo.DataType() == ftMemo) continue;  // the import reads no BLOBs
        EXPECT_EQ(copia.Field(i).AsString(), campo.AsString()) << campo.FieldName() << " sep " << c.separador;
      }
    }
  }

  // A first field left empty still starts the line with the separator; the
  // fields are those ticked.
  const fs::path fichero = carpeta / "lista.txt";
  // The list chooses fields but does not order them: fPrueba stands before Fecha here, yet the
  // file has Fecha first, as in the table. Nombre is not ticked and is left out.
  std::vector<tCampoLista> lista = {{"Si", &t.FieldByName("fPrueba"), true},
                                    {"Fecha", &t.FieldByName("Fecha"), true},
                                    {"Nombre", &t.FieldByName("Nombre"), false}};
  // Records the calls made to a progress bar. maximo starts at -1 so that a maximum that was not
  // set shows; the export sets it to the 3 records and steps once for each.
  struct tBarra : tBarraProgreso {
    void Fijar_Maximo(int m) override { maximo = m; }
    void Avanzar() override { ++pasos; }
    int maximo = -1;
    int pasos = 0;
  } barra;
  ASSERT_TRUE(Exportar_Bd_Texto(t, fichero.string(), ';', 0, false, &barra, &lista));
  EXPECT_EQ(Leer(fichero), "16/12/2026;True\r\n;\r\n;\r\n");
  EXPECT_EQ(barra.maximo, 3);
  EXPECT_EQ(barra.pasos, 3);

  // An error leaves the file as it was.
  t.FieldByName("Nombre").OnGetText = [](TField& f, std::string& texto, bool) {
    // The failure comes at the second record, when the first has already been handled, so it
    // interrupts an export under way.
    if (f.DataSet().FieldByName("Id").AsInteger() == 2) throw std::runtime_error("fallo");
    texto = f.AsString();
  };
  EXPECT_ANY_THROW(Exportar_Bd_Texto(t, fichero.string(), ';', 0, false, nullptr, nullptr));
  // The export works in a temporary file beside the target. The earlier contents are therefore
  // still there, and the temporary file is gone after the error.
  EXPECT_EQ(Leer(fichero), "16/12/2026;True\r\n;\r\n;\r\n");
  EXPECT_FALSE(fs::exists(carpeta / "lista.txt.tmp~"));

  // Refused: a separator that cannot delimit, and 500 fields.
  EXPECT_FALSE(Exportar_Bd_Texto(t, (carpeta / "no.txt").string(), '"', '"', true, nullptr, nullptr));
  EXPECT_FALSE(Exportar_Bd_Texto(t, (carpeta / "no.txt").string(), '\n', 0, true, nullptr, nullptr));
  // The field count alone must cause the refusal, so the data set has no records and is not
  // opened.
  TMemoryDataSet ancho;
  for (int i = 0; i < 500; ++i) ancho.AddFieldOfType("C" + std::to_string(i), ftInteger, 0);
  EXPECT_FALSE(Exportar_Bd_Texto(ancho, (carpeta / "no.txt").string(), ';', 0, true, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(carpeta / "no.txt"));
  EXPECT_EQ(Textos_Avisos().back(), "Demasiados campos para exportar");
}

// ---- Bulk operations

TEST_F(UtilKorvex, DeletingRecordsOfEveryTable) {
  Crear_Tabla("BdO'Neil \"2\"");
  // In the quoted name a double quote is written twice, and the doubled apostrophe also stands for
  // one, so this addresses BdO'Neil "2". The bulk deletion must manage the same quoting.
  Ejecutar("INSERT INTO \"BdO''Neil \"\"2\"\"\" (Id, fPrueba) VALUES (1, True)");
  Crear_Tabla("BdSinPrueba", false);
  Ejecutar("INSERT INTO BdSinPrueba (Id) VALUES (1)");
  // BdSinPrueba lacks the field of the condition, and the operation must still report success and
  // leave that table's record alone.
  EXPECT_TRUE(Borrar_Registros_Bds(*base, "fPrueba = True", true));
  EXPECT_EQ(Textos_Avisos(), std::vector<std::string>{"La operación de borrado de registros ha terminado correctamente"});
  TKORVEXTable t;
  t.SetDatabaseName("Prueba");
  t.SetTableName("BdTareas");
  t.Open();
  // Records 2 and 4 had fPrueba True, so 1 and 3 remain.
  EXPECT_EQ(Ids(t), "13");
  for (const char* nombre : {"BdO'Neil \"2\"", "BdSinPrueba"}) {
    t.Close();
    t.SetTableName(nombre);
    t.Open();
    EXPECT_EQ(t.RecordCount(), std::string(nombre) == "BdSinPrueba" ? 1 : 0) << nombre;
  }
  t.Close();

  avisos.avisos.clear();
  // No table has this field, and here the result is false with a notice of the error.
  EXPECT_FALSE(Borrar_Registros_Bds(*base, "NoHay = 1", true));
  EXPECT_EQ(Textos_Avisos(), std::vector<std::string>{"Se ha producido un error durante la operación de borrado de registros"});
}

TEST_F(UtilKorvex, DeletingTablesAndLeftoverCopiesOfAFolder) {
  const fs::path otra = carpeta / "otra";
  fs::create_directories(otra);
  // Six files have endings of engine copies in mixed case. Otra.DBK has such an ending but does
  // not fit the mask, and BdA.TXT fits the mask but is no copy, so these two must stay.
  for (const char* nombre : {"BdA.DBK", "BdA.ibk", "BdB.BUP", "BdB.DUP", "BdC.BBK", "BdC.IUP", "Otra.DBK", "BdA.TXT"})
    std::ofstream(otra / nombre) << "x";
  Borrar_Copias_Obsoletas(otra.string(), "Bd*", false);
  std::vector<std::string> quedan;
  for (const auto& e : fs::directory_iterator(otra)) quedan.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before comparing.
  std::sort(quedan.begin(), quedan.end());
  EXPECT_EQ(quedan, (std::vector<std::string>{"BdA.TXT", "Otra.DBK"}));
  EXPECT_TRUE(avisos.avisos.empty());

  Crear_Tabla("BdOtra");
  Borrar_Tablas_Directorio(carpeta.string());
  EXPECT_FALSE(fs::exists(carpeta / "BdTareas.dat"));
  EXPECT_FALSE(fs::exists(carpeta / "BdOtra.dat"));
  // Deleting the tables of the folder leaves its subfolder alone.
  EXPECT_TRUE(fs::exists(otra / "BdA.TXT"));
  EXPECT_NO_THROW(Borrar_Tablas_Directorio((carpeta / "no_existe").string()));
}

TEST_F(UtilKorvex, ChangingATablesLocaleKeepsItsRecords) {
  TKORVEXTable t;
  t.SetDatabaseName("Prueba");
  t.SetTableName("BdTareas");
  ASSERT_EQ(t.GetLocaleID(), 0u);
  // The last argument asks for backup copies. With false, no .dbk file may remain beside the
  // table.
  Cambiar_Lenguaje_Bd(t, 0x040A, false);
  EXPECT_EQ(t.GetLocaleID(), 0x040Au);
  EXPECT_FALSE(fs::exists(carpeta / "BdTareas.dbk"));
  t.Open();
  EXPECT_EQ(Ids(t), "1234");
  // Rebuilding the table for the new locale must keep both the primary index and PorNombre.
  EXPECT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_TRUE(avisos.avisos.empty());

  // An open table cannot be altered: the handler shows it and names it.
  Cambiar_Lenguaje_Bd(t, 0, true);
  // The table is still open from the checks above. The failure arrives as a notice and not as an
  // exception, and the locale stays as it was.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_NE(avisos.avisos[0].Mensaje.toStdString().find("Error al cambiar el lenguaje del fichero \"BdTareas\""),
            std::string::npos)
      << avisos.avisos[0].Mensaje.toStdString();
  t.Close();
  EXPECT_EQ(t.GetLocaleID(), 0x040Au);

  // Asked for, the engine keeps copies of the old files.
  Cambiar_Lenguaje_Bd(t, 0, true);
  EXPECT_EQ(t.GetLocaleID(), 0u);
  EXPECT_TRUE(fs::exists(carpeta / "BdTareas.dbk"));
}

}  // namespace
}  // namespace nrv
