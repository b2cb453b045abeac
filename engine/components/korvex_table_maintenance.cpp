// TKORVEXTable: the operations on the table as a whole.
#include <algorithm>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_alter.h"
#include "engine/maintenance/table_copy.h"
#include "engine/maintenance/table_repair.h"
#include "engine/maintenance/table_upgrade.h"
#include "engine/session/data_directory.h"
#include "engine/values/path_names.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

// Passed to TOperationScope by the operations that act on the table as a whole; AddIndex passes
// kIndexDefsBit instead. The semaphore calls open no scope.
constexpr int kTableOperationBit = 3;
constexpr int kIndexDefsBit = 5;
// Longer field and index names are cut to this length without an error: a name of 64 characters
// keeps its first 60. Keep this in mind for names that differ only at their end.
constexpr size_t kMaxNameLength = 60;
constexpr size_t kMaxValueText = 100;

}  // namespace

// ---- Working cursors

void TKORVEXTable::WithCursor(bool exclusive, const std::function<void(TDataCursor&)>& work) {
  // An open table lends its own cursor, and exclusive then has no effect: it only decides how the
  // temporary cursor of a closed table is opened. CheckBrowseMode comes first, so that no edit is
  // pending when the work starts.
  if (Active()) {
    CheckBrowseMode();
    TDataCursor& own = EngineCursor();
    // The work must start from the record the data set shows, so the cursor is put there first.
    SyncCursorToActive();
    try {
      work(own);
    } catch (...) {
      // The own cursor outlives the operation, so relays installed by the work must be taken off
      // on failure as well. The cursor is put back on the active record, but the data set is not
      // resynchronised, and the exception goes on to the caller.
      ClearOperationRelays(own);
      SyncCursorToActive();
      throw;
    }
    ClearOperationRelays(own);
    SyncCursorToActive();
    // Only after success: the work may have changed the records or their order, so the data set's
    // buffers are fetched again.
    Resync();
    return;
  }
  // No relay clean-up is needed on this path, because the temporary cursor goes at the end of the
  // function, also when the work throws.
  std::unique_ptr<TDataCursor> temporary = CreateTempCursor(true, exclusive);
  work(*temporary);
}

// For work that opens the table itself: the cursor is handed over unopened but asked for as
// exclusive. An open table is refused by CheckInactive, so the own cursor is never used here.
void TKORVEXTable::WithClosedCursor(const std::function<void(TDataCursor&)>& work) {
  CheckInactive();
  std::unique_ptr<TDataCursor> temporary = CreateTempCursor(false, true);
  work(*temporary);
}

// ---- Descriptors

void TKORVEXTable::EnsureFieldDefs() {
  // Definitions filled by the caller win, and nothing is merged into them. The two sources below
  // serve only an empty list, the persistent fields before the framework's definitions.
  if (fieldDefs_.Count() > 0) return;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Field(i);
    // Calculated, lookup and other fields that are not stored in the table must not become columns
    // of it.
    if (field.FieldKind() != fkData) continue;
    fieldDefs_.Add(field.FieldNo(), field.FieldName(), field.DataType(), field.Size(), field.Required());
  }
  if (fieldDefs_.Count() > 0) return;
  // The qualified name is needed: FieldDefs() of this class hides the framework's list and would
  // return the list being filled.
  for (const TFieldDef& def : TDataSet::FieldDefs()) {
    fieldDefs_.Add(def.FieldNo, def.Name, def.DataType, def.Size, def.Required);
  }
}

TFieldDefinition TKORVEXTable::BuildFieldDescriptor(const TKORVEXFieldDef& def) const {
  TFieldDefinition field;
  field.FieldNumber = def.FieldNo;
  field.Name = def.Name.substr(0, kMaxNameLength);
  // Sets both the engine type and the subtype. The switch below adds a size or scale only for the
  // types that need one; the others keep the size TFieldDefinition starts with.
  EngineTypeOfFieldType(def.DataType(), field.DataType, field.SubType);
  switch (def.DataType()) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString: field.Size = static_cast<uint16_t>(def.Size()); break;
    // For a BCD field the definition's size is the number of decimals, so it goes into Scale and
    // not into Size.
    case ftBCD: field.Scale = static_cast<uint8_t>(def.Size()); break;
    // The definition's own size is ignored for a GUID field.
    case ftGuid: field.Size = 38; break;
    default: break;
  }
  field.Required = def.Required();
  field.CharCase = def.CharCase;
  field.Compression = def.Compression;
  // The limits, the default and the description are texts here and are cut to 100 characters each
  // without an error.
  field.MinValue = def.MinValue.substr(0, kMaxValueText);
  field.MaxValue = def.MaxValue.substr(0, kMaxValueText);
  field.DefaultValue = def.DefaultValue.substr(0, kMaxValueText);
  field.Description = def.Description.substr(0, kMaxValueText);
  return field;
}

