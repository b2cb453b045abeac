// The shared memo menu and the data module's memos over a real table: what
// the menu enables, what "&Eliminar" removes, when a double click or
// "&Maximizar" opens the memo viewer, the viewer's "&Restaurar" entry, and
// the work-order subtitle.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/shell/memo_comun.h"
#include "data/config.h"
#include "data/registro_config.h"
#include "engine/components/korvex_table.h"
#include "gridhelpers/ver_memo.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/db_memo.h"
#include "tests/gridhelpers/base_motor.h"

namespace nrv {
namespace {

namespace ds = platform::dataset;

// The rows are filled by position, so the order of the fields in both structures matters here. The
// first fact is whether the memo can be written; the third alone turns copying on, but cutting
// needs both. In the last row, a selection in a writable memo gives cut and copy, with undo and
// paste off.
TEST(MenuMemo, EntriesFollowTheTargetsFacts) {
  struct tCaso {
    tHechosMenuMemo Hechos;
    tEstadoMenuMemo Estado;
  };
  const tCaso casos[] = {
      // Browsing: only copying a selection.
      {{false, true, true, true}, {false, false, false, true, false, false}},
      {{false, false, false, false}, {}},
      // Writable: undo, cut, paste only with their facts.
      {{true, false, false, false}, {true, false, false, false, false, true}},
      {{true, true, true, true}, {true, true, true, true, true, true}},
      {{true, false, true, false}, {true, false, true, true, false, true}},
  };
  for (const tCaso& c : casos) EXPECT_EQ(Estado_Menu_Memo(c.Hechos), c.Estado);
}

// Both conditions are needed: the flag without a number gives no subtitle, and neither does a
// number without the flag.
TEST(MenuMemo, WorkOrderSubtitleOnlyForTheTaskQueries) {
  EXPECT_EQ(Subtitulo_Memo(true, "2026/0012"), " (Orden de Trabajo=2026/0012)");
  EXPECT_EQ(Subtitulo_Memo(true, ""), "");
  EXPECT_EQ(Subtitulo_Memo(false, "7"), "");
}

// Ties a memo to the single record of a real table through a data source. Each test begins
// browsing, with "ab\ncd" in the memo.
class MemoComun : public ::testing::Test {
 protected:
  // Declared before the table so that it is built first and destroyed last. Its name is the
  // database name the table asks for.
  testing_gridhelpers::tBaseMotor motor{"MemoComun"};
  void SetUp() override {
    tabla.SetDatabaseName("MemoComun");
    tabla.SetTableName("Tareas");
    tabla.FieldDefs().Add("Id", ds::ftInteger, 0, true);
    tabla.FieldDefs().Add("sNumOT", ds::ftString, 20);
    tabla.FieldDefs().Add("mNotas", ds::ftMemo);
    tabla.IndexDefs().Add("", "Id", ds::ixPrimary | ds::ixUnique);
    tabla.CreateTable({});
    tabla.Open();
    tabla.Append();
    tabla.FieldByName("Id").SetAsInteger(1);
    tabla.FieldByName("sNumOT").SetAsString("2026/0001");
    tabla.FieldByName("mNotas").SetAsString("ab\ncd");
    tabla.Post();
    fuente.SetDataSet(&tabla);
    memo.SetDataSource(&fuente);
    memo.SetDataField("mNotas");
    memo.resize(300, 200);
    memo.show();
    Preparar_Memo(memo);
    // Another test's shared actions may still own the program's menu.
    anterior = MenuMemo;
    // The program-wide pointer now refers to a member of this fixture, so TearDown must put the
    // old one back before the fixture is destroyed.
    MenuMemo = &menu;
    maximizarAntes = Config().Leer(cfg::MaximizarMemos);
  }
  void TearDown() override {
    MenuMemo = anterior;
    Config().Fijar(cfg::MaximizarMemos, maximizarAntes);
    // The chain is undone from the memo inwards, so neither the memo nor the source is still
    // attached when the table closes.
    memo.SetDataSource(nullptr);
    fuente.SetDataSet(nullptr);
    tabla.Close();
  }
  // Runs `accion` with the memo viewer up: `mientras` sees it, then it closes.
  bool Con_Visor(const std::function<void()>& accion, const std::function<void(TFormVerMemo&)>& mientras = {}) {
    bool visto = false;
    QTimer::singleShot(0, [&] {
      if (auto* visor = qobject_cast<TFormVerMemo*>(QApplication::activeModalWidget())) {
        visto = true;
        if (mientras) mientras(*visor);
        // Ends the viewer's loop; without it `accion` would never return.
        visor->reject();
      }
    });
    accion();
    QApplication::processEvents();
    return visto;
  }
  // Sent to the viewport, the child widget that receives a text editor's mouse events.
  void Doble_Click() { QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, memo.viewport()->rect().center()); }

