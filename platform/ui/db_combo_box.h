// TDBComboBox: a combo box whose text is one field of a data source. The
// user picks one of its items or, when it is editable, types a text; either
// puts the data set into edit (keys are refused while the field cannot be
// modified), and the text goes to the field when the box is left and when
// the data set posts.
#pragma once

#include <string>

#include <QComboBox>

#include "platform/dataset/data_source.h"

namespace platform::ui {

// No meta-object of its own: find it with dynamic_cast.
class TDBComboBox : public QComboBox {
 public:
  explicit TDBComboBox(QWidget* parent = nullptr);

  dataset::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(dataset::TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& fieldName) { link_.SetFieldName(fieldName); }
  dataset::TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool readOnly) { link_.SetReadOnly(readOnly); }
  // The combo box has no read-only state of its own: only the link's.
  bool isReadOnly() const { return ReadOnly(); }
  void UpdateRecord() { link_.UpdateRecord(); }

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DataChange();
  void Chosen();

  dataset::TFieldDataLink link_;
  bool loading_ = false;
};

}  // namespace platform::ui
