/*
 * Presents one table of the engine as a dataset: it opens a cursor on the table, keeps field and
 * index definitions, selects an index, limits records to a key range and follows a master dataset.
 * Definitions are read lazily: two flags mark the lists as stale, and their OnUpdate handlers
 * refill them from the open cursor or, when there is none, from a temporary one. Field definitions
 * come before index definitions, since key fields are stored as numbers and named through the
 * field list. A master change travels from the data link to MasterChanged, which turns the
 * master's field values into a range on the current index.
 */
#include "engine/components/korvex_table.h"

#include <algorithm>

#include "engine/components/korvex_database.h"
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/values/path_names.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

// The bits keep nested scopes apart: UpdateIndexDefs holds the index bit while the field
// definitions it needs are refreshed under their own.
constexpr int kTableOperationBit = 3;
constexpr int kFieldDefsBit = 4;
constexpr int kIndexDefsBit = 5;

}  // namespace

// ---- Master link

void TKORVEXMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  fieldNames_ = names;
  if (Active()) table_.MasterChanged();
}

// The result follows the order of the names, and that order matters: DoOnNewRecord pairs the i-th
// field here with the i-th field of the index.
std::vector<TField*> TKORVEXMasterDataLink::Fields() const {
  std::vector<TField*> fields;
  if (!Active() || !DataSet()) return fields;
  for (const std::string& name : SplitFieldNames(fieldNames_)) fields.push_back(&DataSet()->FieldByName(name));
  return fields;
}

// Without field names the link has no effect on the table. With them, a master that opens sets the
// range, and one that closes cancels it.
void TKORVEXMasterDataLink::ActiveChanged() {
  if (fieldNames_.empty() || !table_.Active()) return;
  if (Active()) table_.MasterChanged();
  else table_.MasterDisabled();
}

void TKORVEXMasterDataLink::RecordChanged(const TField* field) {
  if (fieldNames_.empty() || !table_.Active() || !Active()) return;
  // While the master is in dsSetKey its fields hold a search key being typed, not a record to
  // follow.
  if (DataSet()->State() == dsSetKey) return;
  // A null field means the record as a whole may have changed, so the range is set again. For a
  // single field this is done only if the field belongs to the link.
  if (field) {
    const std::vector<TField*> fields = Fields();
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) return;
  }
  table_.MasterChanged();
}

// ---- Table

TKORVEXTable::TKORVEXTable(TComponent* owner) : TKORVEXDBDataSet(owner) {
  // The flag is tested first so that an update request leaves current definitions alone, including
  // those a program has edited.
  fieldDefs_.OnUpdate = [this] {
    if (!fieldDefsUpdated_) InitFieldDefs();
  };
  indexDefs_.OnUpdate = [this] {
    if (!indexDefsUpdated_) UpdateIndexDefs();
  };
}

TKORVEXTable::~TKORVEXTable() {
  // Close can raise, and an exception leaving a destructor would end the program, so it stops here
  // and the master link is still detached.
  try {
    Close();
  } catch (...) {
  }
  masterLink_.SetDataSource(nullptr);
}

void TKORVEXTable::PropertyChanged() {
  // Both lists may now describe another table. They are marked stale, not reread, so the cost
  // falls on the next request.
  fieldDefsUpdated_ = false;
  indexDefsUpdated_ = false;
  TKORVEXDBDataSet::PropertyChanged();
}

void TKORVEXTable::SetTableName(const std::string& name) {
  // While properties are being loaded the name is stored as it stands: no path is split off, and
  // the database name is left alone.
  if (Loading()) {
    tableName_ = name;
    return;
  }
  const std::string value = NormalizePathDelimiters(name);
  if (value == tableName_) return;
  // Comes after the comparison, so setting the same name again is accepted on an open table, while
  // a different one is refused.
  CheckInactive();
  const size_t slash = value.find_last_of(kPathDelimiter);
  if (IsPathName(value) && slash != std::string::npos) {
    // The folder keeps its closing delimiter and becomes the database name; the rest is the table.
    // The database is set first, so if that raises, the old table name remains.
    SetDatabaseName(value.substr(0, slash + 1));
    tableName_ = value.substr(slash + 1);
  } else if (IsPathName(value)) {
    // "C:name": the drive is the folder.
    const size_t colon = value.find(kDriveDelimiter);
    // For "C:orders" the colon is at 1, which gives database "C:" and table "orders".
    SetDatabaseName(value.substr(0, colon + 1));
    tableName_ = value.substr(colon + 1);
  } else {
    tableName_ = value;
  }
  PropertyChanged();
}

