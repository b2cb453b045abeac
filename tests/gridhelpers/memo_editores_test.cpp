// The memo grid editor and the memo viewer over a real table: a memo loaded
// into rows and written back, rows deleted, moved and added while the
// record is edited, nothing written while it is browsed; the viewer's
// texts, its find, and what it hands back to the memo control.
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/textos.h"
#include "gridhelpers/grid_memo.h"
#include "gridhelpers/ver_memo.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/db_memo.h"
#include "tests/gridhelpers/base_motor.h"

namespace nrv {
namespace {

namespace ds = platform::dataset;

// The table stays positioned on the first record in browse mode. A test that wants to write must
// call Edit itself, since both editors take their permission to change the memo from the table's
// state.
class MemoMotor : public ::testing::Test {
 protected:
  testing_gridhelpers::tBaseMotor motor{"Memos"};
  void SetUp() override {
    tabla.SetDatabaseName("Memos");
    tabla.SetTableName("Equipos");
    tabla.FieldDefs().Add("Id", ds::ftInteger, 0, true);
    tabla.FieldDefs().Add("sNombre", ds::ftString, 40);
    tabla.FieldDefs().Add("mMiembros", ds::ftMemo);
    tabla.IndexDefs().Add("", "Id", ds::ixPrimary | ds::ixUnique);
    tabla.CreateTable({});
    tabla.Open();
    // Lines alternate between name and post, so two lines make one row. The second memo is a
    // single line without an end, the case of a row that is half filled.
    const char* memos[] = {"Ana\r\nJefa\r\nLuis\r\nAyudante\r\nEva\r\nTécnica\r\nPío\r\nAprendiz\r\n", "Sola"};
    for (int i = 0; i < 2; ++i) {
      tabla.Append();
      tabla.FieldByName("Id").SetAsInteger(i + 1);
      tabla.FieldByName("sNombre").SetAsString(i == 0 ? "Mantenimiento" : "Ventas");
      tabla.FieldByName("mMiembros").SetAsString(memos[i]);
      tabla.Post();
    }
    tabla.First();
    fuente.SetDataSet(&tabla);
  }
  void TearDown() override {
    // The source lets go of the table before it is closed, so that nothing bound to it reacts to
    // the closing.
    fuente.SetDataSet(nullptr);
    tabla.Close();
  }
  tParametrosGridMemo Parametros() {
    tParametrosGridMemo p;
    p.Campo_Memo = "mMiembros";
    // The number of columns says how many memo lines make a row; the titles and widths below give
    // one entry for each.
    p.Columnas = 2;
    p.Titulos = {"Nombre completo", "Puesto en el equipo"};
    p.Anchuras = {50, 50};
    p.Al_Cambiar = [this] { ++cambios; };
    return p;
  }
  korvex::components::TKORVEXTable tabla;
  ds::TDataSource fuente;
  int cambios = 0;
};

TEST_F(MemoMotor, TheGridEditorLoadsEditsAndSavesTheMemo) {
  QWidget ventana;
  ventana.resize(500, 300);
  auto* panel = new QWidget(&ventana);
  panel->setObjectName("PanelMiembros");
  panel->resize(500, 300);
  tGridMemo editor(panel, tabla, Parametros());
  ventana.show();
  TFormGridMemo& f = editor.Formulario();
  // Eight lines in two columns make four rows, and the line end after the last word does not add
  // an empty fifth.
  EXPECT_EQ(f.Filas(), (std::vector<tFilaMemo>{{"Ana", "Jefa"}, {"Luis", "Ayudante"}, {"Eva", "Técnica"}, {"Pío", "Aprendiz"}}));
  EXPECT_EQ(f.toolTip(), "4 registros");

  // Browsing: the actions change nothing and nothing is written.
  f.Seleccionar(1, 1);
  f.AccBorrar->trigger();
  EXPECT_EQ(f.Tabla().RecordCount(), 4);
  // Saving outside an edit must leave the table browsing: the editor may not put the record into
  // edit mode by itself.
  f.Guardar_Memo();
  EXPECT_EQ(tabla.State(), ds::dsBrowse);

  tabla.Edit();
  // The state of the table has changed behind the editor, so it is told to refresh before the
  // actions are expected to work.
  editor.Actualizar();
  // Deleting the row in position 2 of 4 renumbers 1 to 3 and selects position 2.
  f.Seleccionar(1, 1);
  f.AccBorrar->trigger();
  EXPECT_EQ(f.Filas(), (std::vector<tFilaMemo>{{"Ana", "Jefa"}, {"Eva", "Técnica"}, {"Pío", "Aprendiz"}}));
  // The selection stays at the same position, number 1 counted from 0, which now holds Eva instead
  // of the deleted Luis.
  EXPECT_EQ(f.DBGrid->currentIndex().row(), 1);
  EXPECT_GT(cambios, 0);
  // The first row up, the last down: nothing moves; the first down does.
  f.Seleccionar(0, 1);
  f.AccSubir->trigger();
  f.Seleccionar(2, 1);
  f.AccBajar->trigger();
  f.Seleccionar(0, 2);
  f.AccBajar->trigger();
  EXPECT_EQ(f.Filas(), (std::vector<tFilaMemo>{{"Eva", "Técnica"}, {"Ana", "Jefa"}, {"Pío", "Aprendiz"}}));
  // The selection goes with the moved row: Ana was at position 0 and is now at 1.
  EXPECT_EQ(f.DBGrid->currentIndex().row(), 1);
  // A new blank row is never written.
  f.AccCrear->trigger();
  // The blank row counts as a record of the grid's own table until saving, where it is left out.
  EXPECT_EQ(f.Tabla().RecordCount(), 4);
  if (const char* capturas = std::getenv("KORVEX_CAPTURAS")) ventana.grab().save(QString("%1/grid_memo.png").arg(capturas));
  editor.Guardar_Memo();
  // Three rows of two columns give six lines, each ended by a single carriage return, although the
  // memo was loaded with carriage return and line feed.
  EXPECT_EQ(tabla.FieldByName("mMiembros").AsString(), "Eva\rTécnica\rAna\rJefa\rPío\rAprendiz\r");
  tabla.Post();

  // Another record: its memo, one row, half empty.
  tabla.Next();
  editor.Actualizar();
  // One line for two columns: the missing cell is filled with an empty text instead of dropping
  // the row.
  EXPECT_EQ(f.Filas(), (std::vector<tFilaMemo>{{"Sola", ""}}));
  EXPECT_EQ(f.toolTip(), "");
}

TEST(VerMemo, Texts) {
  EXPECT_EQ(Titulo_Ver_Memo(false, "Notas", 3, "Tareas"), "Ver campo \"Notas\" del módulo \"Tareas\"");
  EXPECT_EQ(Titulo_Ver_Memo(true, "Notas", 0, ""), "Editar campo \"Notas\"");
  EXPECT_EQ(Titulo_Informe_Memo("Notas", 3, "Tareas"), "Contenido del campo \"Notas\" del módulo \"Tareas\"");
  // The module is named only when the number is not 0, so here "Tareas" is left out although it
  // was given.
  EXPECT_EQ(Titulo_Informe_Memo("Notas", 0, "Tareas"), "Contenido del campo \"Notas\"");
  EXPECT_EQ(Titulo_Impreso_Memo("Caldera", ""), "Caldera");
  EXPECT_EQ(Titulo_Impreso_Memo("Caldera", " (Orden de Trabajo=12)"), "Caldera\r (Orden de Trabajo=12)");
  // An empty line in the middle is kept as a line, while a line end at the very end of the text,
  // as in the next check, adds none.
  EXPECT_EQ(Separar_Lineas("uno\r\ndos\r\n\r\ntres"), (std::vector<std::string>{"uno", "dos", "", "tres"}));
  EXPECT_EQ(Separar_Lineas("uno\r\n"), (std::vector<std::string>{"uno"}));
  struct Caso {
    const char* buscado;
    int desde;
    bool entera, caso;
    int donde;
  };
  // In the text searched, "cal" begins at 8 inside "caldera" and at 21 as a word of its own. Whole
  // words skip the first, and so does starting at 9; from 22 on nothing is left. Matching case
  // finds no "CAL", and an empty search gives -1.
  const Caso casos[] = {{"cal", 0, false, false, 8}, {"CAL", 0, false, true, -1}, {"cal", 0, true, false, 21},
                        {"cal", 9, false, false, 21}, {"cal", 22, false, false, -1}, {"", 0, false, false, -1}};
  for (const Caso& c : casos) {
    EXPECT_EQ(Buscar_En_Texto("Revisar caldera y la cal.", c.buscado, c.desde, c.entera, c.caso), c.donde) << c.buscado;
  }
}

TEST_F(MemoMotor, TheViewerReadsOrEditsAndHandsTheTextBack) {
  QPlainTextEdit control;
  control.setPlainText(QString::fromStdString(tabla.FieldByName("mMiembros").AsString()));
  std::vector<std::string> avisos;
  tServiciosVerMemo s;
  s.Aviso = [&](const std::string& t) { avisos.push_back(t); };
  s.Recordar_Tamanio = true;
  s.Ancho = 700;
  s.Alto = 450;
  // The lambda holds s by reference, so the size saved on closing reaches this variable and can be
  // checked after the window has gone.
  s.Guardar_Tamanio = [&](int w, int h, bool m) {
    s.Ancho = w;
    s.Alto = h;
    s.Maximizada = m;
  };
  {
    TFormVerMemo ventana(control, fuente, "mMiembros", "", "sNombre", s);
    ventana.show();
    EXPECT_TRUE(ventana.windowTitle().startsWith("Ver campo"));
    EXPECT_EQ(ventana.edDescripcion->text(), "Mantenimiento");
    EXPECT_EQ(ventana.size(), QSize(700, 450));
    // The table is browsing, so the viewer must ignore the typing.
    QTest::keyClicks(ventana.DbMemo, "xyz");
    EXPECT_FALSE(ventana.DbMemo->toPlainText().contains("xyz"));
    ventana.Texto_Buscado = "Luis";
    ventana.Buscar_Texto(false);
    EXPECT_EQ(ventana.DbMemo->textCursor().selectedText(), "Luis");
    // The argument true asks for the next match. "Luis" occurs once, so the search ends in a
    // notice instead of starting again from the top.
    ventana.Buscar_Texto(true);
    EXPECT_EQ(avisos, std::vector<std::string>{"El texto \"Luis\"\rno se encuentra más veces "});
    avisos.clear();
    ventana.Imprimir();  // no preview service: said, not silently skipped
    EXPECT_EQ(avisos, std::vector<std::string>{"La vista previa de informes no está disponible."});
    if (const char* capturas = std::getenv("KORVEX_CAPTURAS")) ventana.grab().save(QString("%1/ver_memo.png").arg(capturas));
    ventana.resize(800, 500);
    // Closing by reject still stores the new size, as the check for 800 after the block shows.
    ventana.reject();
  }
  EXPECT_EQ(s.Ancho, 800);
  EXPECT_FALSE(control.toPlainText().contains("xyz"));

  // The same window opened on a record being edited lets the text be changed, and its title says
  // "Editar" in place of "Ver".
  tabla.Edit();
  {
    TFormVerMemo ventana(control, fuente, "mMiembros", "", "sNombre", s);
    ventana.show();
    EXPECT_TRUE(ventana.windowTitle().startsWith("Editar campo"));
    ventana.DbMemo->moveCursor(QTextCursor::End);
    ventana.DbMemo->insertPlainText("Nuevo");
    // Even reject hands the text back to the control, so here it does not mean that the changes
    // are dropped.
    ventana.reject();
  }
  EXPECT_TRUE(control.toPlainText().endsWith("Nuevo"));
  // Leaves edit mode without posting, so the table is browsing again when TearDown closes it.
  tabla.Cancel();
}

}  // namespace
}  // namespace nrv
