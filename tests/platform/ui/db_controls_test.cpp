/*
 * Checks data-aware controls by sending real key presses, clicks and focus changes to widgets
 * linked to small in-memory data sets. Typing puts the data set into edit state, but the text
 * reaches the field later, when the control loses focus, UpdateRecord is called or the record is
 * posted. Most of these tests need an active window, since focus decides which text a control
 * shows and when it hands it over. Mask translation and the navigator's enabling rules are also
 * checked as plain functions, and the tool bar by its layout alone.
 */
#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "platform/dataset/memory_dataset.h"
#include "platform/ui/db_edit.h"
#include "platform/ui/db_navigator.h"
#include "platform/ui/tool_bar.h"
#include "tests/support/qt_app.h"

namespace platform::ui {
namespace {

using namespace platform::dataset;

TEST(Mascaras, ClassLibraryMasksBecomeQtMasks) {
  EXPECT_EQ(QtInputMask("!99/99/9999;1;_"), "00/00/0000;_");
  // A required digit is 0 in the field's mask and 9 in Qt's, the reverse of the optional digit in
  // the case above.
  EXPECT_EQ(QtInputMask("!00:00;1;*"), "99:99;*");
  // Without a third part the blank falls back to "_", and the optional character c becomes Qt's x.
  EXPECT_EQ(QtInputMask(">LLL-ccc;0"), ">LLL-xxx;_");
  // "<>" ends case conversion, which Qt writes as "!". N is a plain letter in the field's mask but
  // a mask letter in Qt, so it gains a backslash; the 9 was escaped already and stays so.
  EXPECT_EQ(QtInputMask("<>AN\\9"), "!A\\N\\9;_");  // Qt's own mask letters stay literals
  EXPECT_EQ(QtInputMask(""), "");
}

class EdicionDatos : public ::testing::Test {
 protected:
  // The controls are linked while the window is still hidden, and the plain line edit is created
  // first so that neither data control starts with the focus. A fatal failure in the final wait
  // skips the test body, which would be meaningless without an active window.
  void SetUp() override {
    datos.FieldDefs() = {{"Nombre", ftString, 10}, {"Importe", ftFloat}, {"Fecha", ftDate}};
    datos.Open();
    datos.AppendRecord({std::string("Ana"), 1234.5, 45000.0});
    static_cast<TFloatField&>(datos.FieldByName("Importe")).SetDisplayFormat("#,##0.00");
    ventana.resize(300, 100);
    new QLineEdit(&ventana);  // takes the focus first
    nombre = new TDBEdit(&ventana);
    nombre->move(0, 20);
    importe = new TDBEdit(&ventana);
    importe->move(0, 40);
    nombre->SetDataSource(&fuente);
    nombre->SetDataField("Nombre");
    importe->SetDataSource(&fuente);
    importe->SetDataField("Importe");
    ventana.show();
    ventana.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
  }
  // Declared first because a QWidget cannot be built before the application object exists. The
  // window comes after the data source, so it is destroyed earlier and takes its child controls
  // with it while the source is still alive.
  QApplication& aplicacion = testing_support::AplicacionQt();
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  QWidget ventana;
  TDBEdit* nombre = nullptr;
  TDBEdit* importe = nullptr;
};

TEST_F(EdicionDatos, BrowsingShowsTheDisplayTextFocusTheEditText) {
  EXPECT_EQ(importe->text(), "1.234,50");
  EXPECT_EQ(importe->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  importe->setFocus();
  EXPECT_EQ(importe->text(), "1.234,50");  // no edit format: the display format
  // Setting the edit format changes the focused control's text at once. "0.##" has no grouping and
  // drops unused decimals, so 1234.5 turns from "1.234,50" into "1234,5".
  static_cast<TFloatField&>(datos.FieldByName("Importe")).SetEditFormat("0.##");
  EXPECT_EQ(importe->text(), "1234,5");
  datos.Next();  // another record shows at once
  datos.FieldByName("Nombre").SetAlignment(taCenter);
  EXPECT_EQ(nombre->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST_F(EdicionDatos, TypingEditsTheRecordAndLeavingHandsTheTextToTheField) {
  // Records when the field receives the text: it is still empty after the four keys, although the
  // data set is already editing, and holds "Luis" once the focus moves on.
  std::string recibido;
  datos.FieldByName("Nombre").OnSetText = [&](TField& campo, const std::string& texto) {
    recibido = texto;
    campo.SetAsString(texto);
  };
  nombre->setFocus();
  nombre->selectAll();
  QTest::keyClicks(nombre, "Luis");
  EXPECT_EQ(datos.State(), dsEdit);
  EXPECT_TRUE(recibido.empty());
  importe->setFocus();
  EXPECT_EQ(recibido, "Luis");
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Luis");

  // Esc brings the field's text back.
  nombre->setFocus();
  QTest::keyClicks(nombre, "xx");
  QTest::keyClick(nombre, Qt::Key_Escape);
  EXPECT_EQ(nombre->text(), "Luis");
  datos.Post();

  // A field that cannot change refuses the keys and leaves the data set browsing.
  datos.FieldByName("Nombre").SetReadOnly(true);
  nombre->setFocus();
  QTest::keyClicks(nombre, "zz");
  EXPECT_EQ(nombre->text(), "Luis");
  EXPECT_EQ(datos.State(), dsBrowse);
}

TEST_F(EdicionDatos, ATextTheFieldRefusesRaisesAndKeepsTheChange) {
  importe->setFocus();
  importe->selectAll();
  QTest::keyClicks(importe, "12x");
  // The failed conversion leaves both sides as they were: the control keeps "12x" for the user to
  // correct and the field keeps 1234.5.
  EXPECT_THROW(importe->UpdateRecord(), EConvertError);
  EXPECT_EQ(importe->text(), "12x");
  EXPECT_EQ(datos.FieldByName("Importe").AsFloat(), 1234.5);
  EXPECT_THROW(datos.Post(), EConvertError);  // posting hands the text over first
  // The exception stops the post before the record is stored, so the edit stays open.
  EXPECT_EQ(datos.State(), dsEdit);
}

TEST_F(EdicionDatos, AFieldMaskAppliesWhileEditing) {
  datos.FieldByName("Fecha").SetEditMask("!99/99/9999;1;_");
  nombre->SetDataField("Fecha");
  // The mask is applied on focus; while browsing, the control has none, so the display text is not
  // forced into it.
  EXPECT_TRUE(nombre->inputMask().isEmpty());
  nombre->setFocus();
  EXPECT_EQ(nombre->inputMask(), "00/00/0000;_");
  EXPECT_EQ(nombre->EditText(), "15/03/2023");
  nombre->selectAll();
  QTest::keyClick(nombre, Qt::Key_Delete);
  // Clearing a masked text leaves its frame: EditText gives the blanks and the slashes, not an
  // empty string.
  EXPECT_EQ(nombre->EditText(), "__/__/____");
}

TEST(Navegador, ButtonsFollowTheDataSetsState) {
  // Pairs one set of facts with the expected state of the buttons: character b of the string
  // belongs to the button whose TNavigateBtn value is b. Reordering that enumeration changes the
  // meaning of all these strings.
  struct Caso {
    TNavigatorFacts hechos;
    const char* habilitados;  // one letter per button, "1" enabled
  };
  const Caso casos[] = {
      {{false, false, false, false, true}, "0000000000"},
      {{true, false, true, false, true}, "0011111001"},   // on the first record
      {{true, false, true, true, true}, "0000101001"},    // empty: edit inserts
      {{true, true, false, false, true}, "1111110111"},   // editing
      {{true, false, false, true, false}, "1100000001"},  // last record, read-only
  };
  for (const Caso& c : casos) {
    QString habilitados;
    for (int b = 0; b < kNavigatorButtons; ++b) {
      habilitados += NavigatorButtonEnabled(static_cast<TNavigateBtn>(b), c.hechos) ? '1' : '0';
    }
    EXPECT_EQ(habilitados, c.habilitados);
  }

  testing_support::AplicacionQt();
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"A", ftInteger}};
  datos.Open();
  datos.AppendRecord({int64_t{1}});
  datos.AppendRecord({int64_t{2}});
  datos.First();
  TDataSource fuente(&datos);
  TDBNavigator navegador;
  navegador.SetDataSource(&fuente);
  EXPECT_FALSE(navegador.Button(nbPrior)->isEnabled());
  // The first click goes from record 1 to record 2; the second tries to go further and stays
  // there, so the field still reads 2.
  navegador.Button(nbNext)->click();
  navegador.Button(nbNext)->click();  // reaching the end disables next and last
  EXPECT_EQ(datos.FieldByName("A").AsInteger(), 2);
  EXPECT_FALSE(navegador.Button(nbNext)->isEnabled());
  EXPECT_TRUE(navegador.Button(nbPrior)->isEnabled());
  int preguntas = 0;
  // Answers no the first time and yes the second, so the first click on delete leaves both records
  // and the second removes one.
  navegador.ConfirmDelete = [&] { return ++preguntas > 1; };
  navegador.Button(nbDelete)->click();
  EXPECT_EQ(datos.RecordCount(), 2);
  navegador.Button(nbDelete)->click();
  EXPECT_EQ(datos.RecordCount(), 1);

  // A list shorter than the button count replaces the leading hints, and the rest keep their
  // default text, as the third one shows.
  navegador.SetHints({"Primero", "Anterior"});
  EXPECT_EQ(navegador.Hints().mid(0, 3), (QStringList{"Primero", "Anterior", "Next record"}));
}

TEST(BarraHerramientas, AWrapableBarTakesMoreLinesAnotherHidesWhatDoesNotFit) {
  testing_support::AplicacionQt();
  TToolBar barra;
  QList<QAction*> acciones;
  for (int i = 0; i < 8; ++i) {
    acciones << new QAction(QString("Botón %1").arg(i), &barra);
    barra.addAction(acciones.back());
  }
  const int unaLinea = barra.sizeHint().height();
  // Room for about three buttons, so eight need at least three lines; that is why the height asked
  // for must exceed two.
  const int ancho = barra.ButtonOf(acciones[0])->sizeHint().width() * 3;
  EXPECT_TRUE(barra.Wrapable());
  EXPECT_GT(barra.heightForWidth(ancho), unaLinea * 2);
  barra.resize(ancho, barra.heightForWidth(ancho));
  barra.show();
  // The layout runs from posted events, so button geometry is read after they have been handled,
  // here and after each resize below.
  QApplication::processEvents();
  // A button's geometry is relative to the bar, its parent, so it can be compared with the bar's
  // own rectangle.
  auto dentro = [&](QAction* accion) { return barra.rect().contains(barra.ButtonOf(accion)->geometry()); };
  for (QAction* accion : acciones) EXPECT_TRUE(dentro(accion));

  barra.SetWrapable(false);
  barra.resize(ancho, unaLinea);
  QApplication::processEvents();
  EXPECT_TRUE(dentro(acciones[0]));
  EXPECT_FALSE(dentro(acciones[7]));
  barra.SetWrapable(true);
  barra.resize(ancho, barra.heightForWidth(ancho));
  QApplication::processEvents();
  EXPECT_TRUE(dentro(acciones[7]));

  // Removing an action does not delete it, as the bar is still its parent; the pointer stays valid
  // for the lookup, which must now find no button.
  barra.removeAction(acciones[7]);
  EXPECT_EQ(barra.ButtonOf(acciones[7]), nullptr);
}

}  // namespace
}  // namespace platform::ui

#include "platform/ui/db_memo.h"

namespace platform::ui {
namespace {

// A window with a line edit, which has the focus first, and a data-aware
// control on the one field of a one-record data set.
template <class Control>
struct UnCampo {
  // Fills the data set but leaves the control unlinked, so a test can still prepare it, for
  // example with list items, before calling Mostrar.
  UnCampo(const dataset::TFieldDef& campo, const std::string& valor) {
    datos.FieldDefs() = {campo};
    datos.Open();
    datos.AppendRecord({valor});
    control->move(0, 30);
  }
  // Links the control to the field and shows the window.
  void Mostrar() {
    control->SetDataSource(&fuente);
    control->SetDataField(datos.FieldDefs().front().Name);
    ventana.show();
    ventana.activateWindow();
    // A fatal assertion returns from this function alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
  }
  QApplication& aplicacion = testing_support::AplicacionQt();
  dataset::TMemoryDataSet datos;
  dataset::TDataSource fuente{&datos};
  QWidget ventana;
  // Created before the data control so that it gets the focus first; moving the focus back to it
  // is how the tests make the control hand over its text. The window owns both widgets.
  QLineEdit* otro = new QLineEdit(&ventana);
  Control* control = new Control(&ventana);
};

TEST(MemoDatos, ShowsTheTextEditsTheRecordAndHandsTheTextBack) {
  UnCampo<TDBMemo> prueba({"Notas", dataset::ftMemo}, "primera línea\nsegunda");
  ASSERT_NO_FATAL_FAILURE(prueba.Mostrar());
  dataset::TMemoryDataSet& datos = prueba.datos;
  TDBMemo* memo = prueba.control;
  QLineEdit* otro = prueba.otro;
  EXPECT_EQ(memo->toPlainText(), "primera línea\nsegunda");

  memo->setFocus();
  // Puts the cursor after the last line, so the typed "!" lands at the end of the stored text and
  // the line break in the middle is seen to survive the round trip.
  memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo, "!");
  EXPECT_EQ(datos.State(), dataset::dsEdit);
  otro->setFocus();
  EXPECT_EQ(datos.FieldByName("Notas").AsString(), "primera línea\nsegunda!");
  datos.Post();