void TKORVEXTable::SetExclusive(bool exclusive) {
  // On an open table the request is ignored without an error; the value is read when the next
  // cursor is created.
  if (!Active()) exclusive_ = exclusive;
}

void TKORVEXTable::SetReadOnly(bool readOnly) {
  if (!Active()) readOnly_ = readOnly;
}

void TKORVEXTable::PSSetCommandText(const std::string& text) {
  // An empty text keeps the present table name.
  if (!text.empty()) SetTableName(text);
}

TDataDirectory& TKORVEXTable::Directory() const {
  TKORVEXDatabase* database = Database();
  if (!database || !database->Directory()) throw EComponentError("Cannot perform this operation on a closed database");
  return *database->Directory();
}

// The caller owns the cursor, which ends with its unique_ptr. With open false it is prepared but
// not opened, which is what ReadHeader uses to read table information.
std::unique_ptr<TDataCursor> TKORVEXTable::CreateTempCursor(bool open, bool exclusive) {
  if (tableName_.empty()) throw EComponentError("Missing table name");
  auto cursor = std::make_unique<TDataCursor>(Directory());
  cursor->SetTableName(tableName_);
  cursor->Modes().Exclusive = exclusive;
  cursor->Modes().ReadOnly = readOnly_;
  if (open) cursor->OpenCursor();
  return cursor;
}

// ---- Opening

std::unique_ptr<TDataSetCursor> TKORVEXTable::CreateCursor() {
  if (tableName_.empty()) throw EComponentError("Missing table name");
  // Forces a fresh read of the index definitions for this opening, even if an earlier one had
  // filled them.
  indexDefsUpdated_ = false;
  auto cursor = std::make_unique<TEngineDataSetCursor>(Directory(), tableName_,
                                                       TEngineCursorOptions{exclusive_, readOnly_});
  // Takes over the mode the cursor really got, which may differ from the one asked for; later
  // temporary cursors use it as well.
  readOnly_ = cursor->ReadOnly();
  if (!index_.empty()) {
    // The definitions come from the new cursor: a second open could meet an
    // exclusive first one.
    if (byFields_) ReadIndexDefs(cursor->Cursor());
    // A selection by name passes straight through. One by fields is looked up in indexDefs_, which
    // is why the definitions had to be read just before.
    cursor->SetIndexName(ResolveIndex(index_, byFields_));
  }
  return cursor;
}

// CreateCursor has already given the cursor its index, so what remains is the range from the
// master.
void TKORVEXTable::ApplyIndex() { CheckMasterRange(); }

void TKORVEXTable::ClearFieldDefs() {
  // Two lists describe the fields, the base dataset's and the table's own with its extra
  // attributes. They are cleared together so that they cannot drift apart.
  TDataSet::FieldDefs().clear();
  fieldDefs_.Clear();
  fieldDefsUpdated_ = false;
}

void TKORVEXTable::AddFieldDefFromDescriptor(int fieldNo, const std::string& name, TFieldType dataType, int size,
                                             bool required, const std::string& defaultValue,
                                             const std::string& minValue, const std::string& maxValue,
                                             const std::string& description, TFieldCharCase charCase,
                                             uint8_t compression) {
  TKORVEXDBDataSet::AddFieldDefFromDescriptor(fieldNo, name, dataType, size, required, defaultValue, minValue,
                                              maxValue, description, charCase, compression);
  // A field of unknown type is passed to the base class but gets no entry in the table's own list.
  if (dataType == ftUnknown) return;
  fieldDefs_.Add(fieldNo, name, dataType, size, required, defaultValue,
                 minValue, maxValue, description, charCase, compression);
  fieldDefsUpdated_ = true;
}

