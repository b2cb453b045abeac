// Operations of a cursor on a whole table by its name.
#include <algorithm>

#include "engine/session/data_directory.h"
#include "engine/storage/blob_file.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/values/path_names.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/cursor_expression_services.h"

namespace korvex {

// Creates, empties, deletes, renames and moves a cursor's table, and renumbers its fields after a
// restructure. The operations find their cursor with OwningCursor; creating, emptying, deleting
// and renaming first commit the directory's transaction and check the cursor's state. The
// directory then works on the files and the cursor's side does its own part, the local side's
// share of creating and emptying being here too. CreateTable holds the new table open while the
// side works on it, then either turns it into a normally opened cursor or closes it.
void TCursorTableFiles::CommitDirectory() {
  TDataCursor& cursor = OwningCursor(*this);
  // An answer cursor leaves the directory's transaction running unless it is also a natural order
  // source, so handling a query's result table does not commit the user's work.
  if (cursor.Modes().Answer && !cursor.Modes().NaturalOrderSource) return;
  cursor.Directory().CommitIfActive();
}

void TCursorTableFiles::DeleteTable() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckClosed();
  TDataHeader header;
  std::string password;
  // Header and password are not used afterwards. The call is made for its checks: it raises for a
  // data file it cannot recognise or a password it cannot get, before a file is deleted.
  cursor.GetDataHeader(header, password);
  cursor.Directory().DeleteTable(cursor.TableName());
  // The side hears of the deletion only after the directory has succeeded; an exception above
  // skips this.
  CursorSide().TableDeleted(cursor.TableName());
}

namespace {

// The file part of a caller's table name, without the data extension.
std::string BareTableName(const std::string& name) {
  // The name is trimmed after folder and extension are gone and cut to the length limit last. The
  // result can be empty, which callers must test.
  return TrimName(ExtractFileBaseName(name, GetDataEngine()->Settings().TableDataExtension))
      .substr(0, TDataCursor::kMaxTableNameLength);
}

}  // namespace

void TCursorTableFiles::RenameTable(const std::string& newName) {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckClosed();
  std::string target = BareTableName(newName);
  // Tested on the reduced name, so a name that leaves nothing after trimming is refused too,
  // before the header is read or a file renamed.
  if (target.empty()) host_.FieldErrors().RaiseFieldError(KORVEX_OSEACCES, {});
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  // The empty directory argument keeps the files in their folder. The side is then given the same
  // reduced name that the files received, not the caller's text.
  cursor.Directory().RenameTable(cursor.TableName(), {}, false, target);
  CursorSide().TableRenamed(cursor.TableName(), target);
}

