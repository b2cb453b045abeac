// The table component over real tables: creation from definitions, index
// selection, ranges, master-detail, filters, find, locate and lookup.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_params.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/components/message_of.h"
#include "tests/engine/maintenance/old_table_writer.h"
#include "tests/engine/storage/tool_process.h"

namespace korvex::components {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;
using testing_support::MessageOf;

// Drives the table component against real tables in a temporary folder, from creation and index
// choice to ranges, links, filters, searches and whole-table operations. The fixture opens a
// database on the default session and creates an empty Clientes; tests that need rows call Llenar,
// which opens the table and adds five. Nombres then turns what a dataset shows, in its current
// order, into one string to compare. Expected failures are checked by text through MessageOf or by
// number through CodeOf, which gives the engine's code, 1 for any other exception and 0 when
// nothing is raised.
uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKORVEXEngineError& error) {
    return error.ErrorCode();
  } catch (...) {
    return 1;
  }
  return 0;
}

// Each test gets its own instance, so clientes starts with fresh properties and handlers every
// time. The table is created but left closed, which lets a test set Exclusive or a filter before
// the first Open.
class TablaComponente : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the folder unique, so tests running at the same time
    // do not share tables. A folder left by an earlier run with the same id is removed first.
    carpeta = fs::temp_directory_path() / ("korvex_tbl_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    base = new TKORVEXDatabase(&GetDefaultSession());
    base->SetDatabaseName("Prueba");
    base->SetDirectoryName(carpeta.string());
    base->Open();
    clientes.SetDatabaseName("Prueba");
    clientes.SetTableName("Clientes");
    clientes.FieldDefs().Add("Id", ftInteger, 0, true);
    clientes.FieldDefs().Add("Nombre", ftString, 30);
    clientes.FieldDefs().Add("Ciudad", ftString, 20);
    clientes.FieldDefs().Add("Importe", ftFloat);
    clientes.FieldDefs().Add("Notas", ftMemo);
    // The primary index is the third definition.
    clientes.IndexDefs().Add("PorNombre", "Nombre", 0);
    clientes.IndexDefs().Add("PorCiudad", "Ciudad;Nombre", ixCaseInsensitive);
    // This definition comes last on purpose: once created, the primary index is read back in
    // position 0 and the other two follow in their own order.
    clientes.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
    clientes.CreateTable({});
  }
  void TearDown() override {
    // The table is closed before the components it works through are shut down, and the folder
    // goes last, when its files are no longer in use. The member clientes itself is destroyed only
    // after this method.
    clientes.Close();
    ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  // Needs an open table and leaves the cursor on the new record. Notas is not set, so it stays
  // null.
  void Alta(int id, const std::string& nombre, const std::string& ciudad, double importe = 0) {
    clientes.Append();
    clientes.FieldByName("Id").SetAsInteger(id);
    clientes.FieldByName("Nombre").SetAsString(nombre);
    clientes.FieldByName("Ciudad").SetAsString(ciudad);
    clientes.FieldByName("Importe").SetAsFloat(importe);
    clientes.Post();
  }
  // The rows are picked for the tests: two clients share Madrid, Sevilla and sevilla differ only
  // in case, O'Brien carries a quote, and Importe is ten times the Id. The table is left open on
  // the last row, so tests that depend on a position move first.
  void Llenar() {
    clientes.Open();
    Alta(1, "Ana", "Madrid", 10);
    Alta(2, "Berta", "Sevilla", 20);
    Alta(3, "Carlos", "Madrid", 30);
    Alta(4, "O'Brien", "Dublin", 40);
    Alta(5, "Dora", "sevilla", 50);
  }
  // Walks the whole dataset and leaves it at its end, so a test that goes on from a given record
  // has to move there again. The moves also raise scroll events, which matters to tests that count
  // them.
  std::string Nombres(TDataSet& datos) {
    std::string nombres;
    datos.First();
    while (!datos.Eof()) {
      if (!nombres.empty()) nombres += ",";
      nombres += datos.FieldByName("Nombre").AsString();
      datos.Next();
    }
    return nombres;
  }

  fs::path carpeta;
  TKORVEXDatabase* base = nullptr;  // the session owns it
  TKORVEXTable clientes;
};