// Field names are turned into numbers through fieldDefs_, so the definitions must be loaded and
// numbered before this is called. Whether the index is the primary one is not recorded in the
// descriptor: the slot it is put in, or the cursor method it is passed to, decides that.
TIndexDefinition TKORVEXTable::BuildIndexDescriptor(const std::string& name, const std::string& fields,
                                                    TIndexOptions options, const std::string& descFields,
                                                    TCompression compression, bool fullText) const {
  TIndexDefinition index;
  index.Name = name.substr(0, kMaxNameLength);
  index.Unique = (options & ixUnique) != 0;
  index.Descending = (options & ixDescending) != 0;
  index.CaseInsensitive = (options & ixCaseInsensitive) != 0;
  const std::vector<std::string> names = SplitFieldNames(fields);
  // Checked before the loop, which writes FieldNumbers and FieldDescending by position.
  if (names.size() > static_cast<size_t>(kMaxKeyFields)) {
    fieldDefs_.Error(FormatMessage("Too many fields in index '%s'", name));
  }
  const std::vector<std::string> descending = SplitFieldNames(descFields);
  for (size_t i = 0; i < names.size(); ++i) {
    int16_t number = 0;
    // The two system names are tested before the field definitions are searched, so they win over
    // a defined field of the same name.
    if (SameText(names[i], "RecordID")) number = static_cast<int16_t>(kRecordIdFieldNumber);
    else if (SameText(names[i], "RecordHash")) number = static_cast<int16_t>(kRecordHashFieldNumber);
    else number = static_cast<int16_t>(fieldDefs_.Find(names[i]).FieldNo);
    index.FieldNumbers[i] = number;
    // Marks the direction field by field, ignoring case. With fields "A;B;C" and descFields "b"
    // the flags become 0, 1, 0. A name in descFields that is not a key field has no effect.
    index.FieldDescending[i] =
        std::any_of(descending.begin(), descending.end(), [&](const std::string& d) { return SameText(d, names[i]); })
            ? 1
            : 0;
  }
  index.KeyFieldCount = static_cast<uint8_t>(names.size());
  index.Compression = static_cast<uint8_t>(compression);
  index.FullText = fullText;
  return index;
}

