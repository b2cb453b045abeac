// File-level operations of a cursor on its open table: options, index
// definitions, and the index file's backup copy.
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_table.h"
#include "engine/cursor/cursor_side.h"

namespace korvex {

void TCursorTableFiles::SetTableOptions(const TNewTableOptions& options) {
  TDataTable& table = host_.OpenTable();
  // Page and block sizes are rounded up to a multiple of 8, so 4096 stays and 4097 becomes 4104.
  table.SetTableOptions(options.LocaleID, options.UserMajorVersion, options.UserMinorVersion, options.Encrypted,
                        options.Password, options.Description.substr(0, kMaxDescriptionLength),
                        (options.IndexPageSize + 7) / 8 * 8, (options.BlobBlockSize + 7) / 8 * 8,
                        options.LastAutoIncValue);
  // The codec keeps its own locale, which must follow the table's or string limits and case would
  // go by the old one.
  fieldCodec_.SetLocale(options.LocaleID);
  table.MarkHeadersChanged(TFlush::DataChanged);
}

void TCursorTableFiles::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  TDataCursor& cursor = OwningCursor(*this);
  // Slots run from 0 to kIndexSlotCount - 1; the check comes before the table is touched.
  if (slot < 0 || slot >= kIndexSlotCount) host_.FieldErrors().RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  TDataTable& table = host_.OpenTable();
  table.SetIndexDefinition(slot, definition);
  table.MarkHeadersChanged(TFlush::IndexChanged);
  // The cursor's loaded key descriptor depends on this slot's definition and would be stale
  // without a reload.
  if (slot == cursor.ActiveIndex()) cursor.LoadKeyDescriptor();
}

void TCursorTableFiles::SetIndexDescription(int slot, const TIndexDefinition& definition) {
  TDataCursor& cursor = OwningCursor(*this);
  if (slot < 0 || slot >= kIndexSlotCount) host_.FieldErrors().RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(slot));
  TDataTable& table = host_.OpenTable();
  table.SetIndexDescription(slot, definition);
  table.MarkHeadersChanged(TFlush::IndexChanged);
  if (slot == cursor.ActiveIndex()) cursor.LoadKeyDescriptor();
}

void TCursorTableFiles::BackupIndexFile(const std::string& directory) {
  host_.OpenTable().BackupIndexFile(directory);
}

void TCursorTableFiles::RestoreIndexFile(const std::string& directory, bool keepCurrent, bool deleteBackup) {
  TDataCursor& cursor = OwningCursor(*this);
  TDataTable& table = host_.OpenTable();
  // Buffers are discarded before the index file is replaced, so that none from the old state is
  // used afterwards.
  if (!keepCurrent) cursor.DiscardBuffers({});
  table.RestoreIndexFile(directory, keepCurrent, deleteBackup);
  // What the writer and the navigator remember about indexes may no longer fit the restored file,
  // so both forget it before the key descriptor is loaded again.
  host_.Writer().ForgetIndexes();
  cursor.Navigator().ForgetLoadedKeys();
  if (!cursor.IsNaturalOrder()) cursor.LoadKeyDescriptor();
}

void TCursorTableFiles::TruncateIndexFile() {
  host_.OpenTable().TruncateIndexFile();
  host_.Writer().ForgetIndexes();
}

}  // namespace korvex