TEST_F(TablaComponente, CreatedDefinitionsAndHeaderAreReadBackFromTheClosedTable) {
  TKORVEXTable otra;
  otra.SetDatabaseName("Prueba");
  // A second component on the same table, with no definitions of its own, so all it reports has to
  // come from the stored table.
  otra.SetTableName("Clientes");
  EXPECT_TRUE(otra.TableExists());
  EXPECT_EQ(otra.GetUserMajorVersion(), 1);
  EXPECT_EQ(otra.GetTableVersion(), "4.00");
  EXPECT_EQ(otra.GetIndexPageSize(), 4096u);
  EXPECT_EQ(otra.Database(), nullptr);  // each read held the database only while it ran

  otra.IndexDefs().Update();
  ASSERT_EQ(otra.IndexDefs().Count(), 3);
  EXPECT_TRUE(otra.IndexDefs().Items(0).Options() & ixPrimary);
  EXPECT_EQ(otra.IndexDefs().Items(0).Fields(), "Id");
  EXPECT_EQ(otra.IndexDefs().Items(1).Name, "PorNombre");
  EXPECT_EQ(otra.IndexDefs().Items(2).Name, "PorCiudad");
  EXPECT_EQ(otra.IndexDefs().Items(2).Fields(), "Ciudad;Nombre");
  EXPECT_TRUE(otra.IndexDefs().Items(2).Options() & ixCaseInsensitive);
  ASSERT_EQ(otra.FieldDefs().Count(), 5);
  EXPECT_EQ(otra.FieldDefs().Items(1).Name, "Nombre");
  EXPECT_EQ(otra.FieldDefs().Items(1).Size(), 30);
  EXPECT_TRUE(otra.FieldDefs().Items(0).Required());

  // Creating it again is refused by the engine; two primaries by the table.
  EXPECT_EQ(CodeOf([&] { otra.CreateTable({}); }), KORVEX_TABLEEXISTS);
  TKORVEXTable nueva;
  nueva.SetDatabaseName("Prueba");
  nueva.SetTableName("Nueva");
  nueva.FieldDefs().Add("A", ftInteger);
  nueva.IndexDefs().Add("", "A", ixPrimary);
  nueva.IndexDefs().Add("Otro", "A", ixPrimary);
  EXPECT_EQ(MessageOf([&] { nueva.CreateTable({}); }), "Only one primary index allowed per table");
  // The refusal has to come before anything is written, or a half-made table would be found here.
  EXPECT_FALSE(nueva.TableExists());

  // Without a primary definition every index is secondary.
  nueva.IndexDefs().Clear();
  nueva.IndexDefs().Add("PorA", "A", 0);
  nueva.CreateTable({});
  nueva.IndexDefs().Update();
  // One index was defined but two are read back: the table gets a primary index on RecordID, which
  // takes position 0 and moves PorA to 1.
  ASSERT_EQ(nueva.IndexDefs().Count(), 2);
  EXPECT_EQ(nueva.IndexDefs().Items(0).Fields(), "RecordID");
  EXPECT_EQ(nueva.IndexDefs().Items(1).Name, "PorA");
}

TEST_F(TablaComponente, TableNamesWithFoldersAndMissingNames) {
  TKORVEXTable tabla;
  const std::string ruta = carpeta.string() + "/Clientes";
  // A path in the table name is split: the last part stays as the name, and the folder, with its
  // closing slash, becomes the database name. No named database is needed to open it.
  tabla.SetTableName(ruta);
  EXPECT_EQ(tabla.TableName(), "Clientes");
  EXPECT_EQ(tabla.DatabaseName(), carpeta.string() + "/");
  tabla.Open();
  EXPECT_TRUE(tabla.TableExists());
  EXPECT_EQ(MessageOf([&] { tabla.SetTableName("Otra"); }), "Cannot perform this operation on an open dataset");
  tabla.Close();

  TKORVEXTable sinNombre;
  sinNombre.SetDatabaseName("Prueba");
  EXPECT_EQ(MessageOf([&] { sinNombre.Open(); }), "Missing table name");
  // Asking whether the table exists gives false when the name is missing, where Open raises an
  // error.
  EXPECT_FALSE(sinNombre.TableExists());
  sinNombre.SetTableName("NoExiste");
  EXPECT_EQ(CodeOf([&] { sinNombre.Open(); }), KORVEX_OSENOENT);
  EXPECT_FALSE(sinNombre.Active());
}