void TKORVEXTable::InitFieldDefs() {
  TOperationScope scope(*this, kFieldDefsBit);
  if (tableName_.empty()) throw EComponentError("Missing table name");
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = EngineCursorOrNull();
  if (!cursor) {
    temporary = CreateTempCursor(true, false);
    cursor = temporary.get();
  }
  ClearFieldDefs();
  for (int n = 1; n <= cursor->FieldCount(); ++n) {
    const TCursorField& field = cursor->CursorField(n);
    // Hidden fields are skipped but keep their number: if field 2 of 3 is hidden, the definitions
    // carry FieldNo 1 and 3. A number must therefore be looked up, not used as a position.
    if (field.Hidden) continue;
    const TFieldDefinition& d = field.Definition;
    const TFieldDef def = DecodeFieldDescriptor(d);
    AddFieldDefFromDescriptor(n, def.Name, def.DataType, def.Size, def.Required, d.DefaultValue, d.MinValue,
                              d.MaxValue, d.Description, d.CharCase, d.Compression);
  }
  fieldDefsUpdated_ = true;
}

std::string TKORVEXTable::KeyFieldNames(const TIndexDefinition& index, bool descendingOnly) const {
  return KeyFieldNames(index, descendingOnly, [this](int number) {
    for (int d = 0; d < fieldDefs_.Count(); ++d) {
      if (fieldDefs_.Items(d).FieldNo == number) return fieldDefs_.Items(d).Name;
    }
    return std::string();
  });
}

std::string TKORVEXTable::KeyFieldNames(const TIndexDefinition& index, bool descendingOnly,
                                        const std::function<std::string(int)>& nameOf) {
  std::string names;
  for (int i = 0; i < index.KeyFieldCount && i < kMaxKeyFields; ++i) {
    // For an index on A ascending and B descending, the full list is "A;B" and the descending one
    // is "B".
    if (descendingOnly && !index.FieldDescending[static_cast<size_t>(i)]) continue;
    const int number = index.FieldNumbers[static_cast<size_t>(i)];
    std::string name;
    // These two numbers stand for record values that are not looked up among the definitions, so
    // their names are fixed here.
    if (number == kRecordIdFieldNumber) name = "RecordID";
    else if (number == kRecordHashFieldNumber) name = "RecordHash";
    else name = nameOf(number);
    // A number beyond the definitions is skipped.
    if (name.empty()) continue;
    if (!names.empty()) names += ';';
    names += name;
  }
  return names;
}

void TKORVEXTable::ReadIndexDefs(TDataCursor& cursor) {
  // Key fields are named through fieldDefs_, so a stale list is refilled from the same cursor
  // first. A current list is left untouched.
  if (!fieldDefsUpdated_) {
    ClearFieldDefs();
    for (int n = 1; n <= cursor.FieldCount(); ++n) {
      const TCursorField& field = cursor.CursorField(n);
      if (field.Hidden) continue;
      const TFieldDefinition& d = field.Definition;
      const TFieldDef def = DecodeFieldDescriptor(d);
      AddFieldDefFromDescriptor(n, def.Name, def.DataType, def.Size, def.Required, d.DefaultValue, d.MinValue,
                                d.MaxValue, d.Description, d.CharCase, d.Compression);
    }
    fieldDefsUpdated_ = true;
  }
  indexDefs_.Clear();
  const int count = cursor.GetIndexCount();
  // Slot 0 is the primary index and count is an inclusive bound: a count of 2 reads slots 0, 1 and
  // 2. The full-text slot is kept out; GetTextIndexFields reads it separately.
  for (int slot = 0; slot <= count && slot < kFullTextSlot; ++slot) {
    const TIndexDefinition& d = cursor.GetIndexDef(slot);
    TIndexOptions options = slot == 0 ? ixPrimary : 0;
    if (d.Unique) options |= ixUnique;
    if (d.Descending) options |= ixDescending;
    if (d.CaseInsensitive) options |= ixCaseInsensitive;
    TKORVEXIndexDef& def = indexDefs_.AddIndexDef();
    def.Name = d.Name;
    def.SetFields(KeyFieldNames(d, false));
    def.SetDescFields(KeyFieldNames(d, true));
    // Any ixDescending that def carries after its field lists were set is merged in, so that
    // passing the new options does not drop it.
    def.SetOptions(options | (def.Options() & ixDescending));
    // A stored level above icFull is taken as icFull, which keeps the cast within the enumeration.
    def.SetCompression(static_cast<TCompression>(std::min<int>(d.Compression, icFull)));
    // What was just read from the table must not count as an edit.
    def.ClearChanged();
  }
  indexDefsUpdated_ = true;
}

