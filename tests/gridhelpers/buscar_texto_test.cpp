// The find-text dialog: field matching as a table (yes/no words, exact and
// case-sensitive searches, BLOBs), the walk over a real table's records
// and over a grid's rows in the grid's order, repeat and not-found
// messages, a cancel in the middle, and the dialog driven as a user would.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "gridhelpers/buscar_texto.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/gridhelpers/base_motor.h"

namespace nrv {
namespace {

namespace ds = platform::dataset;

// Booleans match by meaning, so TRUE answers to SI and SÍ, but only on whole words: TRU and S find
// nothing. Text matches on a part unless the search is exact. The last row shows that case counts
// at this level: "AB" is not in "ab", so a search that ignores case must bring both texts to the
// same case before calling this.
TEST(BuscarTexto, OneFieldMatches) {
  struct Caso {
    ds::TFieldType tipo;
    std::string campo;
    std::string buscado;
    bool exacto;
    bool coincide;
  };
  const std::vector<Caso> casos = {
      {ds::ftBoolean, "SÍ", "SÍ", false, true},      {ds::ftBoolean, "TRUE", "SI", false, true},
      {ds::ftBoolean, "TRUE", "SÍ", false, true},    {ds::ftBoolean, "FALSE", "NO", false, true},
      {ds::ftBoolean, "NO", "FALSE", false, true},   {ds::ftBoolean, "TRUE", "NO", false, false},
      {ds::ftBoolean, "TRUE", "TRU", false, false},  {ds::ftBoolean, "SÍ", "S", false, false},
      {ds::ftBlob, "ABC", "ABC", false, false},      {ds::ftString, "ABC", "AB", false, true},
      {ds::ftString, "ABC", "AB", true, false},      {ds::ftString, "AB", "AB", true, true},
      {ds::ftMemo, "UNA\r\nDOS", "DOS", false, true}, {ds::ftString, "ab", "AB", false, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Coincide_Texto_Campo(c.tipo, c.campo, c.buscado, c.exacto), c.coincide) << c.campo << "/" << c.buscado;
  }
  // The message says "más veces" when the second argument is false or the third is true, and plain
  // not found otherwise. An empty field name gives "ningún campo".
  EXPECT_EQ(Mensaje_No_Encontrado("ab", true, false, ""), "El texto \"ab\"\rno ha sido encontrado en ningún campo");
  EXPECT_EQ(Mensaje_No_Encontrado("ab", false, false, "Descripción"),
            "El texto \"ab\"\rno se encuentra más veces en el campo \"Descripción\"");
  EXPECT_EQ(Mensaje_No_Encontrado("ab", true, true, ""), "El texto \"ab\"\rno se encuentra más veces en ningún campo");
}

// The engine's database is declared first, so it is open before the table is built and is removed
// only after the table is gone. Both use the name "Buscar"; that is how the table finds the
// database.
class BuscarMotor : public ::testing::Test {
 protected:
  testing_gridhelpers::tBaseMotor motor{"Buscar"};
  void SetUp() override {
    tabla.SetDatabaseName("Buscar");
    tabla.SetTableName("Tareas");
    tabla.FieldDefs().Add("Id", ds::ftInteger, 0, true);
    tabla.FieldDefs().Add("Descripcion", ds::ftString, 40);
    tabla.FieldDefs().Add("Activo", ds::ftBoolean);
    tabla.FieldDefs().Add("Foto", ds::ftBlob);
    // Ids are appended in ascending order and are the primary key, so the record order is 1 to 6
    // and the tests can name records by Id.
    tabla.IndexDefs().Add("", "Id", ds::ixPrimary | ds::ixUnique);
    tabla.CreateTable({});
    tabla.Open();
    // The second text holds a quote, brackets and an "or" expression, so it is found only if the
    // search handles such characters as plain text. The third and fourth differ only in case, and
    // the fifth contains them without being equal.
    const char* textos[] = {"Revisar caldera", "') or (1=1) or ('", "ab", "AB", "abc", "Llamar a Peña"};
    for (int i = 0; i < 6; ++i) {
      tabla.Append();
      tabla.FieldByName("Id").SetAsInteger(i + 1);
      tabla.FieldByName("Descripcion").SetAsString(textos[i]);
      // True for the odd Ids 1, 3 and 5, false for 2, 4 and 6.
      tabla.FieldByName("Activo").SetAsBoolean(i % 2 == 0);
      tabla.FieldByName("Foto").SetAsString("ab ab ab");
      tabla.Post();
    }
    tabla.First();
    // Messages are collected here instead of being shown, so a test can compare them word for
    // word.
    busqueda.Aviso = [this](const std::string& t) { avisos.push_back(t); };
    // Called during the walk, which gives the test a place to cancel from inside a running search.
    // With cancelarEn at 0 the search is never cancelled.
    busqueda.Procesar_Mensajes = [this] {
      ++pasos;
      if (cancelarEn > 0 && pasos == cancelarEn) busqueda.Cancelar();
    };
  }
  void TearDown() override {
    tabla.Close();
  }
  int Id() { return static_cast<int>(tabla.FieldByName("Id").AsInteger()); }