TEST_F(TablaComponente, IndexSelectionByNameOrFields) {
  Llenar();
  EXPECT_EQ(Nombres(clientes), "Ana,Berta,Carlos,O'Brien,Dora");  // primary order
  clientes.SetIndexName("PorNombre");
  EXPECT_EQ(Nombres(clientes), "Ana,Berta,Carlos,Dora,O'Brien");
  // Ciudad alone selects PorCiudad, whose fields are Ciudad;Nombre, because the fields asked for
  // need only be its first ones. The order is Dublin, then Madrid with Ana and Carlos, then
  // Sevilla with Berta and Dora, upper and lower case being equal.
  clientes.SetIndexFieldNames("Ciudad");
  // The index name and the field names exclude each other: setting one empties the other, here and
  // again below.
  EXPECT_EQ(clientes.IndexName(), "");
  EXPECT_EQ(clientes.IndexFieldNames(), "Ciudad");
  EXPECT_EQ(Nombres(clientes), "O'Brien,Ana,Carlos,Berta,Dora");
  EXPECT_EQ(clientes.GetIndexField(0)->FieldName(), "Ciudad");
  // The current index has two fields, numbered 0 and 1, so 2 is the first number out of range.
  EXPECT_EQ(MessageOf([&] { clientes.GetIndexField(2); }), "Field index out of range");
  clientes.SetIndexName("PorNombre");
  EXPECT_EQ(clientes.IndexFieldNames(), "");

  // No index starts with Importe: refused open, stored closed (and refused
  // at open).
  EXPECT_EQ(MessageOf([&] { clientes.SetIndexFieldNames("Importe"); }), "No index for fields 'Importe'");
  EXPECT_EQ(clientes.IndexName(), "PorNombre");
  clientes.Close();
  clientes.SetIndexFieldNames("Importe");
  EXPECT_EQ(MessageOf([&] { clientes.Open(); }), "No index for fields 'Importe'");
  EXPECT_FALSE(clientes.Active());
  // Setting the index name, even to an empty one, also drops the stored field list that made Open
  // fail, and the table opens in primary order.
  clientes.SetIndexName("");
  clientes.Open();
  EXPECT_EQ(clientes.FieldByName("Id").AsInteger(), 1);
}

TEST_F(TablaComponente, RangesApplyOnceAndCancelOnlyWhenSet) {
  Llenar();
  int scrolls = 0;
  clientes.AfterScroll = [&](TDataSet&) { ++scrolls; };
  clientes.CancelRange();  // nothing applied: nothing happens
  EXPECT_EQ(scrolls, 0);

  // The count of 1 below covers all steps from here on, so neither the index change nor the key
  // assignments may raise a scroll of their own.
  clientes.SetIndexName("PorCiudad");
  clientes.SetRangeStart();
  // Between SetRangeStart and ApplyRange, assignments fill the bounds of the range and not the
  // current record, so the same value is given once for each end.
  clientes.FieldByName("Ciudad").SetAsString("Sevilla");
  clientes.SetRangeEnd();
  clientes.FieldByName("Ciudad").SetAsString("Sevilla");
  clientes.ApplyRange();
  EXPECT_EQ(scrolls, 1);
  clientes.ApplyRange();  // the same buffers: no move
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(Nombres(clientes), "Berta,Dora");  // first key field only, case-insensitive index

  clientes.CancelRange();
  EXPECT_EQ(clientes.RecordCount(), 5);
  EXPECT_EQ(MessageOf([&] {
              clientes.SetRangeStart();
              clientes.FieldByName("Importe").SetAsFloat(1);
            }),
            "Field 'Importe' is not in the current index");
  // The failed assignment leaves the table still setting a range; Cancel ends that state.
  clientes.Cancel();
}

