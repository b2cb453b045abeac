/*
 * Exercises the data set life cycle on a table in memory: moving, editing, posting, filtering, and
 * telling linked controls about changes. A write needs the edit or insert state and goes to the
 * current record; Post keeps it, Cancel drops it, and moving away settles it one way or the other.
 * Changes travel from the data set through a TDataSource to the field links, and text typed in a
 * control travels back by the same path when the record is posted.
 */
#include "platform/dataset/dataset.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"

namespace platform::dataset {
namespace {

// Each test starts in browse state on the first of three records, with codes 1 to 3 and names
// "fila 1" to "fila 3". Codigo is a required field, which the post tests rely on.
class Tabla : public ::testing::Test {
 protected:
  void SetUp() override {
    datos.FieldDefs() = {{"Codigo", ftInteger, 0, true}, {"Nombre", ftString, 30}};
    datos.Open();
    for (int i = 1; i <= 3; ++i) datos.AppendRecord({int64_t{i}, "fila " + std::to_string(i)});
    datos.First();
  }
  // Walks the whole table, so it moves the cursor: afterwards the data set is at Eof, on the last
  // visible record. The lower-case name works because fields are found ignoring case.
  std::vector<int64_t> Codigos() {
    std::vector<int64_t> codigos;
    for (datos.First(); !datos.Eof(); datos.Next()) codigos.push_back(datos.FieldByName("codigo").AsInteger());
    return codigos;
  }
  TMemoryDataSet datos;
};

TEST_F(Tabla, NavigationEndsAndPositions) {
  EXPECT_EQ(datos.State(), dsBrowse);
  EXPECT_TRUE(datos.Bof());
  EXPECT_EQ(Codigos(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(datos.Eof());
  EXPECT_EQ(datos.FieldByName("Codigo").AsInteger(), 3);  // Eof stays on the last record
  // From record 3 there are just two records to go back, so MoveBy returns the -2 it really moved
  // and not the -5 asked for.
  EXPECT_EQ(datos.MoveBy(-5), -2);
  EXPECT_TRUE(datos.Bof());
  EXPECT_EQ(datos.RecNo(), 1);
  datos.SetRecNo(2);
  const TBookmark marca = datos.GetBookmark();
  datos.Last();
  EXPECT_EQ(datos.RecordCount(), 3);
  datos.GotoBookmark(marca);
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "fila 2");
  // The record deleted is the one the bookmark points to, so the bookmark stops being valid.
  datos.Delete();
  EXPECT_FALSE(datos.BookmarkValid(marca));
  EXPECT_EQ(datos.FieldByName("Codigo").AsInteger(), 3);  // the next record becomes current
  EXPECT_THROW(datos.FieldByName("Nada"), EDatabaseError);
}

TEST_F(Tabla, EditPostCancelAndTheOldValue) {
  datos.Edit();
  EXPECT_EQ(datos.State(), dsEdit);
  datos.FieldByName("Nombre").SetAsString("cambiada");
  EXPECT_TRUE(datos.Modified());
  datos.Cancel();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "fila 1");

  datos.Edit();
  datos.FieldByName("Nombre").SetAsString("cambiada");
  datos.Post();
  EXPECT_EQ(datos.State(), dsBrowse);
  // Leaving the record and coming back shows that the value was stored and not merely left in the
  // edited copy.
  datos.Last();
  datos.First();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "cambiada");

  // Moving posts a modified record and drops an untouched new one.
  datos.Edit();
  datos.FieldByName("Nombre").SetAsString("otra");
  datos.Next();
  // The new record lacks its required Codigo, so posting it would raise. Next can pass quietly
  // only because an untouched record is dropped, and the count stays at 3.
  datos.Insert();
  datos.Next();
  datos.First();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "otra");
  EXPECT_EQ(datos.RecordCount(), 3);
}