void TKORVEXTable::UpdateIndexDefs() {
  TOperationScope scope(*this, kIndexDefsBit);
  // Done before the index read, so that ReadIndexDefs normally finds the field list current and
  // need not rebuild it.
  fieldDefs_.Update();
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = EngineCursorOrNull();
  if (!cursor) {
    temporary = CreateTempCursor(true, false);
    cursor = temporary.get();
  }
  ReadIndexDefs(*cursor);
}

std::string TKORVEXTable::GetTextIndexFields() {
  // Named from the table's own fields, so that definitions being edited for
  // a restructure stay as they are.
  TOperationScope scope(*this, kIndexDefsBit);
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = EngineCursorOrNull();
  if (!cursor) {
    temporary = CreateTempCursor(true, false);
    cursor = temporary.get();
  }
  return KeyFieldNames(cursor->GetIndexDef(kFullTextSlot), false, [cursor](int number) {
    for (int n = 1; n <= cursor->FieldCount(); ++n) {
      if (cursor->GetFieldDef(n).FieldNumber == number) return cursor->GetFieldDef(n).Name;
    }
    return std::string();
  });
}

// ---- Index selection

std::string TKORVEXTable::ResolveIndex(const std::string& selection, bool byFields) {
  if (selection.empty()) return {};
  // Names are returned unchecked here; a field list is translated to the name of the matching
  // index.
  if (!byFields) return selection;
  return indexDefs_.GetIndexForFields(selection).Name;
}

void TKORVEXTable::SetIndexSelection(const std::string& selection, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (selection == index_ && byFields == byFields_) return;
  if (Active()) {
    // The switch comes before the members are stored: if it raises, index_ and byFields_ still
    // describe the old selection. A closed table just stores them, and CreateCursor resolves them
    // on opening.
    SwitchToIndex(ResolveIndex(selection, byFields));
    // The link range belongs to the fields of the index, so it has to be built again for the new
    // one.
    CheckMasterRange();
  }
  index_ = selection;
  byFields_ = byFields;
  if (Active()) Resync();
}

void TKORVEXTable::SetIndexName(const std::string& name) { SetIndexSelection(name, false); }

// An empty list turns byFields off, so clearing the selection through either property leads to the
// same state.
void TKORVEXTable::SetIndexFieldNames(const std::string& names) { SetIndexSelection(names, !names.empty()); }

// ---- Ranges

void TKORVEXTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
void TKORVEXTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }

void TKORVEXTable::ApplyRange() {
  CheckBrowseMode();
  // A new range starts at its first record; if ApplyKeyRange reports false, the position stays.
  if (ApplyKeyRange()) First();
}

void TKORVEXTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is brought to the active record before the range goes, so that Resync refills the
  // buffers around that record instead of jumping to the start.
  SyncCursorToActive();
  if (ResetKeyRange()) Resync();
}

// ---- Master-detail

void TKORVEXTable::SetMasterSource(TDataSource* source) {
  // Walks up the chain of masters and refuses the source if it leads back to this table. With A as
  // master of B, giving A the source B finds A at the second step. The walk ends at a dataset that
  // is not a TKORVEXTable.
  for (TDataSource* link = source; link && link->DataSet();) {
    TDataSet* dataSet = link->DataSet();
    if (dataSet == this) throw EComponentError("Circular data links are not allowed");
    auto* table = dynamic_cast<TKORVEXTable*>(dataSet);
    link = table ? table->MasterSource() : nullptr;
  }
  masterLink_.SetDataSource(source);
}

void TKORVEXTable::SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }

void TKORVEXTable::MasterChanged() {
  if (!Active()) return;
  // Settles a pending edit in the detail before its range moves to another master record.
  CheckBrowseMode();
  std::vector<TFieldValue> values;
  for (TField* field : masterLink_.Fields()) values.push_back(field->Value());
  SetLinkRange(values);
  ApplyRange();
}

void TKORVEXTable::MasterDisabled() {
  if (Active()) CancelRange();
}

// Sets the same range as MasterChanged, but without the browse check and the move to the first
// record. It serves opening and index changes, where the position is handled elsewhere.
void TKORVEXTable::CheckMasterRange() {
  if (!masterLink_.Active() || masterLink_.FieldNames().empty()) return;
  std::vector<TFieldValue> values;
  for (TField* field : masterLink_.Fields()) values.push_back(field->Value());
  SetLinkRange(values);
  ApplyKeyRange();
}

void TKORVEXTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.FieldNames().empty()) {
    const std::vector<TField*> master = masterLink_.Fields();
    // Copies the link values so that the new record falls within the current range: with a master
    // value of 17, the first index field becomes 17. This runs before the base class step, which
    // then finds the values in place.
    for (size_t i = 0; i < master.size(); ++i) GetIndexField(static_cast<int>(i))->SetValue(master[i]->Value());
  }
  TKORVEXDBDataSet::DoOnNewRecord();
}

void TKORVEXTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  if (!MasterSource() || !MasterSource()->DataSet() || MasterFields().empty()) return;
  for (const std::string& name : SplitFieldNames(MasterFields())) {
    // A missing master field raises an error here, whereas a missing detail field is left out
    // below.
    masterFields.push_back(&MasterSource()->DataSet()->FieldByName(name));
  }
  indexDefs_.Update();
  const TKORVEXIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = &indexDefs_.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = indexDefs_.FindIndexForFields(IndexFieldNames(), false);
  } else {
    // With no index selected, the link runs over the primary index.
    for (int i = 0; i < indexDefs_.Count() && !index; ++i) {
      if (indexDefs_.Items(i).Options() & ixPrimary) index = &indexDefs_.Items(i);
    }
  }
  // Leaves the detail list empty although the master list is already filled, so a caller should
  // compare the sizes before pairing them.
  if (!index) return;
  for (const std::string& name : SplitFieldNames(index->Fields())) {
    if (TField* field = FindField(name)) detailFields.push_back(field);
  }
}

// ---- Filter state

void TKORVEXTable::SaveAndClearFilterState() {
  TKORVEXDBDataSet::SaveAndClearFilterState();
  // The link is saved before it is cleared, because both setters below overwrite what it holds.
  savedLink_ = TSavedLink{masterLink_.FieldNames(), masterLink_.DataSource()};
  masterLink_.SetFieldNames({});
  masterLink_.SetDataSource(nullptr);
}

void TKORVEXTable::RestoreFilterState() {
  // The source goes back while the field names are still empty, so ActiveChanged ignores it.
  // Setting the names then applies the range once, with the link complete.
  masterLink_.SetDataSource(savedLink_.Source);
  masterLink_.SetFieldNames(savedLink_.Fields);
  savedLink_ = TSavedLink{};
  TKORVEXDBDataSet::RestoreFilterState();
}

// ---- Provider calls

bool TKORVEXTable::HasAllFields(const std::string& fields) const {
  const std::vector<std::string> names = SplitFieldNames(fields);
  // An empty list counts as no match; otherwise an index without named fields would qualify as a
  // key.
  return !names.empty() &&
         std::all_of(names.begin(), names.end(), [this](const std::string& name) { return FindField(name) != nullptr; });
}

std::vector<TIndexDef> TKORVEXTable::PSGetIndexDefs() {
  indexDefs_.Update();
  std::vector<TIndexDef> defs(static_cast<size_t>(indexDefs_.Count()));
  for (int i = 0; i < indexDefs_.Count(); ++i) indexDefs_.Items(i).AssignTo(defs[static_cast<size_t>(i)]);
  return defs;
}

std::unique_ptr<TIndexDef> TKORVEXTable::PSGetDefaultOrder() {
  indexDefs_.Update();
  const TKORVEXIndexDef* chosen = nullptr;
  if (!IndexName().empty()) {
    chosen = indexDefs_.FindIndexDef(IndexName());
  } else if (!IndexFieldNames().empty()) {
    chosen = indexDefs_.FindIndexForFields(IndexFieldNames(), false);
  }
  // A selected index is given up if the dataset lacks one of its fields, and the search below then
  // looks for a replacement.
  if (chosen && !HasAllFields(chosen->Fields())) chosen = nullptr;
  // Two passes make the primary index win over a unique one wherever they stand in the list; the
  // inner loop stops as soon as one is chosen.
  for (const TIndexOptions wanted : {ixPrimary, ixUnique}) {
    for (int i = 0; i < indexDefs_.Count() && !chosen; ++i) {
      const TKORVEXIndexDef& def = indexDefs_.Items(i);
      if ((def.Options() & wanted) && HasAllFields(def.Fields())) chosen = &def;
    }
  }
  if (!chosen) return nullptr;
  auto order = std::make_unique<TIndexDef>();
  chosen->AssignTo(*order);
  return order;
}

