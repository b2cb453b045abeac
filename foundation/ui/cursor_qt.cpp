/*
 * Shows the cursor stack's current cursor through at most one override cursor of its own.
 */
#include "foundation/ui/cursor_qt.h"

#include <QCursor>
#include <QGuiApplication>

namespace nrv {

void tCursorQt::Fijar_Cursor(int cursor) {
  const bool habia = actual_ != crDefault;
  actual_ = cursor;
  if (cursor == crDefault) {
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    return;
  }
  const QCursor forma(cursor == crHourGlass || cursor == crSQLWait ? Qt::WaitCursor : Qt::ArrowCursor);
  // Replaces the override already set instead of pushing another one.
  if (habia && QGuiApplication::overrideCursor()) {
    QGuiApplication::changeOverrideCursor(forma);
  } else {
    QGuiApplication::setOverrideCursor(forma);
  }
}

void Instalar_Cursor_Qt() {
  // Static because the cursor stack is given its address.
  static tCursorQt cursor;
  Fijar_Fondo_Cursor(&cursor);
}

}  // namespace nrv
