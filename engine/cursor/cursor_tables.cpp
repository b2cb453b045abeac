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

void TDataCursor::RenameTable(const std::string& newName) {
  CommitDirectory();
  CheckClosed();
  std::string target =
      TrimName(ExtractFileBaseName(newName, GetDataEngine()->Settings().TableDataExtension))
          .substr(0, kMaxTableNameLength);
  if (target.empty()) RaiseFieldError(KORVEX_OSEACCES, {});
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  directory_.RenameTable(tableName_, {}, false, target);
}

}  // namespace korvex
