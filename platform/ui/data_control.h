// TDataControl: what the data-aware controls share. Each holds the data link
// to one field of a data source; a change begins the data set's edit (or is
// refused with a beep), Esc brings the field's text back, and leaving the
// control for another one hands its text to the field.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/data_source.h"

class QFocusEvent;
class QKeyEvent;
class QWidget;

namespace platform::ui {

// Inherited after the control's Qt class, which must come first.
class TDataControl {
 public:
  dataset::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(dataset::TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& fieldName) { link_.SetFieldName(fieldName); }
  dataset::TField* Field() const { return link_.Field(); }
  // The control's own read-only switch (the field's and the data set's count too).
  bool ReadOnly() const { return link_.ReadOnly(); }
  // Hands a pending change to the field now.
  void UpdateRecord() { link_.UpdateRecord(); }

 protected:
  TDataControl() = default;
  ~TDataControl() = default;
  TDataControl(const TDataControl&) = delete;
  TDataControl& operator=(const TDataControl&) = delete;

  // Puts the data set into edit for a change; false, after a beep, when the
  // field cannot be modified.
  bool EditOrRefuse();
  // Esc over a pending change: the field's text again. True when it was.
  bool ResetOnEscape(const QKeyEvent* event);
  // When the focus goes to another control (not a pop-up, another application
  // or a window that goes away), hands the text to the field and says true.
  // A text the field refuses keeps the focus in `control`, after `onRefused`,
  // and the error goes on.
  bool HandOverOnLeaving(QWidget* control, const QFocusEvent* event, const std::function<void()>& onRefused = {});

  dataset::TFieldDataLink link_;
};

}  // namespace platform::ui
