/*
 * Checks the rules for typed numbers, dates, times and list choices, first as plain functions and
 * then through real widgets. The rule functions take the text, the cursor position and the key and
 * return a verdict or a new text, so they can be tried in tables without a window. The widget
 * tests then send keys, clicks and focus changes to hooked controls and look at the text, the
 * focus and the recorded messages.
 */
#include "foundation/ui/edit_rules.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/ui/edit_hooks.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(TeclaNumero, KeysANumberEditTakes) {
  struct Caso {
    const char* texto;
    int cursor;
    int etiqueta;
    char tecla;
    bool aceptada;
    char inserta;
  };
  // The first argument allows decimals and the second a sign. The resulting tag is all the key
  // filter knows about the edit.
  const int real = Etiqueta_Numero(true, false);
  const int entero = Etiqueta_Numero(false, false);
  const int realConSigno = Etiqueta_Numero(true, true);
  const Caso casos[] = {
      {"12", 2, real, '.', true, ','},          // "." becomes the locale's separator
      {"1,2", 3, real, ',', false, 0},          // a second separator is refused
      {"12", 2, entero, ',', false, 0},         // integers take no separator
      {"-5", 0, realConSigno, ',', false, 0},   // not ahead of the sign
      {"5", 1, realConSigno, '-', false, 0},    // a sign only at the start
      {"5", 0, realConSigno, '-', true, '-'},
      {"-5", 0, realConSigno, '+', false, 0},   // one sign
      {"5", 0, real, '-', false, 0},            // no sign without the signed flag
      {"-5", 0, realConSigno, '7', false, 0},   // no digit ahead of the sign
      {"-5", 1, realConSigno, '7', true, '7'},
      {"5", 1, real, 'a', false, 0},
      {"5", 1, real, '\b', true, '\b'},          // control characters pass
  };
  for (const Caso& c : casos) {
    // The separator is passed in, so the table does not depend on the locale of the machine.
    const tTeclaNumero r = Filtrar_Tecla_Numero(c.texto, c.cursor, c.etiqueta, QChar(c.tecla), QChar(','));
    EXPECT_EQ(r.Aceptada, c.aceptada) << c.texto << " + " << c.tecla;
    // A refused key inserts nothing, so the 0 in those rows is not compared.
    if (c.aceptada) {
      EXPECT_EQ(r.Caracter, QChar(c.inserta)) << c.texto << " + " << c.tecla;
    }
  }
}

TEST(Fechas, BlankRequiredAndWrongDates) {
  EXPECT_TRUE(Es_Fecha_Blanca("__/__/____"));
  EXPECT_TRUE(Es_Fecha_Blanca("  /  /    "));
  tValidacionFecha v = Validar_Fecha("__/__/____", true);
  EXPECT_FALSE(v.Correcta);
  EXPECT_EQ(v.Mensaje, "No se puede dejar esta fecha en blanco");
  v = Validar_Fecha("__/__/____", false);
  EXPECT_TRUE(v.Correcta);
  // A blank date that is allowed counts as correct, and Vaciar tells the caller to clear the value
  // and not to store the mask text.
  EXPECT_TRUE(v.Vaciar);
  v = Validar_Fecha("31/02/2020", true);
  EXPECT_FALSE(v.Correcta);
  EXPECT_EQ(v.Mensaje, "La fecha \"31/02/2020\" no es correcta");
  EXPECT_TRUE(Validar_Fecha("29/02/2020", true).Correcta);
}

// A blank in front of a single hour digit is fine, as in "_9:30", but a blank after it leaves the
// hour unfinished. The second argument fills a missing half of the day and never replaces one that
// was typed.
TEST(Horas, TypedTimesAndTheirFixes) {
  EXPECT_TRUE(Validar_Hora("_9:30", "").Correcta);
  EXPECT_FALSE(Validar_Hora("1_:30", "").Correcta);
  EXPECT_FALSE(Validar_Hora("__:30", "").Correcta);
  EXPECT_TRUE(Validar_Hora("__:__", "").Correcta);  // nothing typed
  EXPECT_EQ(Validar_Hora("25:00", "").Mensaje, "La hora \"25:00\" no es correcta");
  EXPECT_EQ(Validar_Hora("09:30 __", "AM").Texto, "09:30 AM");
  EXPECT_EQ(Validar_Hora("09:30 PM", "AM").Texto, "09:30 PM");
}

