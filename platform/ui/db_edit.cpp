/*
 * Shows and edits one field in a line edit that has two faces. DataChange picks between them:
 * display text without a mask, or edit text under the field's mask when the edit has the focus and
 * the link can modify. Focus events set focused_ and run DataChange again to switch. Typing goes
 * the other way: the key handler gets the data set into edit, textEdited marks the link modified,
 * and UpdateData hands the text to the field.
 */
#include "platform/ui/db_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>

namespace platform::ui {

// Translates character by character, since the two mask languages swap some letters: "LL-00;1;*"
// becomes "LL-99;*". A literal that Qt would read as a mask character gets a backslash, so
// "D-00;1;*" becomes "\D-99;*". The middle part, the save-literals flag, has no effect on the
// result.
QString QtInputMask(const std::string& mask) {
  if (mask.empty()) return {};
  // Mask, then the save-literals flag and the blank character after ";".
  QString source = QString::fromStdString(mask);
  QChar blank = '_';
  const QStringList parts = source.split(';');
  if (parts.size() >= 3 && !parts[2].isEmpty()) blank = parts[2].at(0);
  source = parts[0];
  const QString qtSpecial = "AaNnXx90DdHhBb#><![]{}";
  QString result;
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source.at(i);
    if (c == '\\' && i + 1 < source.size()) {
      result += '\\';
      result += source.at(++i);
      continue;
    }
    switch (c.unicode()) {
      case '!': break;                       // leading blanks: Qt keeps them anyway
      case '0': result += '9'; break;        // required digit
      case '9': result += '0'; break;        // optional digit
      case 'C': result += 'X'; break;        // required character
      case 'c': result += 'x'; break;        // optional character
      case 'L': case 'l': case 'A': case 'a': case '#': case '>': result += c; break;
      case '<':
        if (i + 1 < source.size() && source.at(i + 1) == '>') {
          result += '!';                     // case conversion off
          ++i;
        } else {
          result += c;
        }
        break;
      case '_': result += ' '; break;        // a blank shown as it is
      default:
        if (qtSpecial.contains(c)) result += '\\';
        result += c;
    }
  }
  return result + ';' + blank;
}

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  link_.OnEditingChange = [this] { DataChange(); };
  link_.OnActiveChange = [this] { DataChange(); };
  // textEdited comes only from the user's editing, not from setText, so DataChange needs no
  // loading flag here.
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (link_.Editing()) link_.SetModified();
  });
}

void TDBEdit::SetReadOnly(bool readOnly) {
  link_.SetReadOnly(readOnly);
  setReadOnly(readOnly);
}

QString TDBEdit::EditText() const { return inputMask().isEmpty() ? text() : displayText(); }

void TDBEdit::DataChange() {
  dataset::TField* field = link_.Field();
  if (!field) {
    setInputMask({});
    setText({});
    return;
  }
  switch (field->Alignment()) {
    case dataset::taRightJustify: setAlignment(Qt::AlignRight | Qt::AlignVCenter); break;
    case dataset::taCenter: setAlignment(Qt::AlignHCenter | Qt::AlignVCenter); break;
    default: setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  const bool text = field->DataType() == dataset::ftString || field->DataType() == dataset::ftFixedChar ||
                    field->DataType() == dataset::ftWideString;
  const int length = text && field->Size() > 0 ? field->Size() : 32767;
  if (maxLength() != length) setMaxLength(length);  // setting it again would drop the selection
  // The mask only while the text is edited: browsing shows the display text.
  const bool editing = focused_ && link_.CanModify();
  const QString mask = editing ? QtInputMask(field->EditMask()) : QString();
  // The mask is settled before the text is compared, because EditText reads the edit differently
  // with a mask and without one.
  if (inputMask() != mask) setInputMask(mask);
  // The same text again keeps the caret and the selection.
  const QString shown = QString::fromStdString(editing ? field->Text() : field->DisplayText());
  if (shown != EditText()) setText(shown);
}

void TDBEdit::UpdateData() {
  if (dataset::TField* field = link_.Field()) field->SetText(EditText().toStdString());
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
  focused_ = true;
  // Runs after focused_ is set, which it reads, and before the base handler, so that the selection
  // or caret the base sets on entry applies to the edit text.
  DataChange();
  QLineEdit::focusInEvent(event);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  // When the hand-over answers false, focused_ stays true, so the mask and the typed text remain
  // for correction instead of giving way to the display text.
  if (HandOverOnLeaving(this, event, [this] { selectAll(); })) {
    focused_ = false;
    DataChange();
  }
  QLineEdit::focusOutEvent(event);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (ResetOnEscape(event)) {
    selectAll();
    return;
  }
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // The field is updated first, so that slots on returnPressed, which the base handler emits,
    // find the new value.
    UpdateRecord();
    QLineEdit::keyPressEvent(event);
    return;
  }
  const bool changesText = (!event->text().isEmpty() && event->text().at(0).isPrint()) ||
                           key == Qt::Key_Backspace || key == Qt::Key_Delete ||
                           event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut);
  if (changesText && !isReadOnly() && !EditOrRefuse()) return;
  QLineEdit::keyPressEvent(event);
}

}  // namespace platform::ui
