/*
 * Copies a cursor's records into a newly created table, which either stays beside the source
 * (CopyTable) or replaces it (OptimizeTable). Both take the options from the open source, create
 * the table through a work cursor, prepare it with OpenForCopy and run CopyRecords, which fills
 * and appends one record at a time. CopyCounters follows the last append, and then the work cursor
 * is closed. OptimizeTable also closes the source before it swaps the files. A remote cursor takes
 * none of these steps: one remote call does the job.
 */
#include "engine/maintenance/table_copy.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/cursor/table_swap.h"
#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/percent_progress.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"

namespace korvex {

namespace {

// Closes a cursor on every path (never raising from the destructor).
class TCloseScope {
 public:
  explicit TCloseScope(TDataCursor& cursor) : cursor_(&cursor) {}
  ~TCloseScope() {
    if (cursor_ == nullptr) return;
    try {
      cursor_->CloseCursor(true);
    } catch (...) {
    }
  }
  // The normal way out: errors of this close reach the caller, unlike those in the destructor. The
  // pointer is cleared first, so a close that raises is not followed by a second one. May be
  // called only once.
  void Close() {
    TDataCursor* cursor = cursor_;
    cursor_ = nullptr;
    cursor->CloseCursor();
  }
  TCloseScope(const TCloseScope&) = delete;
  TCloseScope& operator=(const TCloseScope&) = delete;