void TCursorTableFiles::CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                                    const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                                    std::vector<TFieldDefinition> fields, int indexCount, TIndexDefinitions indexes) {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  // Rounds up to a multiple of 8: 4090 becomes 4097 / 8 = 512, times 8 = 4096, and 4096 stays
  // 4096.
  uint32_t pageSize = (options.IndexPageSize + 7) / 8 * 8;
  uint32_t blockSize = (options.BlobBlockSize + 7) / 8 * 8;
  // Completes fields and indexes in place, so they must be copied into the create options only
  // after this call.
  CheckTableDefinition(options.LocaleID, options.Encrypted, false, indexes, indexCount, fields, blockSize, pageSize,
                       options.Password);
  if (!replaceExisting && cursor.Directory().TableExists(cursor.TableName(), false, cursor.Modes().Temporary)) {
    host_.FieldErrors().RaiseFieldError(KORVEX_TABLEEXISTS, {});
  }
  TTableCreateOptions create;
  // Copies the shared options as a whole first; the lines below then replace the password,
  // description and sizes with their adjusted values and would be overwritten if they came
  // earlier.
  static_cast<TNewTableOptions&>(create) = options;
  create.Password = TrimDefinitionName(options.Password, std::string::npos);
  create.Description = options.Description.substr(0, kMaxDescriptionLength);
  create.IndexPageSize = pageSize;
  create.BlobBlockSize = blockSize;
  create.Fields = fields;
  // Slot 0 is the primary index, so last + 1 definitions are copied: an indexCount of 3 gives
  // slots 0 to 3, and a negative one still gives slot 0. The text index has its own slot and
  // travels separately.
  int last = std::clamp(indexCount, 0, kMaxSecondaryIndexes);
  create.Indexes.assign(indexes.begin(), indexes.begin() + last + 1);
  create.FullText = indexes[kFullTextSlot];
  // From here the cursor holds an open table, so every way out below must either close it or keep
  // it open deliberately.
  host_.TakeOpenTable(
      cursor.Directory().CreateTable(cursor.TableName(), cursor.GetDisplayTableName(), cursor.Modes().Temporary, create));
  try {
    fieldCodec_.SetLocale(options.LocaleID);
    CursorSide().CreateTable(options, stopWords, spaceChars, includeChars, replaceExisting, fields, indexCount,
                              indexes);
  } catch (...) {
    // Closes by force, so that the exception being handled is the one the caller gets.
    CloseCreated(true);
    throw;
  }
  // Staying open takes the caller's wish, a side that allows it, and a temporary table whose
  // cursor is counted. Otherwise the table is closed and has to be opened again.
  if (options.KeepOpen && CursorSide().KeepsCreatedTables() && cursor.Modes().Temporary && !cursor.Modes().Uncounted) {
    KeepCreatedOpen();
    return;
  }
  CloseCreated(false);
}

void TCursorTableFiles::KeepCreatedOpen() {
  TDataCursor& cursor = OwningCursor(*this);
  try {
    TCursorExpressionServices::InstallIfNone();
    TDataTable& table = host_.OpenTable();
    table.KeepCreatedOpen();
    // The parameters are written and flushed before DropCursorState below, while the cursor still
    // holds what CreateTable's side set.
    if (cursor.TextIndexParamsChanged()) {
      cursor.WriteTextIndexParamsToFile();
      table.FlushBuffers(TFlush::IndexChanged);
    }
    table.FlushBuffers(TFlush::TrimCache);
    // Runs the steps of an ordinary open except taking the table, which the cursor already has.
    // The state left from creating goes first so that FinishOpen builds on a clean start.
    host_.DropCursorState(false);
    host_.BeginOpening();
    host_.FinishOpen();
  } catch (...) {
    CloseCreated(true);
    throw;
  }
}

// The created table was opened counted: close it the same way.
void TCursorTableFiles::CloseCreated(bool force) {
  TDataCursor& cursor = OwningCursor(*this);
  bool uncounted = cursor.Modes().Uncounted;
  // The mode is cleared only for the duration of the close and put back on both the normal and the
  // failing path.
  cursor.Modes().Uncounted = false;
  try {
    cursor.CloseCursor(force);
  } catch (...) {
    cursor.Modes().Uncounted = uncounted;
    throw;
  }
  cursor.Modes().Uncounted = uncounted;
}

void TCursorTableFiles::EmptyTable() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  // Held rows go only once the emptying is allowed.
  host_.DropHeldAnswer();
  CursorSide().EmptyTable();
}

void TLocalCursor::EmptyTable() {
  TDataTable& table = table_.Open();
  // The text-index parameters are read before the table is emptied and marked changed afterwards,
  // so that they are written again and outlive the emptying.
  cursor_.LoadTextIndexParams();
  table.Empty();
  cursor_.MarkTextIndexParamsChanged();
  // The records are gone: range and filter state follow, and the cursor
  // stands before the first record.
  cursor_.SaveFileChangeCounts();
  cursor_.RebuildFilterState();
  cursor_.SetToBegin();
}

void TLocalCursor::CreateTable(const TNewTableOptions&, const std::vector<std::string>* stopWords,
                               const TCharSet& spaceChars, const TCharSet& includeChars, bool,
                               std::vector<TFieldDefinition>&, int, const TIndexDefinitions&) {
  // The other arguments are ignored because the directory has already made the files from them;
  // only the text-index parameters remain to be noted on the cursor.
  cursor_.SetNewTableTextIndexParams(stopWords, spaceChars, includeChars);
}