TEST_F(TablaComponente, ADetailFollowsItsMasterAndNewRecordsTakeTheLink) {
  TKORVEXTable pedidos;
  pedidos.SetDatabaseName("Prueba");
  pedidos.SetTableName("Pedidos");
  pedidos.FieldDefs().Add("Num", ftInteger);
  pedidos.FieldDefs().Add("Cliente", ftInteger);
  pedidos.FieldDefs().Add("Nombre", ftString, 10);
  pedidos.IndexDefs().Add("", "Num", ixPrimary | ixUnique);
  pedidos.IndexDefs().Add("PorCliente", "Cliente;Num", 0);
  pedidos.CreateTable({});
  pedidos.Open();
  for (auto [num, cliente] : {std::pair{1, 1}, {2, 2}, {3, 1}, {4, 3}}) {
    pedidos.Append();
    pedidos.FieldByName("Num").SetAsInteger(num);
    pedidos.FieldByName("Cliente").SetAsInteger(cliente);
    pedidos.FieldByName("Nombre").SetAsString("P" + std::to_string(num));
    pedidos.Post();
  }
  Llenar();
  TDataSource fuente(&clientes);
  // The link compares the master's Id with the first field of the current index, so an index that
  // starts with Cliente has to be selected.
  pedidos.SetIndexFieldNames("Cliente");
  pedidos.SetMasterSource(&fuente);
  pedidos.SetMasterFields("Id");
  // Llenar ended on client 5. From the first client on, the detail shows orders 1 and 3, then
  // order 2 for client 2, and none for client 5.
  clientes.First();
  EXPECT_EQ(Nombres(pedidos), "P1,P3");
  clientes.Next();
  EXPECT_EQ(Nombres(pedidos), "P2");
  clientes.Last();
  EXPECT_TRUE(pedidos.IsEmpty());
  pedidos.Append();
  // The new order takes client 5 from the master without being told; otherwise it would fall
  // outside the link and not be shown after Post.
  EXPECT_EQ(pedidos.FieldByName("Cliente").AsInteger(), 5);
  pedidos.FieldByName("Num").SetAsInteger(9);
  pedidos.FieldByName("Nombre").SetAsString("P9");
  pedidos.Post();
  EXPECT_EQ(Nombres(pedidos), "P9");

  TDataSource propia(&pedidos);
  // Pedidos already follows clientes, so making clientes follow pedidos would close a circle.
  EXPECT_EQ(MessageOf([&] { clientes.SetMasterSource(&propia); }), "Circular data links are not allowed");
  std::vector<TField*> maestros;
  std::vector<TField*> detalles;
  pedidos.GetDetailLinkFields(maestros, detalles);
  ASSERT_EQ(maestros.size(), 1u);
  EXPECT_EQ(maestros[0]->FieldName(), "Id");
  // The detail list holds every field of the current index, Cliente and Num, and so can be longer
  // than the master list; only the first one is linked here.
  ASSERT_EQ(detalles.size(), 2u);
  EXPECT_EQ(detalles[0]->FieldName(), "Cliente");

  // Saving the filter state takes the link away; restoring brings it back.
  pedidos.SaveAndClearFilterState();
  EXPECT_EQ(pedidos.MasterSource(), nullptr);
  // With the link gone, cancelling the range shows the whole table: the four orders added in the
  // loop and P9.
  pedidos.CancelRange();
  EXPECT_EQ(pedidos.RecordCount(), 5);
  pedidos.RestoreFilterState();
  EXPECT_EQ(pedidos.MasterSource(), &fuente);
  pedidos.First();
  EXPECT_EQ(Nombres(pedidos), "P9");
  // Locals are destroyed in reverse order, so fuente goes before pedidos; the detail is closed
  // while its source still exists.
  pedidos.Close();
}

TEST_F(TablaComponente, FiltersByTextAndHandlerTogether) {
  // A text that does not parse is only stored while closed.
  clientes.SetFilter("Importe >>> 3");
  clientes.SetFiltered(true);
  EXPECT_EQ(CodeOf([&] { clientes.Open(); }), KORVEX_INVALIDFILTER);
  EXPECT_FALSE(clientes.Active());
  // The faulty text stays stored, but with Filtered off it is not applied, so Llenar can open the
  // table.
  clientes.SetFiltered(false);
  Llenar();

  clientes.SetFilter("Ciudad = 'sevilla'");
  int scrolls = 0;
  clientes.AfterScroll = [&](TDataSet&) { ++scrolls; };
  clientes.SetFiltered(true);
  // The comparison heeds case at first, so only the city written sevilla passes; with
  // foCaseInsensitive Berta's Sevilla passes too.
  EXPECT_EQ(Nombres(clientes), "Dora");
  clientes.SetFilterOptions(foCaseInsensitive);  // rebuilt alone
  EXPECT_EQ(Nombres(clientes), "Berta,Dora");
  clientes.Next();
  scrolls = 0;
  clientes.SetFiltered(true);  // same value: still to the first record
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Berta");

  // The handler and the text both apply; a handler error is shown and the
  // record keeps the answer it had.
  std::vector<std::string> errores;
  SetApplicationExceptionHandler([&](const std::exception& e) { errores.push_back(e.what()); });
  // Of the two rows the text lets through, Berta fails with 20 against 25. Dora makes the handler
  // raise an error, so her record keeps the yes it had from the text and is still listed.
  clientes.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    if (d.FieldByName("Id").AsInteger() == 5) throw EDatabaseError("fallo");
    accept = d.FieldByName("Importe").AsFloat() > 25;
  });
  EXPECT_EQ(Nombres(clientes), "Dora");
  EXPECT_FALSE(errores.empty());
  // The handler serves the whole application and refers to a local list, so it must be taken away
  // before the test ends.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(MessageOf([&] { clientes.SetFilter("Importe >>> 3"); }).empty(), false);
  // On an open table a text that does not parse is refused at once and the former filter stays in
  // force.
  EXPECT_EQ(clientes.Filter(), "Ciudad = 'sevilla'");

  // A quote typed by the user stays data.
  clientes.SetOnFilterRecord(nullptr);
  clientes.SetFilter("Nombre = " + QuotedFilterText("O'Brien"));
  EXPECT_EQ(Nombres(clientes), "O'Brien");
  EXPECT_EQ(MessageOf([] { QuotedFilterText("a\nb"); }), "A line break cannot be part of a filter value");

  EXPECT_FALSE(clientes.ClearFilters());
  EXPECT_EQ(clientes.Filter(), "");
  EXPECT_EQ(clientes.RecordCount(), 5);
}

