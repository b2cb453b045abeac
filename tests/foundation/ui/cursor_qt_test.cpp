/*
 * Checks that the program's cursor stack sets and clears Qt's override cursor, and that leaving
 * the scope of a wait object removes it.
 */
#include "foundation/ui/cursor_qt.h"

#include <QCursor>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(CursorQt, TheCursorStackDrivesQtsOverrideCursor) {
  testing_support::AplicacionQt();
  Instalar_Cursor_Qt();
  Cursor_Reiniciar(crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  {
    tCursorEspera espera;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // A nested wait is pushed and popped, and the outer wait cursor must show again, not the
    // default one.
    Cursor_Espera(crSQLWait);
    Cursor_Restaurar();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  Fijar_Fondo_Cursor(nullptr);
}

}  // namespace
}  // namespace nrv
