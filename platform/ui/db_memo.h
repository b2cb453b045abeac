// TDBMemo: a multi-line text box that shows and edits one text or memo
// field of a data source, as TDBEdit does for one line: the first key that
// changes the text puts the data set into edit, keys are refused while the
// field cannot be modified, and the text goes to the field when the memo is
// left and when the data set posts.
#pragma once

#include <string>

#include <QPlainTextEdit>

#include "platform/dataset/data_source.h"

namespace platform::ui {

// No meta-object of its own: find it with dynamic_cast.
class TDBMemo : public QPlainTextEdit {
 public:
  explicit TDBMemo(QWidget* parent = nullptr);

  dataset::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(dataset::TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& fieldName) { link_.SetFieldName(fieldName); }
  dataset::TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool readOnly);
  void UpdateRecord() { link_.UpdateRecord(); }

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DataChange();

  dataset::TFieldDataLink link_;
  bool loading_ = false;
};

}  // namespace platform::ui
