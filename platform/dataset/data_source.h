// Data sources and data links: how controls follow a data set.
//
// A TDataSource sits between one data set and any number of data links; a
// data-aware control owns a link (TFieldDataLink for a control that shows
// one field). The data set tells its sources every change; each source
// passes it to its links as calls of the link's virtual operations. A
// source that is disabled, or has no data set, shows its links an inactive
// data set. Lifetimes are independent: whichever of data set, source or
// link goes first detaches itself from the others.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"

namespace platform::dataset {

class TDataLink;

class TDataSource {
 public:
  explicit TDataSource(TDataSet* dataSet = nullptr);
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  ~TDataSource();

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // A control that starts editing puts a browsing data set into edit.
  bool AutoEdit = true;
  TDataSetState State() const { return state_; }
  // Edit when AutoEdit is on and the data set is browsing.
  void Edit();

  std::function<void(TDataSource& sender)> OnStateChange;
  std::function<void(TDataSource& sender, const TField* field)> OnDataChange;
  std::function<void(TDataSource& sender)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, const TField* field);
  void NotifyLinks(TDataEvent event, const TField* field);
  void UpdateState();

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* dataSource);
  // The data set of the source (null without one).
  TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
  // The source is enabled and its data set open.
  bool Active() const { return active_; }
  // The data set is being edited or inserted (and the link is not read-only).
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  // Puts the data set into edit through the source; true when it is editing.
  bool Edit();
  // Hands the control's pending change to the data set now.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(const TField*) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled() { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(const TField*) {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, const TField* field);
  void UpdateState();
  void SetActive(bool active);
  void SetEditing(bool editing);

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};

// The link of a control that shows one field.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& fieldName);
  // The field of that name in the open data set, or null.
  TField* Field() const { return field_; }
  // The field exists and may be modified now.
  bool CanModify() const;
  // The control's text differs from the field's value.
  bool Modified() const { return modified_; }
  void SetModified() { modified_ = true; }
  // Shows the field's value again and forgets the control's changes.
  void Reset();

  std::function<void()> OnDataChange;    // show the field's value
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;    // store the control's text into the field
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(const TField* field) override;
  void LayoutChanged() override;
  void UpdateData() override;

 private:
  void UpdateField();

  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

}  // namespace platform::dataset