 private:
  TDataCursor* cursor_;
};

// Key numbers that CopyTable accepts in an index without checking them against the number of
// copied fields.
bool IsPseudoKeyField(int32_t number) {
  return number == kRecordIdFieldNumber || number == kRecordHashFieldNumber || number == 65535 || number == 65534;
}

// Copies the records the source cursor shows, from its first, into the open
// work cursor; returns the number written.
int32_t CopyRecords(TCursorRecordFront& source, const std::vector<int>& fields, TCursorRecordFront& work,
                    TPercentProgress& progress) {
  std::vector<uint8_t> record = source.Fields().NewRecord();
  std::vector<uint8_t> copy = work.Fields().NewRecord();
  const int32_t count = source.GetRecordCount();
  int32_t written = 0;
  source.SetToBegin();
  // Visited counts skipped records as well, so progress keeps moving through them, while written
  // counts only the copies.
  for (int32_t visited = 1; source.GetNextRecord(record.data()) == TCursorRecordFront::kResultOk; ++visited) {
    if (TCursorFieldFront::GetRecordStatus(record.data()) != rsDeleted) {
      CopyRecordValues(source, record.data(), fields, work, copy.data());
      AppendCopied(work, copy.data());
      ++written;
    }
    progress.Report(visited, count);
  }
  return written;
}

}  // namespace

// Needs an open cursor, since most values come from its table. Everything is returned as copies,
// and a password is passed on only for an encrypted table.
TTableOptionsCopy CopyTableOptions(TDataCursor& cursor) {
  TTableOptionsCopy copy;
  TDataTable& table = *cursor.Table();
  copy.Options.LocaleID = table.GetLocaleId();
  copy.Options.UserMajorVersion = table.GetUserMajorVersion();
  copy.Options.UserMinorVersion = table.GetUserMinorVersion();
  copy.Options.Encrypted = table.IsEncrypted();
  copy.Options.Password = copy.Options.Encrypted ? cursor.GetPassword() : std::string();
  copy.Options.Description = table.GetDescription();
  copy.Options.IndexPageSize = table.GetIndexPageSize();
  copy.Options.BlobBlockSize = table.GetBlobBlockSize();
  copy.Options.LastAutoIncValue = static_cast<int32_t>(table.GetLastAutoIncValue());
  const TLocaleStringList& words = cursor.GetTextIndexStopWords();
  for (int i = 0; i < words.Count(); ++i) copy.StopWords.push_back(words[i]);
  copy.SpaceChars = cursor.GetTextIndexSpaceChars();
  copy.IncludeChars = cursor.GetTextIndexIncludeChars();
  return copy;
}

std::unique_ptr<TDataCursor> NewWorkCursor(TDataDirectory& directory, const std::string& displayName) {
  auto work = std::make_unique<TDataCursor>(directory);
  // The name is unique in the directory given, where the work table is created, so SwapInTable can
  // find both tables in one directory.
  work->SetTableName(directory.GetUniqueTableName());
  work->SetDisplayTableName(displayName);
  work->Modes().Temporary = false;
  work->Modes().Exclusive = true;
  return work;
}

void OpenForCopy(TDataCursor& work) {
  // The modes are set before the open. The records arrive with their RecordIDs filled in, and
  // these must survive the append.
  work.Modes().KeepRecordIDs = true;
  work.Modes().NoTriggers = true;
  work.OpenCursor();
  work.SetIndexNumber(TDataCursor::kNaturalOrder);
}

void CopyRecordValues(TCursorRecordFront& sourceCursor, const uint8_t* record, const std::vector<int>& fields,
                      TCursorRecordFront& targetCursor, uint8_t* newRecord) {
  const TCursorFieldFront& source = sourceCursor.Fields();
  TCursorFieldFront& target = targetCursor.Fields();
  // The caller reuses one buffer for all records, so it is reset before each.
  target.InitRecord(newRecord);
  std::vector<uint8_t> value;
  bool blobCopied = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const int from = fields[i];
    const int to = static_cast<int>(i) + 1;
    const TFieldDefinition& field = source.GetFieldDef(from);
    bool isNull = true;
    // Without a buffer this asks only whether the field is null; the value is fetched later,
    // according to its type.
    source.GetFieldData(from, record, isNull, nullptr);
    if (isNull) {
      target.SetFieldData(to, newRecord, false, false, nullptr);
    } else if (field.DataType == dtBlob) {
      // The BLOB is stored in the target at once, before the record is appended, so until then
      // this record is all that refers to it.
      WriteStoredBlob(targetCursor, to, newRecord, ReadStoredBlob(sourceCursor, from, record));
      blobCopied = true;
    } else {
      value.assign(std::max<size_t>(field.PhysicalSize, 16) + 1, 0);
      source.GetFieldData(from, record, isNull, value.data());
      const TFieldDefinition& destination = target.GetFieldDef(to);
      // Copies as many bytes as the target field has, so its definition must not be larger than
      // the source's. Both callers build the target's fields from the source's definitions.
      std::memcpy(newRecord + destination.Offset + 1, value.data(), destination.PhysicalSize);
      newRecord[destination.Offset] = 1;
    }
  }
  TCursorFieldFront::SetRecordID(newRecord, TCursorFieldFront::GetRecordID(record));
  // The hash covers the BLOB fields' block numbers and stamps, which the
  // copy gives anew; a query's temporary result keeps no hashes.
  const bool rehash = blobCopied || sourceCursor.Modes().Answer;
  // Comes last, because a computed hash needs all fields in place.
  TCursorFieldFront::SetRecordHash(newRecord, rehash ? target.ComputeRecordHash(newRecord)
                                                     : TCursorFieldFront::GetRecordHash(record));
}

void AppendCopied(TCursorRecordFront& target, uint8_t* record) {
  TAppendOptions options;
  options.Reposition = false;
  options.KeepAutoInc = true;
  // CopyRecordValues has already set the hash and stored the BLOBs, so the append must neither
  // compute the one nor replace the references to the others.
  options.ComputeHash = false;
  options.KeepBlobReferences = true;
  try {
    target.AppendRecord(record, options);
  } catch (...) {
    // Without this the BLOBs stored for the record would stay behind unused. Unlike in an alter, a
    // refused record ends the whole copy.
    FreeStoredBlobs(target, record);
    throw;
  }
}