// Positions 0 and 1 step the hour, 3 and 4 the minutes, and 2 is the colon, where nothing moves.
// Values stop at their limits and neither wrap nor carry: 9:59 stays 9:59. The highest hour is 23,
// or 12 with AM/PM.
TEST(Horas, ArrowKeysStepHoursAndMinutesWithinLimits) {
  EXPECT_EQ(Paso_Hora("09:30", 0, true, false), "10:30");
  EXPECT_EQ(Paso_Hora("23:30", 1, true, false), "23:30");
  EXPECT_EQ(Paso_Hora("12:30 PM", 1, true, true), "12:30 PM");
  EXPECT_EQ(Paso_Hora("00:30", 0, false, false), "00:30");
  EXPECT_EQ(Paso_Hora("_9:59", 4, true, false), "_9:59");
  EXPECT_EQ(Paso_Hora("_9:58", 3, true, false), "_9:59");
  // The blank in front counts as no tens, so 9 steps to 10 and fills both places.
  EXPECT_EQ(Paso_Hora("_9:58", 0, true, false), "10:58");
  EXPECT_EQ(Paso_Hora("09:00", 3, false, false), "09:00");
  EXPECT_EQ(Paso_Hora("09:00", 2, true, false), "09:00");
}

// On the AM/PM part the initial letter of a half picks it, in upper or lower case, and a space
// switches to the other one. Other letters are swallowed without a change. On the digits a space
// is swallowed too, while a digit goes through.
TEST(Horas, AmPmKeysPickOrToggleTheHalfOfTheDay) {
  EXPECT_EQ(Tecla_Hora("09:30 __", 6, 'p', "AM", "PM").Texto, "09:30 PM");
  EXPECT_EQ(Tecla_Hora("09:30 PM", 7, 'A', "AM", "PM").Texto, "09:30 AM");
  EXPECT_EQ(Tecla_Hora("09:30 PM", 6, ' ', "AM", "PM").Texto, "09:30 AM");
  EXPECT_EQ(Tecla_Hora("09:30 AM", 6, ' ', "AM", "PM").Texto, "09:30 PM");
  const tTeclaHora otra = Tecla_Hora("09:30 AM", 6, 'x', "AM", "PM");
  EXPECT_TRUE(otra.Tragada);
  EXPECT_EQ(otra.Texto, "09:30 AM");
  EXPECT_TRUE(Tecla_Hora("09:30 AM", 2, ' ', "AM", "PM").Tragada);
  EXPECT_FALSE(Tecla_Hora("09:30 AM", 2, '5', "AM", "PM").Tragada);
}

TEST(Valores, ValueKindsAndNumberChecks) {
  EXPECT_TRUE(Valor_Valido("12", tvEntero));
  EXPECT_FALSE(Valor_Valido("1,5", tvEntero));
  EXPECT_TRUE(Valor_Valido("1,5", tvReal));
  EXPECT_TRUE(Valor_Valido("true", tvLogico));
  EXPECT_FALSE(Valor_Valido("si", tvLogico));
  EXPECT_TRUE(Valor_Valido("cualquier cosa", tvMemo));
  EXPECT_FALSE(Valor_Valido("x", tvOtro));
  EXPECT_TRUE(Valor_Valido("01/02/2020 10:30", tvFechaHora));

  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar(avisos);
  EXPECT_TRUE(Es_Real_Valido(""));
  EXPECT_FALSE(Es_Entero_Valido("12a"));
  // One message for two checks: empty text passes as a number in silence, and only "12a" is
  // reported.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "\"12a\" no es un valor entero válido");
  EXPECT_EQ(avisos.avisos[0].Tipo, taAtencion);
  EXPECT_EQ(Color_Estado(0), Color_RGB(238, 238, 238));
  EXPECT_EQ(Color_Estado(7), Color_RGB(255, 255, 255));
}

