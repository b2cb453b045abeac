// Operations of a cursor on a whole table by its name.
#include "engine/base/data_directory.h"
#include "engine/base/data_engine.h"
#include "engine/base/path_names.h"
#include "engine/cursor/data_cursor.h"

namespace korvex {

void TDataCursor::CommitDirectory() {
  if (modes_.Answer && !modes_.NaturalOrderSource) return;
  directory_.CommitIfActive();
}

void TDataCursor::DeleteTable() {
  CommitDirectory();
  CheckClosed();
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  directory_.DeleteTable(tableName_);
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
  directory_.RenameTable(tableName_, {}, false, target);
}

void TDataCursor::RenameToBackup() { directory_.RenameTable(tableName_, {}, true, tableName_); }

void TDataCursor::MoveTableTo(const std::string& directory, const std::string& newName) {
  std::string target = BareTableName(newName);
  if (target.empty()) RaiseFieldError(KORVEX_OSEACCES, {});
  directory_.RenameTable(tableName_, directory, false, target);
}

}  // namespace korvex