  korvex::components::TKORVEXTable tabla;
  tBusquedaTexto busqueda;
  std::vector<std::string> avisos;
  int pasos = 0;
  int cancelarEn = 0;
};

// Each case puts the table on a given record, searches, and checks the return value, the record
// left current and the message.
TEST_F(BuscarMotor, SearchesTheRecordsOneAfterAnother) {
  struct Caso {
    tCondicionesBusqueda c;
    int desde;      // the current record before the search
    int encontrado; // the current record after it (the start when none)
    std::string aviso;
  };
  tCondicionesBusqueda todos;
  todos.Texto = "or (1=1";
  // Campo names the field to search, while Nombre_Campo is the caption used in the message, which
  // is why only the second has an accent.
  tCondicionesBusqueda exacto;
  exacto.Texto = "ab";
  exacto.Campo = "Descripcion";
  exacto.Nombre_Campo = "Descripción";
  exacto.Exacto = true;
  tCondicionesBusqueda mayusculas = exacto;
  mayusculas.Mayusculas = true;
  mayusculas.Texto = "AB";
  tCondicionesBusqueda siguiente = exacto;
  siguiente.Desde_Inicio = false;
  tCondicionesBusqueda repetir = exacto;
  repetir.Repetir = true;
  tCondicionesBusqueda si;
  si.Texto = "sí";
  si.Campo = "Activo";
  tCondicionesBusqueda no = si;
  no.Texto = "No";
  tCondicionesBusqueda otro = si;
  otro.Texto = "quizá";
  otro.Nombre_Campo = "Activo";
  tCondicionesBusqueda peña;
  peña.Texto = "PEÑA";
  // From 6, the exact "ab" starts over at the first record and stops at 3. With case respected,
  // "AB" passes over 3 and stops at 4. Going on from 3 without case also gives 4. A repeat from 4
  // has only "abc" and "Llamar a Peña" left, so it returns to 4 with a message. "sí" finds Id 1
  // and "No" finds Id 2 because Activo alternates, and "quizá" is no yes/no word, so the table
  // stays on 3.
  const std::vector<Caso> casos = {
      {todos, 1, 2, ""},
      {exacto, 6, 3, ""},
      {mayusculas, 1, 4, ""},
      // Not from the first record: the current one is not tested.
      {siguiente, 3, 4, ""},
      {repetir, 4, 4, "El texto \"ab\"\rno se encuentra más veces en el campo \"Descripción\""},
      {si, 2, 1, ""},
      {no, 1, 2, ""},
      {otro, 3, 3, "El texto \"quizá\"\rno ha sido encontrado en el campo \"Activo\""},
      {peña, 1, 6, ""},
  };
  for (const Caso& c : casos) {
    avisos.clear();
    // Stops the test if the start record cannot be reached, since the expected result depends on
    // it.
    ASSERT_TRUE(tabla.Locate("Id", {int64_t{c.desde}}));
    EXPECT_EQ(busqueda.Buscar(tabla, nullptr, c.c), c.aviso.empty()) << c.c.Texto;
    EXPECT_EQ(Id(), c.encontrado) << c.c.Texto;
    EXPECT_EQ(avisos, c.aviso.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.aviso}) << c.c.Texto;
  }
  // BLOB fields never match, even searching every field.
  tCondicionesBusqueda blob;
  blob.Texto = "ab ab";
  tabla.First();
  // Each record has "ab ab ab" in Foto and no other field contains "ab ab", so the field type
  // alone makes this fail.
  EXPECT_FALSE(busqueda.Buscar(tabla, nullptr, blob));
  // A cancel in the middle goes back to the start and says nothing.
  tCondicionesBusqueda nada;
  nada.Texto = "zzz";
  ASSERT_TRUE(tabla.Locate("Id", {int64_t{3}}));
  avisos.clear();
  pasos = 0;
  // The second step cancels. A count of exactly 2 shows that the walk ended there instead of
  // running through all six records. The count is reset above because earlier searches raised it.
  cancelarEn = 2;
  EXPECT_FALSE(busqueda.Buscar(tabla, nullptr, nada));
  EXPECT_EQ(pasos, 2);
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(avisos.empty());
}

// The view is sorted on the description, so its order differs from the table's and a walk by
// record would stop at another row.
TEST_F(BuscarMotor, AGridIsWalkedInItsOwnOrder) {
  ds::TDataSource fuente;
  fuente.SetDataSet(&tabla);
  platform::ui::DataSetTableModel modelo;
  modelo.SetDataSource(&fuente);
  platform::ui::grid::TGridTableView vista;
  vista.AddColumn("Id");
  const int descripcion = vista.AddColumn("Descripcion");
  vista.SetModel(&modelo);
  vista.SortBy(descripcion, Qt::DescendingOrder);  // 6? no: "Revisar", "Llamar", "abc", "ab"/"AB", "')..."
  tCondicionesBusqueda c;
  c.Texto = "ab";
  c.Campo = "Descripcion";
  ASSERT_TRUE(busqueda.Buscar(tabla, &vista, c));
  // This is a row of the model, not a position in the sorted view, so it can be used directly with
  // modelo.index. Column 1 there is Descripcion, the second field.
  const int primera = vista.FocusedSourceRow();
  EXPECT_EQ(modelo.data(modelo.index(primera, 1)).toString(), "abc");  // first in the grid's order
  c.Repetir = true;
  c.Desde_Inicio = false;
  ASSERT_TRUE(busqueda.Buscar(tabla, &vista, c));
  EXPECT_NE(vista.FocusedSourceRow(), primera);
  // The last row focused: a repeat ends at once.
  vista.SetFocusedSourceRow(vista.DataController().SourceRow(vista.RecordCount() - 1));
  // The focus was put on the view's last position, translated to a model row by the data
  // controller, so no row is left to search.
  avisos.clear();
  EXPECT_FALSE(busqueda.Buscar(tabla, &vista, c));
  // Campo is set but Nombre_Campo is empty, and the wording follows the caption.
  EXPECT_EQ(avisos, std::vector<std::string>{"El texto \"ab\"\rno se encuentra más veces en ningún campo"});
  // The bindings are undone in reverse: the view lets go of the model before the model lets go of
  // the source.
  vista.SetModel(nullptr);
  modelo.SetDataSource(nullptr);
}

TEST_F(BuscarMotor, TheDialogKeepsItsChoicesAndFindsTheRecord) {
  TFormBuscarTexto dialogo;
  dialogo.Preparar(tabla, false, nullptr, "Tareas pendientes");
  EXPECT_EQ(dialogo.windowTitle(), "Buscar en tareas pendientes");
  // One entry for all fields plus the table's four fields.
  ASSERT_EQ(dialogo.cbCampoBusqueda->count(), 5);
  EXPECT_EQ(dialogo.cbCampoBusqueda->itemText(0), "En todos los campos");
  dialogo.cbTextoBuscado->setEditText("caldera");
  dialogo.show();
  EXPECT_TRUE(dialogo.BtnAceptar->isEnabled());
  // The picture is saved only when the variable names a folder; a normal run writes nothing.
  if (const char* carpeta = std::getenv("KORVEX_CAPTURAS")) {
    dialogo.grab().save(QString("%1/buscar_texto.png").arg(carpeta));
  }
  // Moves to Id 6 so that ending on Id 1 shows the dialog really moved the table.
  tabla.Last();
  dialogo.BtnAceptar_Click();
  EXPECT_TRUE(dialogo.Encontrado());
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(dialogo.cbTextoBuscado->count(), 1);
  dialogo.BtnAceptar_Click();  // the same text is not added twice
  EXPECT_EQ(dialogo.cbTextoBuscado->count(), 1);
  dialogo.hide();
  // Another call on the same data set keeps the field chosen.
  dialogo.cbCampoBusqueda->setCurrentIndex(2);
  dialogo.Preparar(tabla, true, nullptr, "");
  EXPECT_EQ(dialogo.cbCampoBusqueda->currentIndex(), 2);
  EXPECT_EQ(dialogo.windowTitle(), "Buscar en ");
}

}  // namespace
}  // namespace nrv