TEST_F(TablaComponente, FindHonoursTheFilterOfAnUnfilteredTable) {
  Llenar();
  clientes.SetFilter("Ciudad = 'Madrid'");
  // Filtered is off, yet the Find calls search by the stored text: Ana and Carlos are the two
  // clients of Madrid. A search that finds nothing leaves the cursor where it was.
  EXPECT_TRUE(clientes.FindFirst());
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Ana");
  EXPECT_TRUE(clientes.FindNext());
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Carlos");
  EXPECT_FALSE(clientes.FindNext());
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Carlos");
  EXPECT_TRUE(clientes.FindPrior());
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Ana");
  EXPECT_TRUE(clientes.FindLast());
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Carlos");
  EXPECT_FALSE(clientes.Filtered());
  EXPECT_EQ(clientes.RecordCount(), 5);
  // O'Brien lives in Dublin; reaching him with a plain Next shows that the searches left no filter
  // behind.
  clientes.Next();
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "O'Brien");
}

TEST_F(TablaComponente, LocateAndLookupWithTheirLimits) {
  Llenar();
  clientes.First();
  // The test starts on Berta, the second record, so that a search wrongly ending on the first or
  // last one would be noticed.
  clientes.Next();
  int antes = 0;
  int despues = 0;
  clientes.BeforeScroll = [&](TDataSet&) { ++antes; };
  clientes.AfterScroll = [&](TDataSet&) { ++despues; };

  EXPECT_FALSE(clientes.Locate("Nombre", {std::string("Nadie")}));
  // A search that fails announces the move with BeforeScroll but raises no AfterScroll, since the
  // record shown does not change.
  EXPECT_EQ(antes, 1);
  EXPECT_EQ(despues, 0);
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Berta");
  clientes.Next();  // the cursor goes back to the record shown first
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Carlos");
  despues = 0;

  // With both options together, madrid finds Madrid and an is enough for Ana.
  EXPECT_TRUE(clientes.Locate("Ciudad;Nombre", {std::string("madrid"), std::string("an")},
                              loCaseInsensitive | loPartialKey));
  EXPECT_EQ(clientes.FieldByName("Id").AsInteger(), 1);
  EXPECT_EQ(despues, 1);
  EXPECT_TRUE(clientes.Locate("Nombre", {std::string("O'Brien")}));
  EXPECT_EQ(clientes.FieldByName("Id").AsInteger(), 4);
  // A partial key on a number is whole.
  EXPECT_FALSE(clientes.Locate("Importe", {2.0}, loPartialKey));
  // One value for two fields: the second is searched as null.
  EXPECT_FALSE(clientes.Locate("Ciudad;Nombre", {std::string("Madrid")}));

  // Lookup returns the asked fields in the order given and does not move the table, which is still
  // on client 4 afterwards. When no record matches, the list is empty.
  const std::vector<TFieldValue> fila = clientes.Lookup("Id", {int64_t{3}}, "Nombre;Importe");
  ASSERT_EQ(fila.size(), 2u);
  EXPECT_EQ(std::get<std::string>(fila[0]), "Carlos");
  EXPECT_DOUBLE_EQ(std::get<double>(fila[1]), 30);
  EXPECT_TRUE(clientes.Lookup("Id", {int64_t{42}}, "Nombre").empty());
  EXPECT_EQ(clientes.FieldByName("Id").AsInteger(), 4);  // the record shown is the same
  clientes.Next();
  EXPECT_EQ(clientes.FieldByName("Id").AsInteger(), 5);

  const struct {
    std::string fields;
    std::string message;
  } errores[] = {
      {"", "No fields specified for locate"},
      {"Notas", "Blob field 'Notas' not allowed in locate or lookup"},
      {"Nada", "Field 'Nada' not found"},
  };
  for (const auto& caso : errores) {
    EXPECT_EQ(MessageOf([&] { clientes.Locate(caso.fields, {std::string("x")}); }), caso.message) << caso.fields;
  }
  // Id followed by 128 more makes 129 names, which is over the limit.
  std::string muchos = "Id";
  for (int i = 0; i < 128; ++i) muchos += ";Id";
  EXPECT_EQ(MessageOf([&] { clientes.Locate(muchos, {int64_t{1}}); }), "Too many fields for locate");
}

