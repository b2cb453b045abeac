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

void TCursorTableFiles::CommitDirectory() {
  TDataCursor& cursor = OwningCursor(*this);
  if (cursor.modes_.Answer && !cursor.modes_.NaturalOrderSource) return;
  cursor.Directory().CommitIfActive();
}

void TCursorTableFiles::DeleteTable() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckClosed();
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  cursor.Directory().DeleteTable(cursor.tableName_);
  cursor.side_->TableDeleted(cursor.tableName_);
}

namespace {

// The file part of a caller's table name, without the data extension.
std::string BareTableName(const std::string& name) {
  return TrimName(ExtractFileBaseName(name, GetDataEngine()->Settings().TableDataExtension))
      .substr(0, TDataCursor::kMaxTableNameLength);
}

}  // namespace

void TCursorTableFiles::RenameTable(const std::string& newName) {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckClosed();
  std::string target = BareTableName(newName);
  if (target.empty()) cursor.RaiseFieldError(KORVEX_OSEACCES, {});
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  cursor.Directory().RenameTable(cursor.tableName_, {}, false, target);
  cursor.side_->TableRenamed(cursor.tableName_, target);
}

void TCursorTableFiles::CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                                    const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                                    std::vector<TFieldDefinition> fields, int indexCount, TIndexDefinitions indexes) {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  uint32_t pageSize = (options.IndexPageSize + 7) / 8 * 8;
  uint32_t blockSize = (options.BlobBlockSize + 7) / 8 * 8;
  CheckTableDefinition(options.LocaleID, options.Encrypted, false, indexes, indexCount, fields, blockSize, pageSize,
                       options.Password);
  if (!replaceExisting && cursor.Directory().TableExists(cursor.tableName_, false, cursor.modes_.Temporary)) {
    cursor.RaiseFieldError(KORVEX_TABLEEXISTS, {});
  }
  TTableCreateOptions create;
  static_cast<TNewTableOptions&>(create) = options;
  create.Password = TrimDefinitionName(options.Password, std::string::npos);
  create.Description = options.Description.substr(0, kMaxDescriptionLength);
  create.IndexPageSize = pageSize;
  create.BlobBlockSize = blockSize;
  create.Fields = fields;
  int last = std::clamp(indexCount, 0, kMaxSecondaryIndexes);
  create.Indexes.assign(indexes.begin(), indexes.begin() + last + 1);
  create.FullText = indexes[kFullTextSlot];
  cursor.table_ =
      cursor.Directory().CreateTable(cursor.tableName_, cursor.GetDisplayTableName(), cursor.modes_.Temporary, create);
  cursor.open_ = true;
  try {
    cursor.codec_.SetLocale(options.LocaleID);
    cursor.side_->CreateTable(options, stopWords, spaceChars, includeChars, replaceExisting, fields, indexCount,
                              indexes);
  } catch (...) {
    CloseCreated(true);
    throw;
  }
  if (options.KeepOpen && cursor.side_->KeepsCreatedTables() && cursor.modes_.Temporary && !cursor.modes_.Uncounted) {
    KeepCreatedOpen();
    return;
  }
  CloseCreated(false);
}

void TCursorTableFiles::KeepCreatedOpen() {
  TDataCursor& cursor = OwningCursor(*this);
  try {
    TCursorExpressionServices::InstallIfNone();
    cursor.table_->KeepCreatedOpen();
    if (cursor.textParamsChanged_) {
      cursor.WriteTextIndexParamsToFile();
      cursor.table_->FlushBuffers(TFlush::IndexChanged);
    }
    cursor.table_->FlushBuffers(TFlush::TrimCache);
    cursor.DropCursorState();
    cursor.codec_.Fields().clear();
    cursor.nav_->BeginOpening();
    cursor.FinishOpen();
  } catch (...) {
    CloseCreated(true);
    throw;
  }
}

// The created table was opened counted: close it the same way.
void TCursorTableFiles::CloseCreated(bool force) {
  TDataCursor& cursor = OwningCursor(*this);
  bool uncounted = cursor.modes_.Uncounted;
  cursor.modes_.Uncounted = false;
  try {
    cursor.CloseCursor(force);
  } catch (...) {
    cursor.modes_.Uncounted = uncounted;
    throw;
  }
  cursor.modes_.Uncounted = uncounted;
}

void TCursorTableFiles::EmptyTable() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CommitDirectory();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  // Held rows go only once the emptying is allowed.
  cursor.DropPendingAnswer();
  cursor.side_->EmptyTable();
}

void TLocalCursor::EmptyTable() {
  TDataTable& table = cursor_.OpenTable();
  cursor_.LoadTextIndexParams();
  table.Empty();
  cursor_.textParamsChanged_ = true;
  // The records are gone: range and filter state follow, and the cursor
  // stands before the first record.
  cursor_.SaveFileChangeCounts();
  cursor_.RebuildFilterState();
  cursor_.SetToBegin();
}

void TLocalCursor::CreateTable(const TNewTableOptions&, const std::vector<std::string>* stopWords,
                               const TCharSet& spaceChars, const TCharSet& includeChars, bool,
                               std::vector<TFieldDefinition>&, int, const TIndexDefinitions&) {
  cursor_.SetNewTableTextIndexParams(stopWords, spaceChars, includeChars);
}

void TCursorTableFiles::GetIndexHeader(TIndexHeader& header) const {
  const TDataCursor& cursor = OwningCursor(*this);
  if (cursor.open_ && cursor.table_ != nullptr) header = cursor.table_->IndexFile().Header();
}

void TCursorTableFiles::GetBlobHeader(TBlobHeader& header) const {
  const TDataCursor& cursor = OwningCursor(*this);
  if (cursor.open_ && cursor.table_ != nullptr && cursor.table_->GetBlobFieldCount() > 0)
    header = cursor.table_->BlobFile().Header();
}

void TCursorTableFiles::RenumberKeyFields(TIndexDefinition& index) const {
  const TDataCursor& cursor = OwningCursor(*this);
  TDataFile& data = cursor.OpenTable().DataFile();
  for (int i = 0; i < kMaxKeyFields && index.FieldNumbers[i] != 0; ++i) {
    int32_t number = index.FieldNumbers[i];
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
  TDataCursor& cursor = OwningCursor(*this);
  TDataTable& table = cursor.OpenTable();
  TIndexFile& indexFile = table.IndexFile();
  TDataFile& data = table.DataFile();
  int count = indexFile.GetIndexCount();
  for (int slot = 0; slot <= kFullTextSlot; ++slot) {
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
  const TDataCursor& cursor = OwningCursor(*this);
  return cursor.OpenTable().IndexFile().IndexExists(name);
}

const TIndexDefinition& TCursorTableFiles::GetIndexDef(int slot) const {
  const TDataCursor& cursor = OwningCursor(*this);
  if (slot < 0 || slot >= kIndexSlotCount) cursor.RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  return cursor.OpenTable().IndexFile().GetDefinition(slot);
}

uint8_t TCursorTableFiles::GetIndexCount() const { return OwningCursor(*this).GetIndexCount(); }

void TCursorTableFiles::RenameToBackup() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.Directory().RenameTable(cursor.tableName_, {}, true, cursor.tableName_);
}

void TCursorTableFiles::MoveTableTo(const std::string& directory, const std::string& newName) {
  TDataCursor& cursor = OwningCursor(*this);
  std::string target = BareTableName(newName);
  if (target.empty()) cursor.RaiseFieldError(KORVEX_OSEACCES, {});
  cursor.Directory().RenameTable(cursor.tableName_, directory, false, target);
}

}  // namespace korvex
