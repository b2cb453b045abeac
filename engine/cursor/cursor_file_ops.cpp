// File-level operations of a cursor on its open table: options, index
// definitions, and the index file's backup copy.
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_table.h"

namespace korvex {

void TCursorTableFiles::SetTableOptions(const TNewTableOptions& options) {
  TDataCursor& cursor = OwningCursor(*this);
  TDataTable& table = cursor.OpenTable();
  table.SetTableOptions(options.LocaleID, options.UserMajorVersion, options.UserMinorVersion, options.Encrypted,
                        options.Password, options.Description.substr(0, kMaxDescriptionLength),
                        (options.IndexPageSize + 7) / 8 * 8, (options.BlobBlockSize + 7) / 8 * 8,
                        options.LastAutoIncValue);
  cursor.codec_.SetLocale(options.LocaleID);
  table.MarkHeadersChanged(TFlush::DataChanged);
}

void TCursorTableFiles::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  TDataCursor& cursor = OwningCursor(*this);
  if (slot < 0 || slot >= kIndexSlotCount) cursor.RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  TDataTable& table = cursor.OpenTable();
  table.SetIndexDefinition(slot, definition);
  table.MarkHeadersChanged(TFlush::IndexChanged);
  if (slot == cursor.ActiveIndex()) cursor.LoadKeyDescriptor();
}

void TCursorTableFiles::SetIndexDescription(int slot, const TIndexDefinition& definition) {
  TDataCursor& cursor = OwningCursor(*this);
  if (slot < 0 || slot >= kIndexSlotCount) cursor.RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  TDataTable& table = cursor.OpenTable();
  table.SetIndexDescription(slot, definition);
  table.MarkHeadersChanged(TFlush::IndexChanged);
  if (slot == cursor.ActiveIndex()) cursor.LoadKeyDescriptor();
}

void TCursorTableFiles::BackupIndexFile(const std::string& directory) {
  OwningCursor(*this).OpenTable().BackupIndexFile(directory);
}

void TCursorTableFiles::RestoreIndexFile(const std::string& directory, bool keepCurrent, bool deleteBackup) {
  TDataCursor& cursor = OwningCursor(*this);
  TDataTable& table = cursor.OpenTable();
  if (!keepCurrent) cursor.DiscardBuffers({});
  table.RestoreIndexFile(directory, keepCurrent, deleteBackup);
  cursor.writer_->ForgetIndexes();
  cursor.nav_->ForgetLoadedKeys();
  if (!cursor.IsNaturalOrder()) cursor.LoadKeyDescriptor();
}

void TCursorTableFiles::TruncateIndexFile() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.OpenTable().TruncateIndexFile();
  cursor.writer_->ForgetIndexes();
}

}  // namespace korvex