void CopyCounters(const TCursorRecordFront& source, const TCursorRecordFront& target) {
  TDataTable& from = *source.Table();
  TDataTable& to = *target.Table();
  // Set after the last append so that the source's values stand: if the highest copied RecordID is
  // 90 and the source would give 121 next, the copy goes on with 121.
  to.SetNextRecordID(from.GetNextRecordID());
  to.SetLastAutoIncValue(from.GetLastAutoIncValue());
  to.MarkHeadersChanged(TFlush::DataChanged);
}

void CopyTable(TDataCursor& cursor, const std::string& destDirectory, const std::string& newTableName,
               bool copyIndexes) {
  cursor.CommitDirectory();
  if (!cursor.IsOpen()) cursor.RaiseError(KORVEX_OSENOENT, {});
  if (TRemoteCursor* remote = cursor.Remote()) {
    // The server names databases, never folders.
    RemoteCopyTable(*remote, destDirectory, newTableName, copyIndexes, static_cast<bool>(cursor.ProgressEvent()));
    return;
  }
  TPercentProgress progress(cursor);
  // Held until the function returns, so options, records and counters come from one state of the
  // table.
  TReadLockScope lock(cursor, TReadLockScope::kHoldLock);

  TDataSession& session = cursor.GetSession();
  std::string destination = destDirectory;
  // Drops trailing separators but leaves at least one character: "data//" becomes "data" and "/"
  // stays.
  while (!destination.empty() && (destination.back() == '\\' || destination.back() == '/') &&
         destination.size() > 1) {
    destination.pop_back();
  }
  TDataDirectory* directory = &cursor.Directory();
  // True only for a directory opened here; the cursor's own must not be closed at the end.
  bool opened = false;
  if (session.IsServerSession() && TrimName(destination).empty()) {
    // The cursor's own database.
    session.CheckRights(rtCreate, directory->Name());
  } else if (session.IsServerSession()) {
    // A client names a database, never a folder; creating tables in it
    // needs its right, checked before anything is made.
    const std::string name = NormalizeDirectoryName(destination);
    std::string path;
    session.GetDatabaseDirectory(name, path);
    session.CheckRights(rtCreate, name);
    directory = session.OpenDataDirectory(name, path);
    opened = true;
  } else if (!TrimName(destination).empty()) {
    directory = IsMemoryDirectory(destination) ? session.OpenDataDirectory("Memory", "")
                                               : session.OpenDataDirectory(destination, destination);
    opened = true;
  }
  try {
    // Declared inside the try block, so the work cursor is gone before the directory it uses is
    // closed, after an error as well.
    TDataCursor work(*directory);
    work.SetTableName(newTableName);
    work.SetDisplayTableName(cursor.GetDisplayTableName());
    work.Modes().Exclusive = true;

    std::vector<TFieldDefinition> fields;
    std::vector<int> sources;
    // Builds the new fields and their source positions side by side. If field 2 of three is
    // hidden, sources is {1, 3} and the new numbers are 1 and 2, so source field 3 fills target
    // field 2.
    for (int n = 1; n <= cursor.FieldCount(); ++n) {
      const TCursorField& field = cursor.CursorField(n);
      if (field.Hidden) continue;
      TFieldDefinition definition = field.Definition;
      definition.Calculated = false;
      definition.FieldNumber = static_cast<int32_t>(fields.size()) + 1;
      fields.push_back(definition);
      sources.push_back(n);
    }
    TIndexDefinitions indexes{};
    int indexCount = 0;
    if (copyIndexes) {
      int next = 0;
      const int count = cursor.GetIndexCount();
      for (int slot = 0; slot <= count; ++slot) {
        const TIndexDefinition& index = cursor.GetIndexDef(slot);
        bool kept = index.FieldNumbers[0] != 0;
        for (int k = 0; k < kMaxKeyFields && index.FieldNumbers[k] != 0; ++k) {
          const int32_t number = index.FieldNumbers[k];
          if (!IsPseudoKeyField(number) && (number < 1 || number > static_cast<int32_t>(fields.size()))) kept = false;
        }
        if (!kept) continue;
        // Kept indexes move up to close gaps: of slots 0, 1 and 2 with 1 dropped, slot 2 goes to
        // slot 1 and indexCount becomes 1. Whichever lands in slot 0 becomes the primary index,
        // nameless and unique.
        indexes[next] = index;
        if (next == 0) {
          indexes[0].Name.clear();
          indexes[0].Unique = true;
        }
        ++next;
      }
      // With no index kept, next is 0 and the count must not turn negative.
      indexCount = std::max(0, next - 1);
      indexes[kFullTextSlot] = cursor.GetIndexDef(kFullTextSlot);
    } else {
      indexes[kFullTextSlot] = MakeEmptyFullTextIndex();
    }
    const TTableOptionsCopy options = CopyTableOptions(cursor);
    work.CreateTable(options.Options, &options.StopWords, options.SpaceChars, options.IncludeChars, true, fields,
                     indexCount, indexes);
    OpenForCopy(work);
    // Declared after work, so it closes the cursor before that is destroyed.
    TCloseScope closeWork(work);
    CopyRecords(cursor, sources, work, progress);
    progress.Finish();
    CopyCounters(cursor, work);
    closeWork.Close();
  } catch (...) {
    if (opened) session.CloseDataDirectory(directory, false);
    throw;
  }
  if (opened) session.CloseDataDirectory(directory, false);
}

