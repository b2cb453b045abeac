// Adding and removing indexes of an open table, and the callbacks of long
// table operations.
//
// A new index is built into the table's index file while a backup copy of
// the file waits beside it: the copy goes back when the build does not
// finish, so a failed build leaves the table as it was. The copy is deleted
// before the last flush: the journal holds what was written since it was
// taken until that flush's end. Records whose keys violate a new unique
// index leave the table only when the caller asked for that
// (IgnoreDuplicates, or its data-lost handler answering to continue), and
// only once the whole build has succeeded.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/engine_error.h"
#include "engine/values/locale_compare.h"
#include "engine/values/engine_errors.h"
#include "engine/values/text_primitives.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/local_cursor.h"

namespace korvex {

// ---- Adding -----------------------------------------------------------------------

void TCursorIndexes::RaiseIndexError(uint16_t code, const std::string& indexName) const {
  const TDataCursor& cursor = OwningCursor(*this);
  TErrorNames names;
  names.TableName = cursor.GetDisplayTableName();
  names.DatabaseName = cursor.DatabaseDisplayName();
  names.IndexName = indexName;
  GetDataEngine()->RaiseError(code, names);
}

void TCursorIndexes::ComputeKeyLength(TIndexDefinition& definition, bool primary) const {
  const TDataCursor& cursor = OwningCursor(*this);
  const std::string name = primary ? std::string("Primary") : definition.Name;
  TDataFile& data = table_.Open().DataFile();
  int64_t length = 0;
  int count = 0;
  while (count < kMaxKeyFields && definition.FieldNumbers[count] != 0) {
    const int16_t number = definition.FieldNumbers[count];
    if (number == -1) {
      length += 4 + 1;
    } else if (number == -2) {
      length += 16 + 1;
    } else {
      const TFieldDefinition* field = data.FindFieldByNumber(number);
      if (field == nullptr) {
        TErrorNames names;
        names.TableName = cursor.GetDisplayTableName();
        names.DatabaseName = cursor.DatabaseDisplayName();
        names.IndexName = name;
        names.FieldName = std::to_string(number);
        GetDataEngine()->RaiseError(KORVEX_INVALIDIDXDESC, names);
      }
      length += GetFieldKeySize(*field) + 1;
    }
    ++count;
  }
  const int64_t pageLimit = (static_cast<int64_t>(table_.Open().GetIndexPageSize()) - 13) / 3;
  if ((!primary && length < 1) || length > kMaxKeyLength || length > pageLimit) RaiseIndexError(KORVEX_INVALIDKEY, name);
  if (!primary && !definition.Unique) length += 4;
  definition.KeySize = static_cast<uint16_t>(length);
  definition.KeyFieldCount = static_cast<uint8_t>(count);
}

void TCursorIndexes::AddPrimaryIndex(TIndexDefinition& definition, bool ignoreDuplicates, bool dataLostWanted,
                                     bool progressWanted) {
  AddIndex(definition, true, ignoreDuplicates, dataLostWanted, progressWanted);
}

void TCursorIndexes::AddSecondaryIndex(TIndexDefinition& definition, bool ignoreDuplicates, bool dataLostWanted,
                                       bool progressWanted) {
  AddIndex(definition, false, ignoreDuplicates, dataLostWanted, progressWanted);
}

void TCursorIndexes::AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool dataLostWanted,
                              bool progressWanted) {
  TDataCursor& cursor = OwningCursor(*this);
  // The request has no place for ignoreDuplicates: a server would not honour it.
  if (ignoreDuplicates) cursor.RefuseRemote();
  cursor.CommitDirectory();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  ComputeKeyLength(definition, primary);
  CursorSide().AddIndex(definition, primary, ignoreDuplicates, dataLostWanted, progressWanted);
}