TEST_F(Tabla, WritesOutsideEditingReadOnlyFieldsAndRequiredValues) {
  try {
    datos.FieldByName("Nombre").SetAsString("x");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // A read-only field refuses the write even in edit state, so the state check passed here is not
  // the only one.
  datos.FieldByName("Nombre").SetReadOnly(true);
  datos.Edit();
  EXPECT_THROW(datos.FieldByName("Nombre").SetAsString("x"), EDatabaseError);
  datos.Cancel();

  datos.Append();
  try {
    datos.Post();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Codigo' must have a value");
  }
  // A failed Post does not leave insert state; the Cancel that follows is needed to get rid of the
  // record.
  EXPECT_EQ(datos.State(), dsInsert);  // the new record stays to be completed
  datos.Cancel();

  // The data set's flag is enough to lock Codigo, whose own read-only flag was never set.
  datos.SetReadOnly(true);
  EXPECT_THROW(datos.Edit(), EDatabaseError);
  EXPECT_FALSE(datos.FieldByName("Codigo").CanModify());
}

TEST_F(Tabla, InsertEventsAndPostErrorRetry) {
  std::vector<std::string> eventos;
  datos.BeforeInsert = [&](TDataSet&) { eventos.push_back("BeforeInsert"); };
  datos.OnNewRecord = [&](TDataSet& d) {
    eventos.push_back("OnNewRecord");
    d.FieldByName("Codigo").SetAsInteger(99);
  };
  datos.AfterInsert = [&](TDataSet&) { eventos.push_back("AfterInsert"); };
  datos.BeforePost = [&](TDataSet&) { eventos.push_back("BeforePost"); };
  datos.AfterPost = [&](TDataSet&) { eventos.push_back("AfterPost"); };
  int fallos = 0;
  // The handler repairs the record and asks for another attempt through accion. Clearing Codigo
  // below makes the first attempt fail; with 100 filled in the second succeeds, so the handler
  // runs once.
  datos.OnPostError = [&](TDataSet& d, const std::exception&, TDataAction& accion) {
    ++fallos;
    d.FieldByName("Codigo").SetAsInteger(100);
    accion = daRetry;
  };
  datos.Insert();
  EXPECT_FALSE(datos.Modified());  // values set by OnNewRecord are no change of the user's
  datos.FieldByName("Codigo").Clear();
  datos.Post();
  EXPECT_EQ(fallos, 1);
  EXPECT_EQ(datos.FieldByName("Codigo").AsInteger(), 100);
  // BeforePost appears once even though the first attempt failed, so a retry does not repeat the
  // event.
  EXPECT_EQ(eventos, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"}));
  EXPECT_EQ(Codigos(), (std::vector<int64_t>{100, 1, 2, 3}));  // inserted ahead of the current record
}

TEST_F(Tabla, FilterRecordShowsOnlyAcceptedRecords) {
  // The handler runs with the candidate record as the current one and answers through aceptar.
  // SetFiltered switches it on and off: with code 2 refused the count is 2, and it is 3 again
  // afterwards while the handler is still assigned.
  datos.OnFilterRecord = [](TDataSet& d, bool& aceptar) { aceptar = d.FieldByName("Codigo").AsInteger() != 2; };
  datos.SetFiltered(true);
  EXPECT_EQ(Codigos(), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(datos.RecordCount(), 2);
  datos.SetFiltered(false);
  EXPECT_EQ(datos.RecordCount(), 3);
}

// A link that writes down what the data set tells it.
class Enlace : public TFieldDataLink {
 public:
  // The handlers capture this, so an Enlace must stay where it was built. Data changes are logged
  // with the field's text, or "-" when there is no field, and OnUpdateData plays the control that
  // hands its text to the field.
  Enlace() {
    OnDataChange = [this] { registro.push_back("datos " + (Field() ? Field()->AsString() : std::string("-"))); };
    OnEditingChange = [this] { registro.push_back(Editing() ? "editando" : "navegando"); };
    OnUpdateData = [this] { Field()->SetText(textoControl); };
  }
  std::vector<std::string> registro;
  std::string textoControl;
};

TEST_F(Tabla, FieldLinksFollowTheRecordAndHandBackTheirText) {
  TDataSource fuente(&datos);
  Enlace enlace;
  enlace.SetDataSource(&fuente);
  enlace.SetFieldName("Nombre");
  EXPECT_TRUE(enlace.Active());
  ASSERT_EQ(enlace.Field(), &datos.FieldByName("Nombre"));
  // Connecting the link may already have logged something; the log is emptied so that only the
  // move counts.
  enlace.registro.clear();

  datos.Next();
  EXPECT_EQ(enlace.registro, (std::vector<std::string>{"datos fila 2"}));

  // A control starts editing: the source puts the data set into edit.
  enlace.registro.clear();
  EXPECT_TRUE(enlace.Edit());
  enlace.textoControl = "tecleado";
  // Marks the control's text as newer than the field's. Post then asks for it through OnUpdateData
  // before it stores the record.
  enlace.SetModified();
  datos.Post();  // the pending text goes to the field first
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "tecleado");
  EXPECT_EQ(enlace.registro.front(), "editando");
  EXPECT_EQ(enlace.registro.back(), "datos tecleado");

  // A change of another field is no change of this link's field.
  datos.Edit();
  // Emptied after Edit, because the change to edit state is logged too.
  enlace.registro.clear();
  datos.FieldByName("Codigo").SetAsInteger(7);
  EXPECT_TRUE(enlace.registro.empty());
  datos.Cancel();

  // With AutoEdit off the source no longer starts an edit for a control, and the data set is back
  // in browse state after the Cancel.
  fuente.AutoEdit = false;
  EXPECT_FALSE(enlace.Edit());

  // While controls are disabled the two moves are silent; enabling them sends a single
  // notification to bring the link up to date.
  datos.DisableControls();
  enlace.registro.clear();
  datos.Next();
  datos.Prior();
  EXPECT_TRUE(enlace.registro.empty());
  datos.EnableControls();
  EXPECT_EQ(enlace.registro.size(), 1u);

  datos.Close();
  EXPECT_FALSE(enlace.Active());
  EXPECT_EQ(enlace.Field(), nullptr);
}

// The data set goes first, and the source drops its pointer to it; the source goes at the end of
// the block, and the link does the same. Neither may keep an address of something destroyed.
TEST(Vida, SourcesLinksAndDataSetsMayGoInAnyOrder) {
  Enlace enlace;
  {
    auto datos = std::make_unique<TMemoryDataSet>();
    datos->FieldDefs() = {{"A", ftInteger}};
    datos->Open();
    TDataSource fuente(datos.get());
    enlace.SetDataSource(&fuente);
    datos.reset();
    EXPECT_FALSE(enlace.Active());
    EXPECT_EQ(fuente.DataSet(), nullptr);
  }
  EXPECT_EQ(enlace.DataSource(), nullptr);
}

}  // namespace
}  // namespace platform::dataset