int32_t OptimizeTable(TDataCursor& cursor, const std::string& indexName, bool suppressBackups) {
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  if (TRemoteCursor* remote = cursor.Remote()) {
    RemoteOptimizeTable(*remote, cursor.TableName(), indexName, suppressBackups,
                        static_cast<bool>(cursor.ProgressEvent()));
    // The remote call hands back no count here, so the result is 0 whatever was written.
    return 0;
  }
  TPercentProgress progress(cursor);
  TDataDirectory& directory = cursor.Directory();
  std::string workName;
  int32_t written = 0;
  {
    cursor.OpenCursor();
    TCloseScope closeSource(cursor);
    // CopyRecords follows the active index, and this is what puts the new table's records in that
    // order.
    cursor.SetIndexName(indexName);
    TDataTable& table = *cursor.Table();
    std::unique_ptr<TDataCursor> work = NewWorkCursor(directory, cursor.TableName());
    workName = work->TableName();
    std::vector<TFieldDefinition> fields;
    std::vector<int> sources;
    // All fields are taken with their stored numbers, unlike in CopyTable, so the index
    // definitions below can be copied unchanged.
    for (int position = 1; position <= table.GetFieldCount(); ++position) {
      fields.push_back(*table.GetFieldByIndex(position));
      sources.push_back(position);
    }
    TIndexDefinitions indexes{};
    const int count = cursor.GetIndexCount();
    for (int slot = 0; slot <= count; ++slot) indexes[slot] = cursor.GetIndexDef(slot);
    indexes[kFullTextSlot] = cursor.GetIndexDef(kFullTextSlot);
    const TTableOptionsCopy options = CopyTableOptions(cursor);
    work->CreateTable(options.Options, &options.StopWords, options.SpaceChars, options.IncludeChars, true, fields,
                      count, indexes);
    OpenForCopy(*work);
    TCloseScope closeWork(*work);
    written = CopyRecords(cursor, sources, *work, progress);
    CopyCounters(cursor, *work);
    closeWork.Close();
    closeSource.Close();
  }
  // Reached only when the copy and both closes succeeded; an earlier error leaves the old files in
  // place. The final 100 percent is sent after the swap.
  SwapInTable(directory, cursor.TableName(), workName, !suppressBackups);
  progress.Finish();
  return written;
}

}  // namespace korvex