void TLocalCursor::AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool, bool) {
  TDataTable& table = table_.Open();
  cursor_.BackupIndexFile({});
  int slot = 0;
  try {
    if (primary) {
      if (table.HasNoPrimaryIndex() && table.GetIndexRootPage(0) != 0) {
        // The default primary index's pages go back to the free chain first;
        // the backup copy still has them if the build fails.
        writer_->IndexTree(0).FreeIndexPages(table.GetIndexRootPage(0));
      }
      table.AddPrimaryIndex(definition);
    } else {
      table.AddSecondaryIndex(definition);
      slot = table.GetIndexCount();
    }
  } catch (...) {
    // Nothing was built: the index file is as the backup has it.
    Quietly([&] { cursor_.RestoreIndexFile({}, false, true); });
    throw;
  }
  writer_->ForgetIndexes();

  const uint8_t previous = cursor_.ActiveIndex();
  const bool unique = primary || definition.Unique;
  const std::string indexName = primary ? std::string("Primary") : std::string(TrimSpaces(definition.Name));
  // The caller's handler must answer to continue: nothing is lost by a
  // handler that does not.
  bool continueFlag = true;
  bool stopAsking = false;
  std::exception_ptr failure;
  std::vector<int32_t> removals;
  int lastPercent = 0;
  try {
    const uint32_t physical = cursor_.GetPhysicalRecordCount();
    if (table.GetRecordCount() > 0 && physical > 0) {
      TIndexTree& tree = writer_->IndexTree(slot);
      std::vector<uint8_t> record = cursor_.NewRecord();
      TKeyBuffer key{};
      const int step = std::max(cursor_.GetProgressStepPercent(), 1);
      for (uint32_t q = 1; q <= physical && continueFlag; ++q) {
        if (!cursor_.ReadRecord(q, true, false, record.data(), kForward))
          cursor_.ReadRecord(q, true, false, record.data(), kForward);
        if (cursor_.GetRecordStatus(record.data()) != rsDeleted) {
          try {
            writer_->BuildIndexKey(slot, record.data(), key.data());
            if (unique && tree.KeyExists(key.data())) cursor_.RaiseIndexError(KORVEX_KEYVIOL, indexName);
            tree.AddKey(key.data(), static_cast<int32_t>(q));
          } catch (const EKORVEXEngineError& error) {
            // A key the index holds already: the record leaves the table only
            // when the caller says so. Any other failure leaves the record out
            // of the index when the caller agrees. Without a handler the
            // build fails.
            const bool duplicate = unique && error.ErrorCode() == KORVEX_KEYVIOL;
            if (duplicate && ignoreDuplicates) {
              removals.push_back(static_cast<int32_t>(q));
            } else if (!cursor_.DataLostEvent()) {
              throw;
            } else {
              if (!stopAsking) {
                continueFlag = false;
                cursor_.DoDataLost(duplicate ? dlKeyViolation : dlUnknown, duplicate ? indexName : std::string(),
                           stopAsking, continueFlag);
              }
              if (!continueFlag) throw;
              if (duplicate) removals.push_back(static_cast<int32_t>(q));
            }
          }
        }
        const int percent = static_cast<int>(uint64_t{q} * 100 / physical);
        if (percent >= lastPercent + step) {
          cursor_.DoProgress(percent);
          lastPercent = percent;
        }
      }
      if (continueFlag && lastPercent != 100) cursor_.DoProgress(100);
    }
    if (continueFlag) {
      // The build is complete: now the records the caller gave up leave.
      for (int32_t n : removals) {
        std::vector<uint8_t> record = cursor_.NewRecord();
        static_cast<TEditHost&>(cursor_).ReadStoredRecord(static_cast<uint32_t>(n), record.data());
        writer_->RemoveStoredRecord(n, record.data(), slot);
      }
      // The backup goes before the flush that makes the build the table's:
      // past that flush nothing is left to fail. Until its end the journal
      // holds every write since the backup was taken.
      cursor_.RestoreIndexFile({}, true, true);
      cursor_.FlushBuffers((TFlush::DataChanged | TFlush::IndexChanged).With(TFlush::BlobChanged, !removals.empty()));
    }
  } catch (...) {
    failure = std::current_exception();
    continueFlag = false;
  }
  if (!continueFlag) {
    // The table goes back as it was before: what the build wrote (pages and
    // records the caches let go) by the journal, then the index file from
    // the backup while it is there.
    // The cached changes go whether or not the backup could be deleted.
    Quietly([&] { table.AbandonCommit(); });
    Quietly([&] { cursor_.RestoreIndexFile({}, false, true); });
    Quietly([&] { cursor_.DiscardBuffers({false, true, true}); });
  }
  writer_->ForgetIndexes();
  Quietly([&] {
    nav_->ClearRangeState();
    cursor_.SelectIndex(previous == TDataCursor::kNaturalOrder || previous <= cursor_.GetIndexCount() ? previous : 0);
    cursor_.UpdateFilterActive();
    cursor_.RebuildFilterState();
    cursor_.SetToBegin();
  });
  if (failure) std::rethrow_exception(failure);
}