void TCursorTableFiles::GetIndexHeader(TIndexHeader& header) const {
  const TDataCursor& cursor = OwningCursor(*this);
  // Without an open table the caller's header is left as it was, so it should be initialised
  // beforehand.
  if (cursor.IsOpen() && cursor.Table() != nullptr) header = cursor.Table()->IndexFile().Header();
}

void TCursorTableFiles::GetBlobHeader(TBlobHeader& header) const {
  const TDataCursor& cursor = OwningCursor(*this);
  if (cursor.IsOpen() && cursor.Table() != nullptr && cursor.Table()->GetBlobFieldCount() > 0)
    header = cursor.Table()->BlobFile().Header();
}

void TCursorTableFiles::RenumberKeyFields(TIndexDefinition& index) const {
  TDataFile& data = host_.OpenTable().DataFile();
  // A field number of 0 ends the key's list. If positions 1, 2, 3 carry the numbers 1, 3, 2, a key
  // on 3, 2 becomes 2, 3. A number that no field carries stays unchanged.
  for (int i = 0; i < kMaxKeyFields && index.FieldNumbers[i] != 0; ++i) {
    int32_t number = index.FieldNumbers[i];
    // The record ID and record hash have reserved numbers that do not follow field positions, so
    // they are kept.
    if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) continue;
    for (int position = 1; position <= data.GetFieldCount(); ++position) {
      const TFieldDefinition* field = data.GetField(position);
      if (field != nullptr && field->FieldNumber == number) {
        index.FieldNumbers[i] = static_cast<int16_t>(position);
        break;
      }
    }
  }
}

void TCursorTableFiles::RenumberFields() {
  TDataTable& table = host_.OpenTable();
  TIndexFile& indexFile = table.IndexFile();
  TDataFile& data = table.DataFile();
  int count = indexFile.GetIndexCount();
  // The indexes must come before the fields: RenumberKeyFields looks up the old numbers, which the
  // loop below overwrites.
  for (int slot = 0; slot <= kFullTextSlot; ++slot) {
    // Skips the unused slots between the last secondary index and the text index, which is handled
    // whatever the count.
    if (slot > count && slot != kFullTextSlot) continue;
    TIndexDefinition index = indexFile.GetDefinition(slot);
    RenumberKeyFields(index);
    indexFile.SetDescription(slot, index);
  }
  for (int position = 1; position <= data.GetFieldCount(); ++position) {
    TFieldDefinition field = *data.GetField(position);
    field.FieldNumber = position;
    data.SetFieldDescription(position, field);
  }
  table.MarkHeadersChanged(TFlush::DataChanged | TFlush::IndexChanged);
}

bool TCursorTableFiles::IndexNameExists(const std::string& name) const {
  return host_.OpenTable().IndexFile().IndexExists(name);
}

const TIndexDefinition& TCursorTableFiles::GetIndexDef(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) host_.FieldErrors().RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  return host_.OpenTable().IndexFile().GetDefinition(slot);
}

uint8_t TCursorTableFiles::GetIndexCount() const { return OwningCursor(*this).GetIndexCount(); }

void TCursorTableFiles::RenameToBackup() {
  TDataCursor& cursor = OwningCursor(*this);
  // The table keeps its name and folder; the true argument selects the backup extensions.
  cursor.Directory().RenameTable(cursor.TableName(), {}, true, cursor.TableName());
}

void TCursorTableFiles::MoveTableTo(const std::string& directory, const std::string& newName) {
  TDataCursor& cursor = OwningCursor(*this);
  std::string target = BareTableName(newName);
  if (target.empty()) host_.FieldErrors().RaiseFieldError(KORVEX_OSEACCES, {});
  cursor.Directory().RenameTable(cursor.TableName(), directory, false, target);
}

}  // namespace korvex
