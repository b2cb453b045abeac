// Event order, calculated and lookup fields, controls counting, validation,
// searching and row reads of the data-set framework.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"

namespace platform::dataset {
namespace {

// Writes down the data set's events and what its links hear.
class Registro : public TDataLink {
 public:
  // Attaches in the constructor body, when virtual calls already reach this class, so hooking up
  // to an open data set records link:active at once.
  explicit Registro(TMemoryDataSet& datos) : fuente(&datos) {
    SetDataSource(&fuente);
    // Pairs the address of each event member with its name so one loop can install the handlers.
    // They write to the same list as the link methods, which makes the order between events and
    // link calls visible.
    const std::pair<TDataSet::TDataSetNotifyEvent*, const char*> eventos[] = {
        {&datos.BeforeInsert, "BeforeInsert"}, {&datos.AfterInsert, "AfterInsert"},
        {&datos.BeforeEdit, "BeforeEdit"},     {&datos.AfterEdit, "AfterEdit"},
        {&datos.BeforePost, "BeforePost"},     {&datos.AfterPost, "AfterPost"},
        {&datos.BeforeCancel, "BeforeCancel"}, {&datos.AfterCancel, "AfterCancel"},
        {&datos.BeforeDelete, "BeforeDelete"}, {&datos.AfterDelete, "AfterDelete"},
        {&datos.BeforeScroll, "BeforeScroll"}, {&datos.AfterScroll, "AfterScroll"},
        {&datos.OnNewRecord, "OnNewRecord"}};
    for (const auto& [evento, nombre] : eventos) {
      *evento = [this, nombre = std::string(nombre)](TDataSet&) { lineas.push_back(nombre); };
    }
  }
  // Hands over the lines and leaves the list empty, so a check sees only what happened since the
  // previous call. A call whose result is dropped just clears the list.
  std::vector<std::string> Tomar() { return std::exchange(lineas, {}); }
  std::vector<std::string> lineas;
  TDataSource fuente;