std::string TKORVEXTable::PSGetKeyFields() {
  // Updating the definitions would open a cursor on the table, so a missing table is answered with
  // no key fields first.
  if (!TableExists()) return {};
  indexDefs_.Update();
  for (int i = 0; i < indexDefs_.Count(); ++i) {
    const TKORVEXIndexDef& def = indexDefs_.Items(i);
    if ((def.Options() & (ixUnique | ixPrimary)) && HasAllFields(def.Fields())) return def.Fields();
  }
  return {};
}

void TKORVEXTable::PSSetParams(const TKORVEXParams* params) {
  if (params && params->Count() > 0) {
    Open();
    auto assign = [&] {
      for (int i = 0; i < params->Count(); ++i) {
        const TKORVEXParam& param = params->Items(i);
        // An unnamed parameter goes to the index field at its own position, a named one to the
        // field of that name.
        TField* field = param.Name().empty() ? GetIndexField(i) : &FieldByName(param.Name());
        param.AssignTo(*field);
      }
    };
    // The same values fill both ends of the range, so a parameter of 42 selects the records whose
    // key equals 42. The assignment runs twice because each call directs the fields to a different
    // key buffer.
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  } else if (Active()) {
    // No parameters means no restriction, so an earlier range is lifted; a closed table stays
    // closed.
    CancelRange();
  }
  PSReset();
}

// ---- Table information

bool TKORVEXTable::TableExists() {
  if (Active()) return true;
  // Answered before Directory is asked, which raises an error when the database is closed.
  if (tableName_.empty()) return false;
  TOperationScope scope(*this, kTableOperationBit);
  return Directory().TableExists(tableName_, false, false);
}

uint32_t TKORVEXTable::GetPhysicalRecordCount() {
  // A closed table answers 0; unlike the header values below, no temporary cursor is made for it.
  TDataCursor* cursor = Active() ? EngineCursorOrNull() : nullptr;
  return cursor ? cursor->GetTotalRecordCount() : 0;
}

template <class T, class Read>
T TKORVEXTable::ReadHeader(Read read) {
  TOperationScope scope(*this, kTableOperationBit);
  // An existing cursor is preferred; otherwise an unopened temporary one reads the value and is
  // freed on return. The result is returned by value, so nothing refers to that cursor afterwards.
  if (TDataCursor* cursor = EngineCursorOrNull()) return read(*cursor);
  std::unique_ptr<TDataCursor> temporary = CreateTempCursor(false, false);
  return read(*temporary);
}

uint32_t TKORVEXTable::GetIndexPageSize() {
  return ReadHeader<uint32_t>([](TCursorTableInfo& c) { return c.GetIndexPageSize(); });
}
uint32_t TKORVEXTable::GetBlobBlockSize() {
  return ReadHeader<uint32_t>([](TCursorTableInfo& c) { return c.GetBlobBlockSize(); });
}
uint32_t TKORVEXTable::GetLastAutoIncValue() {
  return ReadHeader<uint32_t>([](TCursorTableInfo& c) { return c.GetLastAutoInc(); });
}
std::string TKORVEXTable::GetTableVersion() {
  return ReadHeader<std::string>([](TCursorTableInfo& c) { return c.GetTableVersion(); });
}
uint16_t TKORVEXTable::GetUserMajorVersion() {
  return ReadHeader<uint16_t>([](TCursorTableInfo& c) { return c.GetUserMajorVersion(); });
}
uint16_t TKORVEXTable::GetUserMinorVersion() {
  return ReadHeader<uint16_t>([](TCursorTableInfo& c) { return c.GetUserMinorVersion(); });
}
uint32_t TKORVEXTable::GetLocaleID() {
  return ReadHeader<uint32_t>([](TCursorTableInfo& c) { return c.GetLocale(); });
}
bool TKORVEXTable::GetEncrypted() {
  return ReadHeader<bool>([](TCursorTableInfo& c) { return c.GetEncrypted(); });
}
std::string TKORVEXTable::GetPassword() {
  return ReadHeader<std::string>([](TCursorTableInfo& c) { return c.GetPassword(); });
}
std::string TKORVEXTable::GetDescription() {
  return ReadHeader<std::string>([](TCursorTableInfo& c) { return c.GetDescription(); });
}

}  // namespace korvex::components
