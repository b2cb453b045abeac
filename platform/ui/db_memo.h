// TDBMemo: a multi-line text box that shows and edits one text or memo
// field of a data source, as TDBEdit does for one line: the first key that
// changes the text puts the data set into edit, keys are refused while the
// field cannot be modified, and the text goes to the field when the memo is
// left and when the data set posts.
#pragma once

#include <string>

#include <QPlainTextEdit>

#include "platform/ui/data_control.h"

namespace platform::ui {

// No meta-object of its own: find it with dynamic_cast.
class TDBMemo : public QPlainTextEdit, public TDataControl {
 public:
  explicit TDBMemo(QWidget* parent = nullptr);

  void SetReadOnly(bool readOnly);

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DataChange();

  bool loading_ = false;
};

}  // namespace platform::ui
