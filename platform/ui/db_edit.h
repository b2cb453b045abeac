// TDBEdit: a line edit that shows and edits one field of a data source.
//
// Browsing it shows the field's display text; with the focus, its edit text
// under the field's edit mask and alignment. The first key that would change
// the text puts the data set into edit (through the source's AutoEdit); keys
// are refused while the field cannot be modified. The typed text goes to the
// field (its SetText, so the field's set-text handler sees it) when the edit
// is left, when Enter is pressed and when the data set posts; Esc brings the
// field's text back. A text the field refuses keeps the focus in the edit
// and the error goes on to the caller (the application's handler).
#pragma once

#include <string>

#include <QLineEdit>

#include "platform/ui/data_control.h"

namespace platform::ui {

// A mask of the class library's kind ("!99/99/9999;1;_": mask, save
// literals, blank character) as a Qt input mask ("00/00/0000;_").
QString QtInputMask(const std::string& mask);

class TDBEdit : public QLineEdit, public TDataControl {
  Q_OBJECT

 public:
  explicit TDBEdit(QWidget* parent = nullptr);

  void SetReadOnly(bool readOnly);
  // The text the field gets: with a mask, its blanks included.
  QString EditText() const;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DataChange();
  void UpdateData();

  bool focused_ = false;
};

}  // namespace platform::ui
