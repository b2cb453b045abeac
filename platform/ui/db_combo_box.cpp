/*
 * Ties a combo box to one field. The link's callbacks bring the field's text in through DataChange
 * and hand the box's text back with SetText, while Chosen and the key handler put the data set
 * into edit before a change by the user is accepted. loading_ is set while the code itself changes
 * the box, so that this does not count as typing.
 */
#include "platform/ui/db_combo_box.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace platform::ui {

TDBComboBox::TDBComboBox(QWidget* parent) : QComboBox(parent) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnActiveChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] {
    if (dataset::TField* field = link_.Field()) field->SetText(currentText().toStdString());
  };
  connect(this, &QComboBox::activated, this, [this] { Chosen(); });
  connect(this, &QComboBox::editTextChanged, this, [this] {
    if (!loading_ && link_.Editing()) link_.SetModified();
  });
}

void TDBComboBox::DataChange() {
  dataset::TField* field = link_.Field();
  const QString text = field ? QString::fromStdString(field->Text()) : QString();
  loading_ = true;
  // findText compares the whole text, case included. Without a match a box that is not editable
  // ends with no item selected.
  const int index = findText(text);
  if (index >= 0) setCurrentIndex(index);
  else if (isEditable()) setEditText(text);
  else setCurrentIndex(-1);
  loading_ = false;
}

void TDBComboBox::Chosen() {
  if (loading_) return;
  // A choice edits the record, or goes back when the field cannot change.
  const QString chosen = currentText();
  if (!(link_.CanModify() && link_.Edit())) {
    DataChange();
    return;
  }
  // The choice was kept in chosen before Edit, because a DataChange during that call would put the
  // field's old text back in the box.
  loading_ = true;
  setCurrentIndex(findText(chosen));
  if (isEditable()) setEditText(chosen);
  loading_ = false;
  link_.SetModified();
}

void TDBComboBox::focusOutEvent(QFocusEvent* event) {
  HandOverOnLeaving(this, event);
  QComboBox::focusOutEvent(event);
}

void TDBComboBox::keyPressEvent(QKeyEvent* event) {
  if (ResetOnEscape(event)) return;
  const int key = event->key();
  const bool changes = (isEditable() && ((!event->text().isEmpty() && event->text().at(0).isPrint()) ||
                                         key == Qt::Key_Backspace || key == Qt::Key_Delete)) ||
                       key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
  if (changes && !EditOrRefuse()) return;
  QComboBox::keyPressEvent(event);
}

}  // namespace platform::ui
