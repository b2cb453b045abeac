// TDBComboBox: a combo box whose text is one field of a data source. The
// user picks one of its items or, when it is editable, types a text; either
// puts the data set into edit (keys are refused while the field cannot be
// modified), and the text goes to the field when the box is left and when
// the data set posts.
#pragma once

#include <string>

#include <QComboBox>

#include "platform/ui/data_control.h"

namespace platform::ui {

// No meta-object of its own: find it with dynamic_cast.
class TDBComboBox : public QComboBox, public TDataControl {
 public:
  explicit TDBComboBox(QWidget* parent = nullptr);

  void SetReadOnly(bool readOnly) { link_.SetReadOnly(readOnly); }
  // The combo box has no read-only state of its own: only the link's.
  bool isReadOnly() const { return ReadOnly(); }

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DataChange();
  void Chosen();

  bool loading_ = false;
};

}  // namespace platform::ui