  // Here the control is read-only, not the field: the key must change neither the text nor the
  // data set's state.
  memo->SetReadOnly(true);
  memo->setFocus();
  QTest::keyClicks(memo, "x");
  EXPECT_EQ(datos.State(), dataset::dsBrowse);
  EXPECT_EQ(memo->toPlainText(), "primera línea\nsegunda!");

  datos.Next();
  // Closing takes the field's value away, and the memo must empty itself instead of keeping the
  // last text.
  datos.Close();
  EXPECT_TRUE(memo->toPlainText().isEmpty());
}

}  // namespace
}  // namespace platform::ui

#include "platform/ui/db_combo_box.h"

namespace platform::ui {
namespace {

TEST(ComboDatos, AChoiceEditsTheRecordAndLeavingStoresIt) {
  UnCampo<TDBComboBox> prueba({"Estado", dataset::ftString, 10}, "Baja");
  dataset::TMemoryDataSet& datos = prueba.datos;
  TDBComboBox* combo = prueba.control;
  QLineEdit* otro = prueba.otro;
  // The items are added before the control is linked, so the stored "Baja" is in the list when it
  // is first shown.
  combo->addItems({"Alta", "Baja", "Pendiente"});
  ASSERT_NO_FATAL_FAILURE(prueba.Mostrar());
  EXPECT_EQ(combo->currentText(), "Baja");

  combo->setFocus();
  // Down moves from "Baja" to the next item, "Pendiente". The choice opens the edit at once, but
  // the field is checked after the focus has left.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(datos.State(), dataset::dsEdit);
  EXPECT_EQ(combo->currentText(), "Pendiente");
  otro->setFocus();
  EXPECT_EQ(datos.FieldByName("Estado").AsString(), "Pendiente");
  datos.Post();

  combo->SetReadOnly(true);
  combo->setFocus();
  // Up would pick "Baja" in an editable combo; read-only keeps both the choice and the browse
  // state.
  QTest::keyClick(combo, Qt::Key_Up);
  EXPECT_EQ(combo->currentText(), "Pendiente");
  EXPECT_EQ(datos.State(), dataset::dsBrowse);
}

}  // namespace
}  // namespace platform::ui