// Turns the definitions and options into the engine's form for CreateTable and AlterTable. It also
// changes the definitions themselves: fields get their final numbers and the primary index moves
// to the front. Fields must be numbered before the index descriptors are built, since those store
// the numbers.
void TKORVEXTable::BuildDefinitions(const TTableOptions& options, bool alter, std::vector<TFieldDefinition>& fields,
                                    int& indexCount, TIndexDefinitions& indexes) {
  EnsureFieldDefs();
  if (!alter) {
    // A new table numbers its fields 1, 2, 3 and so on by position, whatever numbers the
    // definitions held.
    for (int i = 0; i < fieldDefs_.Count(); ++i) fieldDefs_.Items(i).FieldNo = i + 1;
  } else {
    // New fields (number 0) come after the highest number, so that the
    // engine carries each old field's data to the field of its number.
    int highest = 0;
    for (int i = 0; i < fieldDefs_.Count(); ++i) highest = std::max(highest, fieldDefs_.Items(i).FieldNo);
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
      // With the numbers 3, 0, 1, 0 the highest is 3, so the two new fields become 4 and 5, while
      // 3 and 1 keep theirs. The order of the list does not change.
      if (fieldDefs_.Items(i).FieldNo == 0) fieldDefs_.Items(i).FieldNo = ++highest;
    }
  }
  fields.clear();
  for (int i = 0; i < fieldDefs_.Count(); ++i) fields.push_back(BuildFieldDescriptor(fieldDefs_.Items(i)));

  // The primary definition goes first, the others keep their order.
  std::vector<int> primaries;
  for (int i = 0; i < indexDefs_.Count(); ++i) {
    if (indexDefs_.Items(i).Options() & ixPrimary) primaries.push_back(i);
  }
  if (primaries.size() > 1) throw EComponentError("Only one primary index allowed per table");
  if (!primaries.empty() && primaries.front() > 0) {
    // The definitions are copied out before Clear, which removes the originals. With A, B, C and B
    // primary the list becomes B, A, C.
    std::vector<TKORVEXIndexDef> order;
    order.push_back(indexDefs_.Items(primaries.front()));
    for (int i = 0; i < indexDefs_.Count(); ++i) {
      if (i != primaries.front()) order.push_back(indexDefs_.Items(i));
    }
    indexDefs_.Clear();
    for (const TKORVEXIndexDef& def : order) indexDefs_.AddIndexDef().Assign(def);
  }
  const int count = indexDefs_.Count();
  const bool primaryFirst = count > 0 && (indexDefs_.Items(0).Options() & ixPrimary);
  // Counts the secondary indexes only. Three definitions with a primary one give 2, without one
  // they give 3.
  indexCount = primaryFirst ? count - 1 : count;
  if (indexCount > kMaxSecondaryIndexes) throw EComponentError("Too many indexes for the table");
  // Clears what the caller's array held, so that unused slots are at their defaults.
  indexes = TIndexDefinitions{};
  for (int i = 0; i < count; ++i) {
    const TKORVEXIndexDef& def = indexDefs_.Items(i);
    // Slot 0 belongs to the primary index. With a primary definition, definition i goes to slot i;
    // without one it goes to slot i + 1 and slot 0 keeps its default value.
    indexes[static_cast<size_t>(primaryFirst ? i : i + 1)] =
        BuildIndexDescriptor(def.Name, def.Fields(), def.Options(), def.DescFields(), def.Compression(), false);
  }
  // The full text slot is filled in either case, with an empty index when no text fields are
  // given. It is not counted in indexCount.
  indexes[kFullTextSlot] = options.TextIndexFields.empty()
                               ? MakeEmptyFullTextIndex()
                               : BuildIndexDescriptor("Sys Text", options.TextIndexFields, 0, {}, icFull, true);
}

// ---- Create and alter

TKORVEXTable::TTableOptions TKORVEXTable::CurrentTableOptions() {
  // Stop words and the two character lists are left unset, which tells a restructure to keep the
  // table's own. A caller can change single options in the result and pass it to AlterTable.
  TTableOptions options;
  options.LocaleID = GetLocaleID();
  options.UserMajorVersion = GetUserMajorVersion();
  options.UserMinorVersion = GetUserMinorVersion();
  options.Encrypted = GetEncrypted();
  options.Password = GetPassword();
  options.Description = GetDescription();
  options.IndexPageSize = GetIndexPageSize();
  options.BlobBlockSize = GetBlobBlockSize();
  options.LastAutoIncValue = static_cast<int32_t>(GetLastAutoIncValue());
  options.TextIndexFields = GetTextIndexFields();
  return options;
}

void TKORVEXTable::CreateTable(const TTableOptions& options) {
  CheckInactive();
  std::vector<TFieldDefinition> fields;
  int indexCount = 0;
  TIndexDefinitions indexes{};
  // Runs before the scope is opened, so a faulty definition is reported before the database is
  // held.
  BuildDefinitions(options, false, fields, indexCount, indexes);
  TOperationScope scope(*this, kTableOperationBit);
  std::unique_ptr<TDataCursor> cursor = CreateTempCursor(false, true);
  // The new table has to be written, whatever mode the temporary cursor was given.
  cursor->Modes().ReadOnly = false;
  // The copy takes only the TNewTableOptions part; the text index settings go to the cursor as
  // separate arguments. KeepOpen is turned off because the cursor ends with this function.
  TNewTableOptions created = options;
  created.KeepOpen = false;
  cursor->CreateTable(created, options.TextIndexStopWords ? &*options.TextIndexStopWords : nullptr,
                      StringToCharSet(options.TextIndexSpaceChars), StringToCharSet(options.TextIndexIncludeChars),
                      false, std::move(fields), indexCount, indexes);
  // Reached only on success: the next use of the definitions reads them from the new table instead
  // of trusting the caller's.
  fieldDefsUpdated_ = indexDefsUpdated_ = false;
}

