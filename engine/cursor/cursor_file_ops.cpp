// File-level operations of a cursor on its open table: options, index
// definitions, and the index file's backup copy.
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_table.h"

namespace korvex {

void TDataCursor::SetTableOptions(const TNewTableOptions& options) {
  TDataTable& table = OpenTable();
  table.SetTableOptions(options.LocaleID, options.UserMajorVersion, options.UserMinorVersion, options.Encrypted,
                        options.Password, options.Description.substr(0, kMaxDescriptionLength),
                        (options.IndexPageSize + 7) / 8 * 8, (options.BlobBlockSize + 7) / 8 * 8,
                        options.LastAutoIncValue);
  codec_.SetLocale(options.LocaleID);
  table.MarkHeadersChanged(TFlush::DataChanged);
}

void TDataCursor::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  TDataTable& table = OpenTable();
  table.SetIndexDefinition(slot, definition);
  table.MarkHeadersChanged(TFlush::IndexChanged);
  if (slot == ActiveIndex()) LoadKeyDescriptor();
}

void TDataCursor::SetIndexDescription(int slot, const TIndexDefinition& definition) {
  if (slot < 0 || slot >= kIndexSlotCount) RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  TDataTable& table = OpenTable();
  table.SetIndexDescription(slot, definition);
  table.MarkHeadersChanged(TFlush::IndexChanged);
  if (slot == ActiveIndex()) LoadKeyDescriptor();
}

void TDataCursor::BackupIndexFile(const std::string& directory) { OpenTable().BackupIndexFile(directory); }

void TDataCursor::RestoreIndexFile(const std::string& directory, bool keepCurrent, bool deleteBackup) {
  TDataTable& table = OpenTable();
  if (!keepCurrent) DiscardBuffers({});
  table.RestoreIndexFile(directory, keepCurrent, deleteBackup);
  writer_->ForgetIndexes();
  nav_->ForgetLoadedKeys();
  if (!IsNaturalOrder()) LoadKeyDescriptor();
}

void TDataCursor::TruncateIndexFile() {
  OpenTable().TruncateIndexFile();
  writer_->ForgetIndexes();
}

}  // namespace korvex