// ---- Whole-table operations

TEST_F(TablaComponente, AlterTableKeepsFieldNumbersAndAddsNewFieldsAtTheEnd) {
  Llenar();
  clientes.Close();
  // Reading the stored definitions first gives the five old fields their numbers. Telefono is then
  // added without one and gets the next, 6, while the rows keep their values and hold null in the
  // new field.
  clientes.FieldDefs().Update();
  clientes.FieldDefs().Add("Telefono", ftString, 15);
  clientes.AlterTable(clientes.CurrentTableOptions(), true);
  clientes.FieldDefs().Update();
  ASSERT_EQ(clientes.FieldDefs().Count(), 6);
  EXPECT_EQ(clientes.FieldDefs().Items(5).Name, "Telefono");
  EXPECT_EQ(clientes.FieldDefs().Items(5).FieldNo, 6);
  clientes.Open();
  EXPECT_EQ(clientes.RecordCount(), 5);
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Ana");
  EXPECT_TRUE(clientes.FieldByName("Telefono").IsNull());
  EXPECT_EQ(clientes.GetTextIndexFields(), "");
}

TEST_F(TablaComponente, ALossOfRecordsOrValuesNeedsTheHandlersConsent) {
  Llenar();
  clientes.Close();
  // Two clients live in Madrid: a unique index on Ciudad would drop one.
  enum { kNone, kRefuse, kAccept };
  // The accepting round must come last: it changes the table for good. The two before it have to
  // leave three indexes and five records for the next.
  for (const int handler : {kNone, kRefuse, kAccept}) {
    int asked = 0;
    clientes.OnDataLost = nullptr;
    if (handler != kNone) {
      clientes.OnDataLost = [&, handler](TDataSet&, TDataLossCause cause, const std::string&, bool& go, bool&) {
        EXPECT_EQ(cause, dlKeyViolation);
        ++asked;
        // The flag is only touched to accept. Left alone, it means refusal, and AddIndex then ends
        // with the same engine error as without a handler.
        if (handler == kAccept) go = true;
      };
    }
    const uint16_t code = CodeOf([&] { clientes.AddIndex("Unica", "Ciudad", ixUnique); });
    clientes.IndexDefs().Update();
    clientes.Open();
    if (handler == kAccept) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(clientes.IndexDefs().Count(), 4);
      // One of the two Madrid rows is gone. Sevilla and sevilla count as different values, because
      // this index heeds case.
      EXPECT_EQ(clientes.RecordCount(), 4);
    } else {
      EXPECT_EQ(code, KORVEX_KEYVIOL) << handler;
      EXPECT_EQ(clientes.IndexDefs().Count(), 3);
      EXPECT_EQ(clientes.RecordCount(), 5);
      EXPECT_EQ(asked, handler == kRefuse ? 1 : 0);
    }
    clientes.Close();
  }

  // Names that are no numbers cannot become integers.
  clientes.OnDataLost = nullptr;
  clientes.FieldDefs().Update();
  clientes.IndexDefs().Update();
  // The definitions are cut down to the primary index, as PorNombre and PorCiudad are built on the
  // field whose type changes.
  clientes.IndexDefs().Clear();
  clientes.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
  clientes.FieldDefs().Find("Nombre").SetDataType(ftInteger);
  EXPECT_NE(CodeOf([&] { clientes.AlterTable(clientes.CurrentTableOptions(), true); }), 0);
  clientes.OnDataLost = [](TDataSet&, TDataLossCause, const std::string&, bool&, bool&) {};
  // Without a handler the loss was reported as an error; with one that leaves its flags alone the
  // operation ends in EAbort instead.
  EXPECT_THROW(clientes.AlterTable(clientes.CurrentTableOptions(), true), platform::EAbort);
  clientes.Open();
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Ana");  // unchanged
  clientes.IndexDefs().Update();
  // The stored table still has its three first indexes and Unica: the shorter list given to
  // AlterTable was never applied.
  EXPECT_EQ(clientes.IndexDefs().Count(), 4);
}

