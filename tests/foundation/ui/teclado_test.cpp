/*
 * Checks that Simular_Tecla produces the key events a user would, and that the focused widget acts
 * on them. A line edit records every press and release before handling it normally, so both the
 * order of events and their effect can be compared. Events are processed after each simulation,
 * before its results are read.
 */
#include "foundation/ui/teclado.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Records the keys a line edit receives (with the modifiers held, for keys
// that are not modifiers themselves), then lets the edit handle them.
class EditoGrabador : public QLineEdit {
 public:
  QStringList teclas;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    teclas << Describir('+', e);
    QLineEdit::keyPressEvent(e);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    teclas << Describir('-', e);
    QLineEdit::keyReleaseEvent(e);
  }

 private:
  // Other keys are written as sign, key and modifiers in hexadecimal: pressing A with Ctrl and
  // Shift gives "+41/6000000".
  static QString Describir(char signo, QKeyEvent* e) {
    switch (e->key()) {
      case Qt::Key_Control: return QStringLiteral("%1Ctrl").arg(signo);
      case Qt::Key_Shift: return QStringLiteral("%1Shift").arg(signo);
      case Qt::Key_Alt: return QStringLiteral("%1Alt").arg(signo);
      default: return QStringLiteral("%1%2/%3").arg(signo).arg(e->key(), 0, 16).arg(int(e->modifiers()), 0, 16);
    }
  }
};

TEST(SimularTecla, ModifiersWrapTheKeyInOrderAndTheFocusedEditActsOnIt) {
  testing_support::AplicacionQt();
  EditoGrabador edito;
  edito.setText(QStringLiteral("hola"));
  edito.show();
  edito.activateWindow();
  edito.setFocus();
  // Focus arrives only once the window activation has been processed; without it the simulated
  // keys would have no target.
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), &edito);

  Simular_Tecla(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  QApplication::processEvents();
  const QString a = QStringLiteral("%1/%2").arg(Qt::Key_A, 0, 16).arg(int(Qt::ControlModifier | Qt::ShiftModifier), 0, 16);
  EXPECT_EQ(edito.teclas, (QStringList{"+Ctrl", "+Shift", "+" + a, "-" + a, "-Shift", "-Ctrl"}));

  edito.teclas.clear();
  // Clears any selection, so that the selected text below can come only from Ctrl+A.
  edito.deselect();
  Simular_Tecla(Qt::Key_A, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(edito.selectedText(), QStringLiteral("hola"));

  edito.setText(QString());
  Simular_Tecla(Qt::Key_X);
  Simular_Tecla(Qt::Key_Y, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_EQ(edito.text(), QStringLiteral("xY"));
}

TEST(SimularTecla, WithoutAFocusedWidgetNothingHappens) {
  testing_support::AplicacionQt();
  if (QWidget* foco = QApplication::focusWidget()) foco->clearFocus();
  QApplication::processEvents();
  // There is nothing to compare: the test passes if this call and Parar_Sonido return normally.
  Simular_Tecla(Qt::Key_C, Qt::ControlModifier);
  QApplication::processEvents();
  Parar_Sonido();
}

}  // namespace
}  // namespace nrv
