/*
 * Carries data set changes to the controls and edit requests back. An event enters
 * TDataSource::DataEvent, goes to the attached links and then to the source's own callback. State
 * changes go through UpdateState instead, which caches the state and lets each link derive its
 * active and editing flags from it. Source and link point at each other without ownership, so the
 * setters and destructors keep both sides in step. Loops run over copies of the lists because a
 * call may attach or detach something.
 */
#include "platform/dataset/data_source.h"

#include <algorithm>
#include <vector>

namespace platform::dataset {

// ---- TDataSource

TDataSource::TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) std::erase(dataSet_->dataSources_, this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->dataSources_.push_back(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  // dsBrowse implies a data set, since UpdateState caches dsInactive without one, so dataSet_
  // needs no test here.
  if (AutoEdit && state_ == dsBrowse) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  const TDataSetState state = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
  if (state == state_) return;
  state_ = state;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, const TField* field) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // A disabled or closed source drops events, but the state event is handled above this test so
  // that the source can become active again.
  if (state_ == dsInactive) return;
  NotifyLinks(event, field);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, const TField* field) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) {
    // A handler may detach or destroy a link further on in the copy; looking it up in the live
    // list avoids calling through a dead pointer.
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, field);
  }
}

// ---- TDataLink

TDataLink::~TDataLink() {
  // Erases directly rather than through SetDataSource, whose UpdateState would call virtual
  // operations after the derived part is gone.
  if (dataSource_) std::erase(dataSource_->links_, this);
}

void TDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == dataSource_) return;
  if (dataSource_) std::erase(dataSource_->links_, this);
  dataSource_ = dataSource;
  if (dataSource_) dataSource_->links_.push_back(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  UpdateState();
}

void TDataLink::UpdateState() {
  const TDataSetState state = dataSource_ ? dataSource_->State() : dsInactive;
  // Active comes before editing, so a field link has looked up its field by the time
  // EditingChanged runs. In dsInsert both flags are true; a read-only link is active but not
  // editing.
  SetActive(state != dsInactive);
  SetEditing(!readOnly_ && (state == dsEdit || state == dsInsert || state == dsSetKey));
}

void TDataLink::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  ActiveChanged();
}

void TDataLink::SetEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  EditingChanged();
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_) dataSource_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While the control stores its text, a field change must not reach RecordChanged, which would
  // reset the control halfway. The flag is cleared on the exception path too.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, const TField* field) {
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(); break;
    case deLayoutChange:
    case dePropertyChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(field); break;
    default: break;
  }
}

// ---- TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& fieldName) {
  if (fieldName == fieldName_) return;
  fieldName_ = fieldName;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  if (Active() && !fieldName_.empty()) field = DataSet()->FindField(fieldName_);
  field_ = field;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ && field_->CanModify(); }

void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::RecordChanged(const TField* field) {
  if (field && field != field_) return;
  Reset();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ && OnUpdateData) OnUpdateData();
  // Cleared only after the store succeeds; if OnUpdateData throws, the change stays pending.
  modified_ = false;
}

}  // namespace platform::dataset