TEST_F(TablaComponente, DescendingIndexWithoutAFieldListMakesEveryFieldDescending) {
  Llenar();
  clientes.Close();
  clientes.AddIndex("Inversa", "Ciudad;Nombre", ixDescending);
  clientes.IndexDefs().Update();
  EXPECT_EQ(clientes.IndexDefs().Find("Inversa").DescFields(), "Ciudad;Nombre");
  clientes.SetIndexName("Inversa");
  clientes.Open();
  // The index heeds case and runs backwards, so sevilla comes before Sevilla, then Madrid with
  // Carlos ahead of Ana, and Dublin at the end.
  EXPECT_EQ(Nombres(clientes), "Dora,Berta,Carlos,Ana,O'Brien");
  // On an open table the own cursor works (it must be exclusive).
  EXPECT_EQ(CodeOf([&] { clientes.AddIndex("PorImporte", "Importe", 0); }), KORVEX_NEEDEXCLACCESS);
}

TEST_F(TablaComponente, OperationsOnClosedTablesRefuseAnOpenOne) {
  Llenar();
  const std::function<void()> operations[] = {
      [&] { clientes.DeleteTable(); },   [&] { clientes.OptimizeTable(); },
      [&] { clientes.RepairTable(); },   [&] { clientes.UpgradeTable(); },
      [&] { clientes.CreateTable({}); }, [&] { clientes.AlterTable({}, true); },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(MessageOf(operation), "Cannot perform this operation on an open dataset");
  }
  clientes.Close();
  EXPECT_TRUE(clientes.RepairTable());
  std::vector<std::string> registro;
  clientes.OnRepairLog = [&](TDataSet&, const std::string& line) { registro.push_back(line); };
  EXPECT_TRUE(clientes.RepairTable(true));
  clientes.OptimizeTable("PorNombre", true);
  clientes.Open();
  EXPECT_EQ(clientes.RecordCount(), 5);
  // The physical count agrees with the visible one, so repairing and optimizing neither lost rows
  // nor added any.
  EXPECT_EQ(clientes.GetPhysicalRecordCount(), 5u);
}

TEST_F(TablaComponente, CopyEmptyAndDeleteThroughTheComponent) {
  Llenar();
  int avance = 0;
  clientes.OnCopyProgress = [&](TDataSet&, uint16_t percent) { avance = percent; };
  clientes.CopyTable("Prueba", "Copia");
  // The handler keeps only the latest figure, so this checks that the last report is 100.
  EXPECT_EQ(avance, 100);
  // Emptying takes the table's own cursor, which must be exclusive.
  EXPECT_EQ(CodeOf([&] { clientes.EmptyTable(); }), KORVEX_NEEDEXCLACCESS);
  clientes.Close();
  // Exclusive is set while the table is closed, so that the next Open already takes the table that
  // way.
  clientes.SetExclusive(true);
  clientes.Open();
  clientes.EmptyTable();
  EXPECT_TRUE(clientes.IsEmpty());
  clientes.Close();

  TKORVEXTable copia;
  copia.SetDatabaseName("Prueba");
  copia.SetTableName("Copia");
  copia.Open();
  EXPECT_EQ(copia.RecordCount(), 5);
  copia.Close();
  // The closed table can be emptied without asking for exclusive use first; only an open one works
  // through its own cursor.
  copia.EmptyTable();
  copia.Open();
  EXPECT_TRUE(copia.IsEmpty());
  copia.Close();
  copia.DeleteTable();
  EXPECT_FALSE(copia.TableExists());
}