void TKORVEXTable::AlterTable(const TTableOptions& options, bool noBackup) {
  CheckInactive();
  std::vector<TFieldDefinition> fields;
  int indexCount = 0;
  TIndexDefinitions indexes{};
  BuildDefinitions(options, true, fields, indexCount, indexes);
  TOperationScope scope(*this, kTableOperationBit);
  TAlterTableOptions alter;
  alter.Options = options;
  alter.Options.KeepOpen = false;
  // Points into options, which outlives the call; null when no list was given.
  alter.StopWords = options.TextIndexStopWords ? &*options.TextIndexStopWords : nullptr;
  alter.SpaceChars = StringToCharSet(options.TextIndexSpaceChars);
  alter.IncludeChars = StringToCharSet(options.TextIndexIncludeChars);
  alter.SuppressBackups = noBackup;
  bool refused = false;
  // Whatever happens, the definitions are read from the table next.
  fieldDefsUpdated_ = indexDefsUpdated_ = false;
  WithClosedCursor([&](TDataCursor& cursor) {
    InstallOperationRelays(cursor, toAlter);
    korvex::AlterTable(cursor, alter, std::move(fields), indexCount, indexes);
    // Read once the engine call has returned. If the call throws, that exception leaves the
    // function and the abort below is not reached.
    refused = DataLossRefused();
  });
  // The handler stopped the restructure: the table is as it was.
  if (refused) throw platform::EAbort();
}

void TKORVEXTable::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                            const std::string& descFields, TCompression compression) {
  // The field names of the index are looked up in these definitions, so they must be current
  // before the descriptor is built.
  fieldDefs_.Update();
  // A descending index without a list of descending fields has them all descending: "A;B" gives
  // the flags 1, 1. With descFields "B" they are 0, 1.
  const std::string descending = (options & ixDescending) && descFields.empty() ? fields : descFields;
  TIndexDefinition index = BuildIndexDescriptor(name, fields, options, descending, compression, false);
  TOperationScope scope(*this, kIndexDefsBit);
  WithCursor(true, [&](TDataCursor& cursor) {
    InstallOperationRelays(cursor, toIndex);
    if (options & ixPrimary) {
      // The engine is told whether handlers for lost data and progress are assigned; the relays
      // installed above carry its calls to them.
      cursor.AddPrimaryIndex(index, false, static_cast<bool>(OnDataLost), static_cast<bool>(OnIndexProgress));
    } else {
      cursor.AddSecondaryIndex(index, false, static_cast<bool>(OnDataLost), static_cast<bool>(OnIndexProgress));
    }
    // The cursor dropped its range.
    if (Active()) {
      // The range buffers are blanked to match, inside the work, so they already agree with the
      // cursor when WithCursor resynchronises the data set.
      InitKeyBuffer(KeyBuffer(kiCurRangeStart));
      InitKeyBuffer(KeyBuffer(kiCurRangeEnd));
    }
  });
  // An index changes no fields, so the field definitions stay valid.
  indexDefsUpdated_ = false;
}

// ---- Other whole-table operations

void TKORVEXTable::DeleteTable() {
  CheckInactive();
  TOperationScope scope(*this, kTableOperationBit);
  // The work sees the cursor only as TCursorTableFiles, which is all this operation needs.
  WithClosedCursor([](TCursorTableFiles& cursor) { cursor.DeleteTable(); });
}

void TKORVEXTable::EmptyTable() {
  TOperationScope scope(*this, kTableOperationBit);
  // Also works on an open table, which must be in browse state; WithCursor then resynchronises it,
  // so that the removed records disappear from the data set.
  WithCursor(true, [](TCursorTableFiles& cursor) { cursor.EmptyTable(); });
}

void TKORVEXTable::CopyTable(const std::string& destination, const std::string& newTableName) {
  TOperationScope scope(*this, kTableOperationBit);
  // A database component's name stands for its folder.
  std::string folder = destination;
  // If no session or database of that name is found, the destination is used as a folder as it
  // stands.
  if (TKORVEXSession* session = GetEngineComponent().FindSession(SessionName())) {
    if (TKORVEXDatabase* database = session->FindDatabase(destination)) {
      if (database->Directory()) {
        // An open database gives its actual directory. One in memory has no folder to name, so the
        // reserved memory name stands for it.
        folder = database->Directory()->IsMemory() ? std::string(kMemoryDirectoryName) : database->Directory()->Path();
      } else if (!database->DirectoryName().empty()) {
        folder = database->DirectoryName();
      }
    }
  }
  // The source is only read, so a closed table is opened shared and others can keep it open.
  WithCursor(false, [&](TDataCursor& cursor) {
    InstallOperationRelays(cursor, toCopy);
    korvex::CopyTable(cursor, folder, newTableName, true);
  });
}