 protected:
  void ActiveChanged() override { lineas.push_back("link:active"); }
  void EditingChanged() override { lineas.push_back("link:editing"); }
  // A null field stands for a change of the whole record.
  void RecordChanged(const TField* field) override {
    lineas.push_back(field ? "link:field " + field->FieldName() : "link:record");
  }
  void DataSetChanged() override { lineas.push_back("link:dataset"); }
  void DataSetScrolled() override { lineas.push_back("link:scroll"); }
};

class Marco : public ::testing::Test {
 protected:
  void SetUp() override {
    datos.FieldDefs() = {{"Codigo", ftInteger}, {"Nombre", ftString, 30}, {"pEquipo", ftInteger}};
    datos.Open();
    // The codes 1, 2, 3 get pEquipo 11, 10, 11. Two rows share the value 11, which the searches on
    // several fields and the filter rely on.
    for (int i = 1; i <= 3; ++i) datos.AppendRecord({int64_t{i}, "fila " + std::to_string(i), int64_t{10 + i % 2}});
    datos.First();
  }
  TMemoryDataSet datos;
};

TEST_F(Marco, EventOrderOfEditingAndScrolling) {
  Registro registro(datos);
  using V = std::vector<std::string>;
  // One line only: attaching reports the open state and no data-set event fires.
  EXPECT_EQ(registro.Tomar(), V{"link:active"});
  datos.Edit();
  EXPECT_EQ(registro.Tomar(), (V{"BeforeEdit", "link:editing", "link:record", "AfterEdit"}));
  datos.FieldByName("Nombre").SetAsString("otra");
  EXPECT_EQ(registro.Tomar(), (V{"link:field Nombre"}));
  datos.Post();
  EXPECT_EQ(registro.Tomar(), (V{"BeforePost", "link:editing", "link:dataset", "AfterPost"}));
  datos.Edit();
  registro.Tomar();
  datos.Cancel();
  EXPECT_EQ(registro.Tomar(), (V{"BeforeCancel", "link:editing", "link:dataset", "AfterCancel"}));
  // Inserting leaves the current row, so the scroll pair interleaves with the insert pair.
  // OnNewRecord runs after the switch to editing and before the links redraw, so values it sets
  // are there for the first redraw.
  datos.Insert();
  EXPECT_EQ(registro.Tomar(), (V{"BeforeInsert", "BeforeScroll", "link:editing", "OnNewRecord", "link:dataset",
                                 "AfterInsert", "AfterScroll"}));
  EXPECT_FALSE(datos.Appending());
  datos.Cancel();
  registro.Tomar();
  datos.Append();
  EXPECT_TRUE(datos.Appending());
  registro.Tomar();
  datos.FieldByName("Codigo").SetAsInteger(9);
  datos.Post();
  EXPECT_EQ(registro.Tomar(), (V{"link:field Codigo", "BeforePost", "link:editing", "link:dataset", "AfterPost"}));
  // The appended row went behind the three of the fixture and stayed current.
  EXPECT_EQ(datos.RecNo(), 4);
  datos.Delete();
  EXPECT_EQ(registro.Tomar(),
            (V{"BeforeDelete", "BeforeScroll", "link:dataset", "AfterDelete", "AfterScroll"}));

  // Scroll events only on real moves: at the first record Prior is no move.
  datos.First();
  registro.Tomar();
  datos.Prior();
  datos.MoveBy(0);
  EXPECT_EQ(registro.Tomar(), V{});
  datos.Next();
  EXPECT_EQ(registro.Tomar(), (V{"BeforeScroll", "link:scroll", "AfterScroll"}));
  datos.SetRecNo(2);
  EXPECT_EQ(registro.Tomar(), V{});  // already there
  // Going from 2 to 3 is one row, as with Next, yet a jump by number makes the links reload with
  // link:dataset instead of link:scroll.
  datos.SetRecNo(3);
  EXPECT_EQ(registro.Tomar(), (V{"BeforeScroll", "link:dataset", "AfterScroll"}));
  datos.Close();
  EXPECT_EQ(registro.Tomar(), V{"link:active"});
}

TEST_F(Marco, DisablingTwiceNeedsEnablingTwice) {
  Registro registro(datos);
  registro.Tomar();
  // This surplus call must not take the count below zero: at -1, two disables and one enable would
  // give 0, and the check for still disabled after the first enable would fail.
  datos.EnableControls();  // not disabled: nothing
  EXPECT_FALSE(datos.ControlsDisabled());
  datos.DisableControls();
  datos.DisableControls();
  datos.Next();
  datos.EnableControls();
  EXPECT_TRUE(datos.ControlsDisabled());
  // The data set's own events still fire while controls are disabled; only the links are silent.
  EXPECT_EQ(registro.Tomar(), (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  datos.EnableControls();
  EXPECT_FALSE(datos.ControlsDisabled());
  // A single link:dataset from the last enable stands in for the link:scroll that was held back.
  EXPECT_EQ(registro.Tomar(), (std::vector<std::string>{"link:dataset"}));
  datos.EnableControls();
  EXPECT_FALSE(datos.ControlsDisabled());
  EXPECT_EQ(registro.Tomar(), std::vector<std::string>{});
}

TEST_F(Marco, FailingValidationKeepsTheOldValueAndOldValueShowsTheStoredOne) {
  TField& nombre = datos.FieldByName("Nombre");
  // The handler reads the candidate through the field itself, so the new value is in place while
  // it runs and has to be taken back when it throws.
  nombre.OnValidate = [](TField& campo) {
    if (campo.AsString().empty()) throw EDatabaseError("Nombre vacío");
  };
  datos.Edit();
  nombre.SetAsString("nuevo");
  EXPECT_THROW(nombre.SetAsString(""), EDatabaseError);
  // What comes back is the last accepted value of this edit, "nuevo", not the stored "fila 1".
  EXPECT_EQ(nombre.AsString(), "nuevo");
  EXPECT_EQ(std::get<std::string>(nombre.OldValue()), "fila 1");
  datos.Post();
  EXPECT_EQ(std::get<std::string>(nombre.OldValue()), "nuevo");  // browsing: the value
  datos.Append();
  // A row being appended has no stored version, so its old value is null.
  EXPECT_TRUE(IsNullValue(nombre.OldValue()));
  datos.Cancel();
}

TEST(Calculados, ComputedOnEveryFetchNeverWhileEditingAndLookupsThroughASecondDataSet) {
  TMemoryDataSet equipos;
  equipos.FieldDefs() = {{"Id", ftInteger}, {"sNombre", ftString, 20}};
  equipos.Open();
  equipos.AppendRecord({int64_t{10}, "Ventas"});
  equipos.AppendRecord({int64_t{11}, "Taller"});
  equipos.First();

  TMemoryDataSet tareas;
  // FieldDefs holds the stored columns only. Doble and sEquipo exist just as field objects, so
  // AppendRecord takes two values and not four.
  tareas.FieldDefs() = {{"Codigo", ftInteger}, {"pEquipo", ftInteger}};
  tareas.AddField<TIntegerField>("Codigo");
  tareas.AddField<TIntegerField>("pEquipo");
  TField& doble = tareas.AddField<TIntegerField>("Doble");
  doble.SetFieldKind(fkCalculated);
  TField& equipo = tareas.AddField<TStringField>("sEquipo", ftString, 20);
  equipo.SetFieldKind(fkLookup);
  // The row's pEquipo is searched in the Id column of equipos and sNombre of the hit becomes the
  // value: 11 gives "Taller".
  equipo.LookupDataSet = &equipos;
  equipo.KeyFields = "pEquipo";
  equipo.LookupKeyFields = "Id";
  equipo.LookupResultField = "sNombre";
  int calculos = 0;
  tareas.OnCalcFields = [&](TDataSet& d) {
    ++calculos;
    EXPECT_EQ(d.State(), dsCalcFields);
    EXPECT_THROW(d.FieldByName("Codigo").SetAsInteger(1), EDatabaseError);  // data fields are not written here
    d.FieldByName("Doble").SetAsInteger(d.FieldByName("Codigo").AsInteger() * 2);
  };
  tareas.Open();
  tareas.AppendRecord({int64_t{1}, int64_t{11}});
  tareas.AppendRecord({int64_t{2}, int64_t{12}});
  tareas.First();
  EXPECT_EQ(doble.AsInteger(), 2);
  EXPECT_EQ(equipo.AsString(), "Taller");
  // The match for 11 is row 2 of equipos, so a lookup that moved the cursor would show 2 here.
  EXPECT_EQ(equipos.RecNo(), 1);  // the lookup did not move its data set
  tareas.Next();
  EXPECT_EQ(doble.AsInteger(), 4);
  EXPECT_TRUE(equipo.IsNull());  // no team 12

  calculos = 0;
  tareas.Edit();
  tareas.FieldByName("Codigo").SetAsInteger(7);
  // Codigo is already 7 but Doble keeps 4, from the code 2, until Post fetches the row again and
  // computes 7 * 2 = 14 once.
  EXPECT_EQ(calculos, 0);
  EXPECT_EQ(doble.AsInteger(), 4);
  // During an edit the write to the calculated field gets as far as converting "x" and fails
  // there; once browsing, the write itself is refused with EDatabaseError.
  EXPECT_THROW(tareas.FieldByName("Doble").SetValue(TFieldValue{std::string("x")}), EConvertError);
  tareas.Post();
  EXPECT_EQ(calculos, 1);
  EXPECT_EQ(doble.AsInteger(), 14);
  EXPECT_THROW(doble.SetAsInteger(3), EDatabaseError);  // browsing

  std::vector<TRecordValues> filas;
  // Record numbers start at 1. Five rows are asked for and two exist, so the count returned is the
  // number read, and the cursor stays on row 2.
  ASSERT_EQ(tareas.ReadRecords(1, 5, filas), 2);
  EXPECT_EQ(tareas.RecNo(), 2);
  {
    // While the view lives, the fields show the row read into filas[0], calculated and lookup
    // values included. The end of the block destroys it and the fields return to the current row.
    TDataSet::TRowView vista(tareas, filas[0]);
    EXPECT_EQ(doble.AsInteger(), 2);
    EXPECT_EQ(equipo.AsString(), "Taller");
    EXPECT_THROW(doble.SetAsInteger(1), EDatabaseError);
  }
  EXPECT_EQ(doble.AsInteger(), 14);
}

TEST_F(Marco, LocateMovesLookupDoesNot) {
  // The field name matches in any case by itself; the value does so only through the option.
  EXPECT_TRUE(datos.Locate("nombre", {std::string("FILA 3")}, loCaseInsensitive));
  EXPECT_EQ(datos.RecNo(), 3);
  EXPECT_FALSE(datos.Locate("Nombre", {std::string("FILA")}, loCaseInsensitive));
  EXPECT_EQ(datos.RecNo(), 3);
  // All three rows begin with "fila" and the cursor stood on 3, so the hit on 1 shows that the
  // search starts at the top.
  EXPECT_TRUE(datos.Locate("Nombre", {std::string("fila")}, loPartialKey));
  EXPECT_EQ(datos.RecNo(), 1);
  // Names are split at semicolons and paired with the values in order. pEquipo 11 leaves rows 1
  // and 3, Codigo picks 3, and the double 3.0 equals the integer 3.
  EXPECT_TRUE(datos.Locate("pEquipo;Codigo", {int64_t{11}, 3.0}));
  EXPECT_EQ(datos.RecNo(), 3);
  datos.First();
  // The result holds one value for each name in the last argument, in that order, and is empty
  // when no row matches.
  const std::vector<TFieldValue> hallado = datos.Lookup("Codigo", {int64_t{2}}, "Nombre;pEquipo");
  ASSERT_EQ(hallado.size(), 2u);
  EXPECT_EQ(std::get<std::string>(hallado[0]), "fila 2");
  EXPECT_EQ(std::get<int64_t>(hallado[1]), 10);
  EXPECT_TRUE(datos.Lookup("Codigo", {int64_t{8}}, "Nombre").empty());
  EXPECT_EQ(datos.RecNo(), 1);
  EXPECT_THROW(datos.Locate("Nada", {int64_t{1}}), EDatabaseError);
  EXPECT_FALSE(datos.FindFirst());  // no filter to find with
  // The Find calls use this handler although Filtered is off. It accepts rows 1 and 3, and a
  // search without a further hit leaves the cursor where it was.
  datos.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("pEquipo").AsInteger() == 11; };
  EXPECT_TRUE(datos.FindFirst());
  EXPECT_EQ(datos.RecNo(), 1);
  EXPECT_TRUE(datos.FindNext());
  EXPECT_EQ(datos.RecNo(), 3);
  EXPECT_FALSE(datos.FindNext());
  EXPECT_EQ(datos.RecNo(), 3);
  EXPECT_TRUE(datos.FindPrior());
  EXPECT_EQ(datos.RecNo(), 1);
  EXPECT_TRUE(datos.FindLast());
  EXPECT_EQ(datos.RecNo(), 3);
  EXPECT_EQ(datos.RecordCount(), 3);  // finding filters nothing
}

TEST_F(Marco, FilteredRowsAreReadByRecordNumber) {
  datos.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Codigo").AsInteger() != 2; };
  datos.SetFiltered(true);
  std::vector<TRecordValues> filas;
  // With code 2 filtered out, the rows with codes 1 and 3 are numbered 1 and 2. Reading from
  // number 2 therefore yields one row, whose Data[0] is the code 3.
  ASSERT_EQ(datos.ReadRecords(2, 10, filas), 1);
  EXPECT_EQ(filas[0].RecNo, 2);
  EXPECT_EQ(std::get<int64_t>(filas[0].Data[0]), 3);
  EXPECT_EQ(datos.RecordCount(), 2);
}

}  // namespace
}  // namespace platform::dataset
