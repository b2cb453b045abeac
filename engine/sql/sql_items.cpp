/*
 * Turns a statement's table references into open cursors and keeps its correlation names
 * searchable. A reference is first split into database and table name; Open then finds the
 * directory and opens the cursor, on which field lookups, the optimiser and the record buffer
 * depend. Names cannot change while that cursor is open.
 */
#include "engine/sql/sql_items.h"

#include <algorithm>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/locale_compare.h"
#include "engine/values/path_names.h"
#include "engine/sql/data_query.h"

namespace korvex {

void TResultField::SetSourceColumnName(const std::string& name) {
  if (name == SourceColumnName) return;
  SourceColumnName = name;
  // ColumnName is filled once: "City" followed by "Town" leaves it at "City".
  if (ColumnName.empty() && name != "*") ColumnName = name;
}

// ---- TSourceTable ----------------------------------------------------------------------

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

// Released in reverse order of dependence: the optimiser refers to the cursor, and the cursor was
// made on the directory.
TSourceTable::~TSourceTable() {
  ResidualCondition.reset();
  FreeJoins();
  FreeRecordBuffer();
  optimizer_.reset();
  Cursor.reset();
  ReleaseDirectory();
}

TFilterOptimizer& TSourceTable::Optimizer() {
  if (!optimizer_ || optimizerTable_ != Cursor->Table()) {
    optimizer_ = std::make_unique<TFilterOptimizer>(*Cursor);
    optimizerTable_ = Cursor->Table();
  }
  return *optimizer_;
}

void TSourceTable::ReleaseDirectory() {
  if (!Directory) return;
  TDataDirectory* directory = Directory;
  // Cleared before the close, so a second call does nothing.
  Directory = nullptr;
  directory->Session().CloseDataDirectory(directory, false);
}

void TSourceTable::SetTableName(const std::string& name) {
  if (Cursor && Cursor->IsOpen()) return;
  const std::string path = NormalizePathDelimiters(name);
  if (path == TableName) return;
  TDataSession& session = Query->Session();
  const bool isPath = IsPathName(path);
  TableName = ExtractFileBaseName(path, session.Engine().Settings().TableDataExtension);
  std::string folder;
  if (isPath) {
    const size_t last = path.find_last_of("/\\:");
    // A drive colon stays in the folder, a slash does not: "c:orders" gives "c:", "data/orders"
    // gives "data".
    folder = TrimName(path.substr(0, path[last] == ':' ? last + 1 : last));
  }
  const bool server = session.IsServerSession();
  if (isPath && server)
    DatabaseName = NormalizeDirectoryName(folder);
  else if (isPath)
    DatabaseName = IsMemoryDirectory(folder) ? std::string(kMemoryDirectoryName) : StripTrailingBackslashes(folder);
  else if (server)
    DatabaseName = Query->Directory().Name();
  else
    DatabaseName = Query->Directory().IsMemory() ? std::string(kMemoryDirectoryName) : Query->Directory().Path();
  // An alias already set survives a later change of table name.
  if (AliasName.empty()) AliasName = TableName;
}

void TSourceTable::SetAliasName(const std::string& name) {
  if (Cursor && Cursor->IsOpen()) return;
  if (name != AliasName) AliasName = name;
}

void TSourceTable::Open(bool requestLive) {
  TDataSession& session = Query->Session();
  if (!Directory) {
    TOpenDirectoryOptions options;
    options.KeepTablesOpen = Query->Directory().KeepTablesOpen();
    if (session.IsServerSession()) {
      std::string path;
      session.GetDatabaseDirectory(DatabaseName, path);
      options.MatchName = true;
      Directory = session.OpenDataDirectory(DatabaseName, path, options);
      uint32_t rights = 0;
      session.GetDatabaseRights(DatabaseName, rights);
      session.CheckRights(rtRead, DatabaseName);
    } else if (IsMemoryDirectory(DatabaseName)) {
      std::string path;
      session.GetDatabaseDirectory(std::string(kMemoryDirectoryName), path);
      Directory = session.OpenDataDirectory(std::string(kMemoryDirectoryName), path, options);
    } else {
      // Here DatabaseName holds a folder path, so it is passed as the path with an empty name.
      Directory = session.OpenDataDirectory(std::string(), DatabaseName, options);
    }
  }
  if (!Cursor) {
    Cursor = std::make_unique<TDataCursor>(*Directory);
    Cursor->SetTableName(TableName);
  }
  if (!Cursor->IsOpen()) {
    // Optimizer() compares table pointers only, and a newly opened table could have the old one's
    // address.
    optimizer_.reset();
    // The modes are set before opening; requestLive has no effect on a cursor that is already
    // open.
    Cursor->Modes().ReadOnly = !requestLive;
    Cursor->Modes().Exclusive = Exclusive;
    Cursor->Modes().NaturalOrderSource = true;
    Cursor->OpenCursor();
  }
  // Rows need AllocateRecordBuffer after this, even when the cursor was already open.
  RecordSize = 0;
  RecordBuffer.clear();
}

void TSourceTable::AllocateRecordBuffer() {
  FreeRecordBuffer();
  RecordSize = static_cast<uint16_t>(Cursor->RecordSize());
  RecordBuffer.assign(RecordSize, 0);
}

void TSourceTable::FreeRecordBuffer() {
  RecordBuffer.clear();
  // Clearing alone would keep the capacity. RecordSize is left as it was.
  RecordBuffer.shrink_to_fit();
}

void TSourceTable::FreeJoins() {
  while (!Joins.empty()) Joins.pop_back();
}

int TSourceTable::FieldNumber(const std::string& name, int hint) const {
  if (!Cursor || !Cursor->IsOpen()) return 0;
  // The table's own fields: a live result shows other definitions. Their
  // names are unique, so a name found at the hint is found nowhere else.
  const int count = Cursor->GetFieldCount();
  // Field numbers start at 1, so 0 can mean not found. A wrong or out-of-range hint just falls
  // through to the full scan.
  if (hint >= 1 && hint <= count && CompareShortText(Cursor->GetPhysicalFieldDef(hint).Name, name) == 0) return hint;
  for (int n = 1; n <= count; ++n)
    if (CompareShortText(Cursor->GetPhysicalFieldDef(n).Name, name) == 0) return n;
  return 0;
}

void TSourceTable::FirstField(int& number, std::string& name) const {
  number = 0;
  name.clear();
  if (!Cursor || !Cursor->IsOpen() || Cursor->FieldCount() < 1) return;
  const TFieldDefinition& field = Cursor->GetPhysicalFieldDef(1);
  number = field.FieldNumber;
  name = field.Name;
}

// ---- TSourceAliasStringList -------------------------------------------------------------

void TSourceAliasStringList::Sort() {
  // Stable, so names that compare equal keep the order they were added in.
  std::stable_sort(Items.begin(), Items.end(),
                   [](const std::string& a, const std::string& b) { return CompareShortText(a, b) < 0; });
}

bool TSourceAliasStringList::Find(const std::string& text, size_t& index) const {
  bool found = false;
  // Signed, because high becomes -1 for an empty list or when the search runs off the front.
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(Items.size()) - 1;
  while (low <= high) {
    const int64_t middle = (low + high) / 2;
    const int compared = CompareShortText(Items[static_cast<size_t>(middle)], text);
    if (compared < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (compared == 0) {
        found = true;
        // Setting low above high ends the search at this match. With duplicates accepted it goes
        // on to the left: for "b" in a, b, b, b, c the first hit is 2 and the index returned is 1.
        // Items must already be sorted.
        if (!AcceptDuplicates) low = middle;
      }
    }
  }
  // For a name greater than all the entries this equals the list's size, so check the result
  // before indexing.
  index = static_cast<size_t>(low);
  return found;
}

}  // namespace korvex