void TKORVEXTable::OptimizeTable(const std::string& indexName, bool noBackup) {
  CheckInactive();
  TOperationScope scope(*this, kTableOperationBit);
  // The relays are not cleared afterwards here or in the repair and upgrade below: they go with
  // the temporary cursor.
  WithClosedCursor([&](TDataCursor& cursor) {
    InstallOperationRelays(cursor, toOptimize);
    korvex::OptimizeTable(cursor, indexName, noBackup);
  });
}

bool TKORVEXTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  TOperationScope scope(*this, kTableOperationBit);
  bool valid = false;
  WithClosedCursor([&](TDataCursor& cursor) {
    InstallOperationRelays(cursor, toRepair);
    TRepairOptions options;
    options.ForceIndexRebuild = forceIndexRebuild;
    // The result leaves the work through valid. An exception from the repair passes on to the
    // caller and is not turned into false.
    valid = korvex::RepairTable(cursor, options);
  });
  return valid;
}

void TKORVEXTable::UpgradeTable() {
  CheckInactive();
  TOperationScope scope(*this, kTableOperationBit);
  WithClosedCursor([&](TDataCursor& cursor) {
    InstallOperationRelays(cursor, toUpgrade);
    korvex::UpgradeTable(cursor, static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  });
  // The definitions read before the upgrade may not describe the upgraded table, so both sets are
  // read again on next use.
  fieldDefsUpdated_ = indexDefsUpdated_ = false;
}

// ---- Transfers: the own cursor, or a shared temporary one

void TKORVEXTable::ImportTable(const std::string& fileName, char delimiter, bool withHeaders,
                               const std::vector<std::string>* fieldList, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  TOperationScope scope(*this, kTableOperationBit);
  // The pointer stays null for an open table, which selects its own cursor below. Otherwise it
  // owns a shared cursor that lasts until the function returns. The transfers do not go through
  // WithCursor, so its browse check and resynchronisation are not part of them.
  std::unique_ptr<TDataCursor> temporary = Active() ? nullptr : CreateTempCursor(true, false);
  DoImportTable(temporary ? *temporary : EngineCursor(), fileName, delimiter, withHeaders, fieldList, dateFormat,
                timeFormat, decimalSeparator);
}

void TKORVEXTable::ExportTable(const std::string& fileName, char delimiter, bool withHeaders,
                               const std::vector<std::string>* fieldList, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  TOperationScope scope(*this, kTableOperationBit);
  std::unique_ptr<TDataCursor> temporary = Active() ? nullptr : CreateTempCursor(true, false);
  DoExportTable(temporary ? *temporary : EngineCursor(), fileName, delimiter, withHeaders, fieldList, dateFormat,
                timeFormat, decimalSeparator);
}

void TKORVEXTable::LoadFromStream(const TBytes& stream) {
  TOperationScope scope(*this, kTableOperationBit);
  std::unique_ptr<TDataCursor> temporary = Active() ? nullptr : CreateTempCursor(true, false);
  // The stream is read through the same choice of cursor as an import.
  DoLoadFromStream(temporary ? *temporary : EngineCursor(), stream);
}

void TKORVEXTable::SaveToStream(TBytes& stream) {
  TOperationScope scope(*this, kTableOperationBit);
  std::unique_ptr<TDataCursor> temporary = Active() ? nullptr : CreateTempCursor(true, false);
  DoSaveToStream(temporary ? *temporary : EngineCursor(), stream);
}

// ---- Semaphores

bool TKORVEXTable::LockSemaphore(int32_t n) {
  // A closed table gives false and not an exception. No temporary cursor is used, since a
  // semaphore taken on one could not be kept after the call.
  TDataCursor* cursor = Active() ? EngineCursorOrNull() : nullptr;
  // Numbers below 1 are refused here; the upper limit is left to the cursor.
  if (!cursor || n < 1) return false;
  return cursor->LockSemaphore(n);
}

bool TKORVEXTable::UnlockSemaphore(int32_t n) {
  // Uses the same own cursor as LockSemaphore, so a semaphore must be released while the table is
  // still open.
  TDataCursor* cursor = Active() ? EngineCursorOrNull() : nullptr;
  if (!cursor || n < 1) return false;
  return cursor->UnlockSemaphore(n);
}

}  // namespace korvex::components