TEST_F(TablaComponente, DelimitedTextAndStreamsGoBothWays) {
  // Set before Llenar, which opens the table, because EmptyTable is called on the open table
  // further on.
  clientes.SetExclusive(true);
  Llenar();
  const std::string fichero = (carpeta / "clientes.txt").string();
  clientes.ExportTable(fichero, ';', true, nullptr, "dd/mm/yyyy", "hh:nn", ',');
  EXPECT_EQ(CodeOf([&] {
              const std::vector<std::string> lista{"Nombre", "Nada"};
              clientes.ExportTable(fichero + "2", ';', true, &lista, {}, {}, ',');
            }),
            KORVEX_OUTOFRANGE);
  TBytes flujo;
  clientes.SaveToStream(flujo);
  EXPECT_FALSE(flujo.empty());
  clientes.EmptyTable();
  // With headers the list is ignored: the file names its fields.
  const std::vector<std::string> ignorada{"Importe"};
  // The separator, date, time and last character match those of the export, so the file is read as
  // it was written. Had the list counted, only Importe would have come in and Nombre would be
  // empty.
  clientes.ImportTable(fichero, ';', true, &ignorada, "dd/mm/yyyy", "hh:nn", ',');
  EXPECT_EQ(clientes.RecordCount(), 5);
  clientes.Last();
  EXPECT_EQ(clientes.FieldByName("Nombre").AsString(), "Dora");
  EXPECT_DOUBLE_EQ(clientes.FieldByName("Importe").AsFloat(), 50);
  // Emptied again, so that the five records counted next can only come from the stream.
  clientes.EmptyTable();
  clientes.Close();

  // Closed: a temporary cursor; a parameter carries the stream too.
  clientes.LoadFromStream(flujo);
  clientes.Open();
  EXPECT_EQ(clientes.RecordCount(), 5);
  TKORVEXParams parametros;
  TKORVEXParam& parametro = parametros.Add("Datos");
  parametro.AssignDataSet(clientes);
  EXPECT_EQ(parametro.DataType(), ftBlob);
  // Exclusive is still set from the start of the test, so the reopened table can be emptied before
  // the parameter fills it again.
  clientes.EmptyTable();
  parametro.AssignToDataSet(clientes);
  EXPECT_EQ(clientes.RecordCount(), 5);
}

TEST_F(TablaComponente, AnOlderTableIsUpgradedThroughTheComponent) {
  korvex::testing::TOldTableWriter vieja;
  vieja.Version = 4;
  vieja.LastRecordId = 2;
  // The last number of each field is its width in the record: 4 bytes for Id and 11 for Nombre,
  // one more than its 10 characters. The texts in Records are written with the same 11, or the
  // fields would not line up.
  vieja.Fields = {{1, "Id", dtInteger, 0, 0, 0, "", 4}, {2, "Nombre", dtString, 0, 10, 0, "", 11}};
  vieja.Indexes = {{"", true, {1}}};
  vieja.Records = {{korvex::testing::TOldTableWriter::I32(1), korvex::testing::TOldTableWriter::Text("Uno", 11)},
                   {korvex::testing::TOldTableWriter::I32(2), korvex::testing::TOldTableWriter::Text("Dos", 11)}};
  vieja.Write(carpeta / "Viejas.dat", carpeta / "Viejas.idx");
  TKORVEXTable tabla;
  tabla.SetDatabaseName("Prueba");
  tabla.SetTableName("Viejas");
  EXPECT_NE(CodeOf([&] { tabla.Open(); }), 0);  // an older format does not open
  std::vector<std::string> registro;
  tabla.OnUpgradeLog = [&](TDataSet&, const std::string& line) { registro.push_back(line); };
  // Done on the closed table, as Open has just refused the older format. The two rows must still
  // be there afterwards.
  tabla.UpgradeTable();
  EXPECT_FALSE(registro.empty());
  EXPECT_EQ(tabla.GetTableVersion(), "4.00");
  tabla.Open();
  EXPECT_EQ(tabla.RecordCount(), 2);
  tabla.Last();
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Dos");
}

TEST_F(TablaComponente, SemaphoresOfTheOpenTable) {
  EXPECT_FALSE(clientes.LockSemaphore(1));  // closed
  clientes.Open();
  EXPECT_FALSE(clientes.LockSemaphore(0));
  // The holder of semaphore 1 is another process, with its own opening of the same folder's table,
  // so the refusal below comes from a real conflict between programs.
  tool_process::ToolProcess otro("cursor_peer", carpeta.string());
  ASSERT_EQ(otro.Greeting(), "ready");
  ASSERT_EQ(otro.Send("open Clientes"), "ok");
  ASSERT_EQ(otro.Send("sem 1"), "true");
  // Few retries and a short wait make the lock that must fail give up soon.
  GetDefaultSession().SetLockRetryCount(2);
  GetDefaultSession().SetLockWaitTime(5);
  EXPECT_FALSE(clientes.LockSemaphore(1));
  // Each number is a semaphore of its own: 2 is free while 1 is held elsewhere, and 1 can be taken
  // once the other process lets it go.
  EXPECT_TRUE(clientes.LockSemaphore(2));
  ASSERT_EQ(otro.Send("unsem 1"), "true");
  EXPECT_TRUE(clientes.LockSemaphore(1));
  EXPECT_TRUE(clientes.UnlockSemaphore(1));
  EXPECT_TRUE(clientes.UnlockSemaphore(2));
}

}  // namespace
}  // namespace korvex::components
