/*
 * Joins a control's key and focus events to its data link, which begins an edit, takes it back or
 * hands it over.
 */
#include "platform/ui/data_control.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

namespace platform::ui {

bool TDataControl::EditOrRefuse() {
  if (link_.CanModify() && link_.Edit()) return true;
  QApplication::beep();
  return false;
}

bool TDataControl::ResetOnEscape(const QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || !link_.Editing() || !link_.Modified()) return false;
  link_.Reset();
  return true;
}

bool TDataControl::HandOverOnLeaving(QWidget* control, const QFocusEvent* event, const std::function<void()>& onRefused) {
  QWidget* next = QApplication::focusWidget();
  if (event->reason() == Qt::PopupFocusReason || !next || next == control || control->isAncestorOf(next)) return false;
  try {
    UpdateRecord();
  } catch (...) {
    // onRefused runs before the focus comes back; the rethrow then lets the caller see the error
    // that UpdateRecord raised.
    if (onRefused) onRefused();
    control->setFocus();
    throw;
  }
  return true;
}

}  // namespace platform::ui
