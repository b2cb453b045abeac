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

void TDataCursor::CommitDirectory() {
  if (modes_.Answer && !modes_.NaturalOrderSource) return;
  Directory().CommitIfActive();
}

void TDataCursor::DeleteTable() {
  CommitDirectory();
  CheckClosed();
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  Directory().DeleteTable(tableName_);
  side_->TableDeleted(tableName_);
}

namespace {

// The file part of a caller's table name, without the data extension.
std::string BareTableName(const std::string& name) {
  return TrimName(ExtractFileBaseName(name, GetDataEngine()->Settings().TableDataExtension))
      .substr(0, TDataCursor::kMaxTableNameLength);
}

}  // namespace

void TDataCursor::RenameTable(const std::string& newName) {
  CommitDirectory();
  CheckClosed();
  std::string target = BareTableName(newName);
  if (target.empty()) RaiseFieldError(KORVEX_OSEACCES, {});
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  Directory().RenameTable(tableName_, {}, false, target);
  side_->TableRenamed(tableName_, target);
}

void TDataCursor::CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                              const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                              std::vector<TFieldDefinition> fields, int indexCount, TIndexDefinitions indexes) {
  CommitDirectory();
  CheckClosed();
  CheckExclusive();
  CheckNotReadOnly();
  uint32_t pageSize = (options.IndexPageSize + 7) / 8 * 8;
  uint32_t blockSize = (options.BlobBlockSize + 7) / 8 * 8;
  CheckTableDefinition(options.LocaleID, options.Encrypted, false, indexes, indexCount, fields, blockSize, pageSize,
                       options.Password);
  if (!replaceExisting && Directory().TableExists(tableName_, false, modes_.Temporary)) {
    RaiseFieldError(KORVEX_TABLEEXISTS, {});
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
  table_ = Directory().CreateTable(tableName_, GetDisplayTableName(), modes_.Temporary, create);
  open_ = true;
  try {
    codec_.SetLocale(options.LocaleID);
    side_->CreateTable(options, stopWords, spaceChars, includeChars, replaceExisting, fields, indexCount, indexes);
  } catch (...) {
    CloseCreated(true);
    throw;
  }
  if (options.KeepOpen && side_->KeepsCreatedTables() && modes_.Temporary && !modes_.Uncounted) {
    KeepCreatedOpen();
    return;
  }
  CloseCreated(false);
}

void TDataCursor::KeepCreatedOpen() {
  try {
    TCursorExpressionServices::InstallIfNone();
    table_->KeepCreatedOpen();
    if (textParamsChanged_) {
      WriteTextIndexParamsToFile();
      table_->FlushBuffers(TFlush::IndexChanged);
    }
    table_->FlushBuffers(TFlush::TrimCache);
    DropCursorState();
    codec_.Fields().clear();
    nav_->BeginOpening();
    FinishOpen();
  } catch (...) {
    CloseCreated(true);
    throw;
  }
}

// The created table was opened counted: close it the same way.
void TDataCursor::CloseCreated(bool force) {
  bool uncounted = modes_.Uncounted;
  modes_.Uncounted = false;
  try {
    CloseCursor(force);
  } catch (...) {
    modes_.Uncounted = uncounted;
    throw;
  }
  modes_.Uncounted = uncounted;
}

void TDataCursor::EmptyTable() {
  CommitDirectory();
  CheckExclusive();
  CheckNotReadOnly();
  // Held rows go only once the emptying is allowed.
  DropPendingAnswer();
  side_->EmptyTable();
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

void TDataCursor::GetIndexHeader(TIndexHeader& header) const {
  if (open_ && table_ != nullptr) header = table_->IndexFile().Header();
}

void TDataCursor::GetBlobHeader(TBlobHeader& header) const {
  if (open_ && table_ != nullptr && table_->GetBlobFieldCount() > 0) header = table_->BlobFile().Header();
}

void TDataCursor::RenumberKeyFields(TIndexDefinition& index) const {
  TDataFile& data = OpenTable().DataFile();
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

void TDataCursor::RenumberFields() {
  TDataTable& table = OpenTable();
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

bool TDataCursor::IndexNameExists(const std::string& name) const {
  return OpenTable().IndexFile().IndexExists(name);
}

const TIndexDefinition& TDataCursor::GetIndexDef(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  return OpenTable().IndexFile().GetDefinition(slot);
}

void TDataCursor::RenameToBackup() { Directory().RenameTable(tableName_, {}, true, tableName_); }

void TDataCursor::MoveTableTo(const std::string& directory, const std::string& newName) {
  std::string target = BareTableName(newName);
  if (target.empty()) RaiseFieldError(KORVEX_OSEACCES, {});
  Directory().RenameTable(tableName_, directory, false, target);
}

}  // namespace korvex