TEST(EdicionNumero, TheHookedEditRefusesWhatANumberCannotHold) {
  testing_support::AplicacionQt();
  QLineEdit edit;
  edit.setObjectName("EdtImporte");
  Preparar_Edicion_Numero(&edit, true, true);
  // The minus is taken at the start, "a" is dropped, the first "." becomes the separator and the
  // second is refused, which leaves -12, the separator and 53.
  QTest::keyClicks(&edit, "-1a2.5.3");
  const QString separador = QLocale().decimalPoint();
  EXPECT_EQ(edit.text(), "-12" + separador + "53");
}

// The plain edit counterpart of the data-aware date test: there is no field, so the check hangs on
// the edit losing the focus.
TEST(EdicionFecha, ARequiredBlankDateIsRefusedWhenLeft) {
  testing_support::AplicacionQt();
  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar(avisos);
  QWidget ventana;
  auto* fecha = new QLineEdit(&ventana);
  fecha->setObjectName("EdtFecha");
  auto* otro = new QLineEdit(&ventana);
  Preparar_Edicion_Fecha(fecha, false);
  Enganchar_Eventos_Foco(&ventana);
  ventana.show();
  fecha->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(fecha->palette().color(QPalette::Base), Color_Qt(Apariencia().Color_Foco));
  otro->setFocus();
  QCoreApplication::processEvents();
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "No se puede dejar esta fecha en blanco");
  EXPECT_TRUE(fecha->hasFocus());  // the focus goes back
  // The other edit had the focus for a moment and must not be left with the focus colour.
  EXPECT_NE(otro->palette().color(QPalette::Base), Color_Qt(Apariencia().Color_Foco));
}

}  // namespace
}  // namespace nrv

#include <QComboBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QStyleOptionViewItem>

namespace nrv {
namespace {

TEST(Listas, ACheckListItemTogglesOncePerClickOnItsTextOrItsBox) {
  testing_support::AplicacionQt();
  QListWidget lista;
  auto* item = new QListWidgetItem("Opción", &lista);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
  Enganchar_CheckListBox(&lista);
  Enganchar_CheckListBox(&lista);  // hooked once
  lista.show();
  const QRect rect = lista.visualItemRect(item);
  // 60 pixels in from the left edge is past the check box, so this click lands on the text.
  QTest::mouseClick(lista.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 60, rect.center().y()));
  EXPECT_EQ(item->checkState(), Qt::Checked);
  QTest::mouseClick(lista.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 60, rect.center().y()));
  EXPECT_EQ(item->checkState(), Qt::Unchecked);
  // The place of the box depends on the style, so the style itself is asked for it, using an
  // option that describes an item with a box and a text.
  QStyleOptionViewItem opcion;
  opcion.initFrom(&lista);
  opcion.rect = rect;
  opcion.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  const QRect caja = lista.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opcion, &lista);
  // Qt toggles the item by itself for a click on the box. If the hook toggled it as well, the two
  // would cancel out and the item would stay unchecked.
  QTest::mouseClick(lista.viewport(), Qt::LeftButton, {}, caja.center());
  EXPECT_EQ(item->checkState(), Qt::Checked);
}

TEST(Listas, EnterInAComboBoxRunsItsChoice) {
  testing_support::AplicacionQt();
  QComboBox combo;
  combo.addItems({"uno", "dos"});
  combo.setCurrentIndex(1);
  Enganchar_Intro_Combo(&combo);
  // Connected after the index is set, so the one signal counted comes from the Return key. Its
  // argument is the index of "dos".
  QSignalSpy elegido(&combo, &QComboBox::activated);
  QTest::keyClick(&combo, Qt::Key_Return);
  ASSERT_EQ(elegido.count(), 1);
  EXPECT_EQ(elegido.at(0).at(0).toInt(), 1);
}

}  // namespace
}  // namespace nrv