// ---- Removing -----------------------------------------------------------------------

void TCursorIndexes::DeleteIndex(const std::string& name) {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  const std::string_view wanted = TrimSpaces(name);
  const int count = cursor.GetIndexCount();
  int slot = -1;
  for (int i = 0; i <= count && slot < 0; ++i) {
    if (CompareShortText(TrimSpaces(table_.Open().GetIndexDefinition(i).Name), wanted) == 0) slot = i;
  }
  if (slot < 0) {
    TErrorNames names;
    names.TableName = cursor.GetDisplayTableName();
    names.DatabaseName = cursor.DatabaseDisplayName();
    names.IndexName = name;
    GetDataEngine()->RaiseError(KORVEX_INVALIDINDEXNAME, names);
  }
  CursorSide().DeleteIndex(slot, name);
}

void TLocalCursor::DeleteIndex(int slot, const std::string&) {
  nav_->ClearRangeState();
  cursor_.DropIndex(static_cast<uint8_t>(slot), true, true);
  cursor_.SelectIndex(0);
  cursor_.RebuildFilterState();
  cursor_.SetToBegin();
}

void TCursorIndexes::DeleteAllIndexes() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  CursorSide().DeleteAllIndexes();
}

void TLocalCursor::DeleteAllIndexes() {
  nav_->ClearRangeState();
  for (int n = cursor_.GetIndexCount(); n >= 0; --n) cursor_.DropIndex(static_cast<uint8_t>(n), true, true);
  cursor_.SelectIndex(0);
  cursor_.RebuildFilterState();
  cursor_.SetToBegin();
}

void TCursorIndexes::DropIndex(uint8_t slot, bool rebuildPrimary, bool shiftSlots) {
  TDataCursor& cursor = OwningCursor(*this);
  TDataTable& table = table_.Open();
  const bool userPrimary = slot == 0 && !table.HasNoPrimaryIndex();
  if (slot == 0 && !userPrimary) return;  // the default primary index stays
  const uint32_t root = table.GetIndexRootPage(slot);
  if (root > 0) writer_->IndexTree(slot).FreeIndexPages(root);
  table.DeleteIndex(slot, shiftSlots);
  writer_->ForgetIndexes();
  if (userPrimary && rebuildPrimary) RebuildPrimaryIndex();
  if (cursor.ActiveIndex() != cursor.kNaturalOrder && cursor.ActiveIndex() > cursor.GetIndexCount() &&
      cursor.ActiveIndex() != kFullTextSlot) {
    cursor.SelectIndex(0);
  } else if (cursor.ActiveIndex() != cursor.kNaturalOrder) {
    cursor.LoadKeyDescriptor();
  }
  cursor.FlushBuffers((TFlush::DataChanged | TFlush::IndexChanged));
}

void TCursorIndexes::RebuildPrimaryIndex() {
  TDataCursor& cursor = OwningCursor(*this);
  TDataTable& table = table_.Open();
  table.SetRecordCount(0);
  TIndexTree& tree = writer_->IndexTree(0);
  std::vector<uint8_t> record = cursor.NewRecord();
  TKeyBuffer key{};
  const uint32_t physical = cursor.GetPhysicalRecordCount();
  for (uint32_t n = 1; n <= physical; ++n) {
    if (!cursor.ReadRecord(n, true, false, record.data(), kForward))
      cursor.ReadRecord(n, true, false, record.data(), kForward);
    if (cursor.GetRecordStatus(record.data()) == rsDeleted) continue;
    table.IncRecordCount();
    writer_->BuildIndexKey(0, record.data(), key.data());
    tree.AddKey(key.data(), static_cast<int32_t>(n));
  }
}

}  // namespace korvex