  korvex::components::TKORVEXTable tabla;
  ds::TDataSource fuente;
  platform::ui::TDBMemo memo;
  TMenuMemo menu;
  TMenuMemo* anterior = nullptr;
  bool maximizarAntes = false;
};

// Three conditions must hold together: the record is being edited, the memo is not read-only and
// it is enabled. Each is taken away in turn.
TEST_F(MemoComun, WritableOnlyWhileTheRecordIsEditedAndTheMemoIsOpenToIt) {
  EXPECT_FALSE(Memo_Escribible(memo));
  tabla.Edit();
  EXPECT_TRUE(Memo_Escribible(memo));
  memo.SetReadOnly(true);
  EXPECT_FALSE(Memo_Escribible(memo));
  memo.SetReadOnly(false);
  memo.setEnabled(false);
  EXPECT_FALSE(Memo_Escribible(memo));
  memo.setEnabled(true);
  tabla.Cancel();
}

// Mostrar receives the memo and Ejecutar only the entry's name, so each deletion is preceded by
// showing the menu over the memo.
TEST_F(MemoComun, DeleteTakesTheSelectionOrOneCharacterAndNothingWhileBrowsing) {
  auto caret = [&](int posicion) {
    QTextCursor c = memo.textCursor();
    c.setPosition(posicion);
    memo.setTextCursor(c);
  };
  caret(2);  // before the line break
  menu.Mostrar(memo, memo.mapToGlobal(QPoint(5, 5)));
  menu.Menu()->hide();
  menu.Ejecutar("OpcEliminar");
  EXPECT_EQ(memo.toPlainText(), "ab\ncd") << "browsing: nothing removed";

  tabla.Edit();
  caret(2);
  menu.Mostrar(memo, memo.mapToGlobal(QPoint(5, 5)));
  menu.Ejecutar("OpcEliminar");
  EXPECT_EQ(memo.toPlainText(), "abcd") << "the line break counts as one character";
  // The first setPosition moves caret and anchor to 0 and the second moves only the caret to 2.
  // That selects "ab", so deleting it from "abcd" leaves "cd".
  QTextCursor seleccion = memo.textCursor();
  seleccion.setPosition(0);
  seleccion.setPosition(2, QTextCursor::KeepAnchor);
  memo.setTextCursor(seleccion);
  menu.Mostrar(memo, memo.mapToGlobal(QPoint(5, 5)));
  menu.Ejecutar("OpcEliminar");
  EXPECT_EQ(memo.toPlainText(), "cd");
  menu.Menu()->hide();
  tabla.Cancel();
}

// The option governs the double click alone: "&Maximizar" opens the viewer while it is off.
TEST_F(MemoComun, DoubleClickOpensTheViewerOnlyWhenTheOptionIsOnAndMaximiseAlways) {
  Config().Fijar(cfg::MaximizarMemos, false);
  EXPECT_FALSE(Con_Visor([&] { Doble_Click(); }));

  QString durante;
  std::string subtitulo;
  EXPECT_TRUE(Con_Visor(
      [&] {
        menu.Mostrar(memo, memo.mapToGlobal(QPoint(5, 5)));
        menu.Menu()->hide();
        menu.Ejecutar("OpcMaximizar");
      },
      [&](TFormVerMemo& visor) {
        // Read while the viewer is up, because the entry is "&Maximizar" again by the time
        // Con_Visor returns.
        durante = menu.Accion("OpcMaximizar")->text();
        EXPECT_EQ(visor.DbMemo->toPlainText(), "ab\ncd");
        EXPECT_FALSE(MaximizandoMemo) << "the flag is lowered once the viewer shows";
      }));
  EXPECT_EQ(durante, "&Restaurar");
  EXPECT_EQ(menu.Accion("OpcMaximizar")->text(), "&Maximizar");
  EXPECT_FALSE(MaximizandoMemo);

  Config().Fijar(cfg::MaximizarMemos, true);
  EXPECT_TRUE(Con_Visor([&] { Doble_Click(); }));
}

}  // namespace
}  // namespace nrv
