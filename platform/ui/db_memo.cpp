/*
 * Shows one field's text in a multi-line box and hands it back through the link. It works on
 * AsString in both directions, with no separate display text, so the focus does not change what is
 * shown.
 */
#include "platform/ui/db_memo.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>

namespace platform::ui {

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnActiveChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] {
    if (dataset::TField* field = link_.Field()) field->SetAsString(toPlainText().toStdString());
  };
  // textChanged also fires for setPlainText, so loading_ keeps a text brought in by DataChange
  // from marking the link modified.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_ && link_.Editing()) link_.SetModified();
  });
}

void TDBMemo::SetReadOnly(bool readOnly) {
  link_.SetReadOnly(readOnly);
  setReadOnly(readOnly);
}

void TDBMemo::DataChange() {
  dataset::TField* field = link_.Field();
  const QString text = field ? QString::fromStdString(field->AsString()) : QString();
  if (text == toPlainText()) return;  // keeps the caret
  loading_ = true;
  setPlainText(text);
  loading_ = false;
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
  HandOverOnLeaving(this, event);
  QPlainTextEdit::focusOutEvent(event);
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  if (ResetOnEscape(event)) return;
  const int key = event->key();
  // Enter and Tab insert text here, but their characters are not printable, so they are tested by
  // key. Arrows and copying pass without starting an edit.
  const bool changesText = (!event->text().isEmpty() && (event->text().at(0).isPrint() || key == Qt::Key_Return ||
                                                         key == Qt::Key_Enter || key == Qt::Key_Tab)) ||
                           key == Qt::Key_Backspace || key == Qt::Key_Delete ||
                           event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut);
  if (changesText && !isReadOnly() && !EditOrRefuse()) return;
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace platform::ui
