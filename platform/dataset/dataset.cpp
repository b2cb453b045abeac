#include "platform/dataset/dataset.h"

#include <algorithm>

#include "platform/dataset/data_source.h"

namespace platform::dataset {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Descendants close in their own destructors; sources only let go here.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
}

TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& field : fields_) {
    if (SameName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (!field) throw EDatabaseError(FormatMessage("Field '%s' not found", name));
  return *field;
}

std::unique_ptr<TField> TDataSet::CreateField(const TFieldDef& def) {
  switch (def.DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return std::make_unique<TStringField>(*this, def.Name, def.DataType, def.Size);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return std::make_unique<TIntegerField>(*this, def.Name, def.DataType);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return std::make_unique<TFloatField>(*this, def.Name, def.DataType);
    case ftBoolean: return std::make_unique<TBooleanField>(*this, def.Name);
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return std::make_unique<TDateTimeField>(*this, def.Name, def.DataType);
    case ftBytes:
    case ftVarBytes: return std::make_unique<TBytesField>(*this, def.Name, def.DataType, def.Size);
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return std::make_unique<TBlobField>(*this, def.Name, def.DataType);
    default: throw EDatabaseError(FormatMessage("Field '%s' is of an unknown type", def.Name));
  }
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckCanModify() const {
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::CheckFieldWrite(TField& field, const TFieldValue& value) const {
  const bool writable = state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey || state_ == dsCalcFields ||
                        state_ == dsFilter || state_ == dsNewValue || state_ == dsInternalCalc;
  if (!writable) throw EDatabaseError("Dataset not in edit or insert mode");
  if (field.FieldKind() == fkData && state_ == dsCalcFields) throw EDatabaseError("Dataset not in edit or insert mode");
  if (field.ReadOnly() && state_ != dsSetKey && state_ != dsFilter && state_ != dsCalcFields) {
    throw EDatabaseError(FormatMessage("Field '%s' cannot be modified", field.DisplayName()));
  }
  if (state_ != dsSetKey && state_ != dsFilter) field.Validate(value);
}

void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState previous = state_;
  state_ = state;
  return previous;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::DataEvent(TDataEvent event, const TField* field) {
  if (event == deFieldChange && field) {
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    if (state_ != dsSetKey) const_cast<TField*>(field)->Change();
  }
  if (disableCount_ > 0) {
    if (event != deUpdateState && event != deCheckBrowseMode && event != deUpdateRecord) changedWhileDisabled_ = true;
    if (event != deUpdateState) return;
  }
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, field);
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (changedWhileDisabled_) {
    changedWhileDisabled_ = false;
    DataEvent(deDataSetChange);
  }
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Fire(BeforeOpen);
    OpenCursor();
    Fire(AfterOpen);
  } else {
    if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) Cancel();
    Fire(BeforeClose);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  state_ = dsOpening;
  try {
    InternalOpen();
    if (fields_.empty()) {
      if (fieldDefs_.empty()) InternalInitFieldDefs();
      int number = 0;
      for (const TFieldDef& def : fieldDefs_) {
        ++number;
        auto field = CreateField(def);
        field->SetFieldNo(def.FieldNo > 0 ? def.FieldNo : number);
        field->SetRequired(def.Required);
        fields_.push_back(std::move(field));
      }
      defaultFields_ = true;
    } else {
      // Persistent fields are bound to their columns by name.
      for (const auto& field : fields_) {
        if (field->FieldKind() != fkData) continue;
        const auto def = std::find_if(fieldDefs_.begin(), fieldDefs_.end(),
                                      [&](const TFieldDef& d) { return SameName(d.Name, field->FieldName()); });
        if (def == fieldDefs_.end()) throw EDatabaseError(FormatMessage("Field '%s' not found", field->FieldName()));
        field->SetFieldNo(def->FieldNo > 0 ? def->FieldNo : static_cast<int>(def - fieldDefs_.begin()) + 1);
      }
    }
  } catch (...) {
    state_ = dsInactive;
    try {
      InternalClose();
    } catch (...) {
    }
    if (defaultFields_) fields_.clear();
    defaultFields_ = false;
    throw;
  }
  state_ = dsInactive;
  SetState(dsBrowse);
  InternalFirst();
  const TGetResult result = GetRecord(gmNext, true);
  hasRecord_ = result == grOK;
  bof_ = true;
  eof_ = !hasRecord_;
  DataEvent(deDataSetChange);
}

void TDataSet::CloseCursor() {
  SetState(dsInactive);
  InternalClose();
  hasRecord_ = false;
  bof_ = eof_ = true;
  if (defaultFields_) {
    fields_.clear();
    defaultFields_ = false;
  }
}

bool TDataSet::IsEmpty() const {
  if (state_ == dsInsert) return false;
  return !hasRecord_;
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalFirst();
  hasRecord_ = GetRecord(gmNext, true) == grOK;
  bof_ = true;
  eof_ = !hasRecord_;
  DataEvent(deDataSetChange);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalLast();
  hasRecord_ = GetRecord(gmPrior, true) == grOK;
  eof_ = true;
  bof_ = !hasRecord_;
  DataEvent(deDataSetChange);
  Fire(AfterScroll);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  Fire(BeforeScroll);
  const bool wasBof = bof_;
  const bool wasEof = eof_;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    while (distance != 0) {
      const TGetResult result = GetRecord(distance > 0 ? gmNext : gmPrior, true);
      if (result == grEOF) {
        eof_ = true;
        break;
      }
      if (result == grBOF) {
        bof_ = true;
        break;
      }
      if (result != grOK) break;
      hasRecord_ = true;
      moved += distance > 0 ? 1 : -1;
      distance += distance > 0 ? -1 : 1;
    }
    // Reaching an end is news too (navigators disable their buttons).
    if (moved != 0 || bof_ != wasBof || eof_ != wasEof) DataEvent(deDataSetScroll);
  }
  Fire(AfterScroll);
  return moved;
}

void TDataSet::Resync() {
  TGetResult result = GetRecord(gmCurrent, false);
  if (result != grOK) result = GetRecord(gmNext, false);
  if (result != grOK) result = GetRecord(gmPrior, false);
  hasRecord_ = result == grOK;
  bof_ = eof_ = false;
  if (!hasRecord_) bof_ = eof_ = true;
  DataEvent(deDataSetChange);
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const std::exception& error) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  CheckCanModify();
  if (!hasRecord_) {
    Insert();
    return;
  }
  Fire(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  InternalInitRecord(append);
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    InternalCancel();
    SetState(dsBrowse);
    Resync();
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::CheckRequiredFields() const {
  for (const auto& field : fields_) {
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      throw EDatabaseError(FormatMessage("Field '%s' must have a value", field->DisplayName()));
    }
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  CheckOperation(
      [this] {
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  hasRecord_ = true;
  bof_ = eof_ = false;
  SetState(dsBrowse);
  Resync();
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  InternalCancel();
  SetState(dsBrowse);
  Resync();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (!hasRecord_) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  InternalRefresh();
  Resync();
  Fire(AfterRefresh);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (state_ == dsEdit || state_ == dsInsert) {
    UpdateRecord();
    if (modified_) Post();
    else Cancel();
  } else if (state_ == dsSetKey) {
    Post();
  }
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace platform::dataset
