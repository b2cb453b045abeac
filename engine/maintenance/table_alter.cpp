/*
 * Alters a closed table, either by rewriting its headers or by rebuilding it. AlterTable checks
 * the cursor and the new definition, passes the request on when the cursor is remote, and
 * otherwise runs a TTableAlter. That opens the cursor, fills in the settings the caller left to
 * the table and compares the new definition with the stored one to choose the way. A rebuild
 * copies the records one by one into a work table, closes both cursors and then swaps the files.
 * The copy steps share one TLosses object: once it says stop, the loops end, the work table is
 * deleted and an error it kept is raised last.
 */
#include "engine/maintenance/table_alter.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/cursor/definition_checks.h"
#include "engine/cursor/table_swap.h"
#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/percent_progress.h"
#include "engine/maintenance/table_copy.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"
#include "engine/values/text_primitives.h"
#include "engine/values/value_conversion.h"

namespace korvex {

namespace {

std::vector<std::string> Words(const TLocaleStringList& list) {
  std::vector<std::string> words;
  for (int i = 0; i < list.Count(); ++i) words.push_back(list[i]);
  return words;
}

// The data-lost answers of one alter.
class TLosses {
 public:
  explicit TLosses(TDataLostEvent event) : event_(std::move(event)) {}

  bool Continue() const { return continue_; }
  // Offers a loss; false when the alter stops. Without a handler only a
  // dropped field passes; any other loss keeps `error` to raise.
  void Lose(TDataLossCause cause, const std::string& context, std::exception_ptr error) {
    // After StopAsking, later losses pass without a call. After a stop nothing is offered either,
    // so the error kept first is not replaced by a later one.
    if (stopAsking_ || !continue_) return;
    if (!event_) {
      if (cause == dlFieldDeletion) return;
      continue_ = false;
      error_ = std::move(error);
      return;
    }
    // The handler answers by changing the two flags passed here.
    event_(cause, context, continue_, stopAsking_);
  }
  // The error is set only when there was no handler. A stop answered by a handler leaves it empty,
  // so the alter then ends without raising and the old table stays.
  void RaiseIfUnhandled() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  TDataLostEvent event_;
  bool continue_ = true;
  bool stopAsking_ = false;
  std::exception_ptr error_;
};

// Whether the value, as the text of a new string field, is longer than the
// field holds.
bool TextWouldBeCut(const TFieldDefinition& old, const uint8_t* value, const TFieldDefinition& field,
                    std::vector<uint8_t>& text) {
  // Only narrow text is measured, because strnlen below counts single bytes up to the first zero.
  if (field.DataType != dtString || field.SubType == stWideChar || old.SubType == stWideChar) return false;
  // The conversion works in place, so the buffer needs room for text longer than the stored value:
  // a 4-byte integer gets 68 bytes, although its text can take 11 characters.
  const size_t size = size_t{old.PhysicalSize} + 64;
  text.assign(size, 0);
  std::memcpy(text.data(), value, old.PhysicalSize);
  // A failed conversion counts as not cut. CarryField converts again with the field's real size
  // and offers the loss if that fails too.
  if (!ConvertFieldValue(old.DataType, old.PhysicalSize, old.PhysicalScale, dtString, static_cast<int>(size), 0,
                         text.data()))
    return false;
  // A length equal to PhysicalSize already counts as cut, as the ending zero needs a byte: with
  // PhysicalSize 11, ten characters fit and eleven do not.
  return strnlen(reinterpret_cast<const char*>(text.data()), size) >= field.PhysicalSize;
}

// Raises the error and catches it at once, so that it exists as a stored exception which TLosses
// can keep and rethrow after the cleanup.
std::exception_ptr ConversionError(const TCursorRecordFront& cursor, const std::string& field) {
  try {
    TErrorNames names;
    names.TableName = cursor.GetDisplayTableName();
    names.DatabaseName = cursor.Directory().GetDisplayName();
    names.FieldName = field;
    GetDataEngine()->RaiseError(KORVEX_INVALIDFLDTYPE, names);
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

// One alter of one cursor. cursor_ and given_ are references and must outlive the object, while
// options_ is a copy because Run changes it.
class TTableAlter {
 public:
  TTableAlter(TDataCursor& cursor, const TAlterTableOptions& options, std::vector<TFieldDefinition> fields,
              int indexCount, TIndexDefinitions indexes)
      : cursor_(cursor),
        options_(options.Options),
        given_(options),
        fields_(std::move(fields)),
        indexCount_(indexCount),
        indexes_(std::move(indexes)),
        losses_(cursor.DataLostEvent()),
        progress_(cursor) {}

  void Run() {
    cursor_.OpenCursor();
    TDataTable& table = *cursor_.Table();
    cursor_.SetIndexNumber(TDataCursor::kNaturalOrder);
    cursor_.LoadTextIndexParams();
    // From here the three members hold the settings in force, the caller's or else the table's, so
    // NeedsRebuild finds one that was not given unchanged, and Rebuild can pass them on as they
    // are.
    stopWords_ = given_.StopWords != nullptr ? *given_.StopWords : Words(cursor_.GetTextIndexStopWords());
    spaceChars_ = given_.SpaceChars != TCharSet{} ? given_.SpaceChars : cursor_.GetTextIndexSpaceChars();
    includeChars_ = given_.IncludeChars != TCharSet{} ? given_.IncludeChars : cursor_.GetTextIndexIncludeChars();
    // A negative counter means none was given, and the table's present one takes its place.
    if (options_.LastAutoIncValue < 0) options_.LastAutoIncValue = static_cast<int32_t>(table.GetLastAutoIncValue());
    if (NeedsRebuild(table)) {
      Rebuild(table);
    } else {
      UpdateHeaders(table);
      // Rebuild closes the cursor itself, because its file swap has to come after the close.
      cursor_.CloseCursor();
    }
  }

 private:
  bool NeedsRebuild(TDataTable& table) {
    if (options_.Encrypted != table.IsEncrypted() ||
        (options_.Encrypted && options_.Password != cursor_.GetPassword()) ||
        options_.IndexPageSize != table.GetIndexPageSize() || options_.BlobBlockSize != table.GetBlobBlockSize() ||
        options_.LocaleID != table.GetLocaleId() || fields_.size() != table.GetFieldCount()) {
      return true;
    }
    // The counts are equal here, so new field n pairs with the stored field at the same position;
    // positions start at 1, the vector at 0.
    for (size_t n = 0; n < fields_.size(); ++n) {
      if (FieldDefinitionChanged(*table.GetFieldByIndex(static_cast<int32_t>(n) + 1), fields_[n])) return true;
    }
    const int count = cursor_.GetIndexCount();
    if (indexCount_ != count) return true;
    const std::vector<std::string> current = Words(cursor_.GetTextIndexStopWords());
    if (!SameLocaleStringLists(options_.LocaleID, &current, &stopWords_) ||
        spaceChars_ != cursor_.GetTextIndexSpaceChars() || includeChars_ != cursor_.GetTextIndexIncludeChars()) {
      return true;
    }
    const TDefinitionNames names{cursor_.GetDisplayTableName(), cursor_.Directory().GetDisplayName()};
    const TFieldLookup oldFields = [&](int32_t number) { return table.GetFieldByNumber(number); };
    // Visits the primary index, the secondary ones and the text index, skipping the unused slots
    // between: with a count of 2 these are slots 0, 1, 2 and kFullTextSlot.
    for (int slot = 0; slot <= kFullTextSlot; ++slot) {
      if (slot > count && slot != kFullTextSlot) continue;
      if (IndexDefinitionChanged(names, cursor_.GetIndexDef(slot), indexes_[slot], oldFields, fields_)) return true;
    }
    return false;
  }

  // Runs only after NeedsRebuild returned false, so fields and indexes match the stored ones in
  // number and position. Each definition starts as the stored one and takes over just the parts
  // listed; type, size and offset stay, since the records are not touched.
  void UpdateHeaders(TDataTable& table) {
    for (size_t n = 0; n < fields_.size(); ++n) {
      const auto position = static_cast<int32_t>(n) + 1;
      TFieldDefinition field = *table.GetFieldByIndex(position);
      const TFieldDefinition& wanted = fields_[n];
      field.FieldNumber = wanted.FieldNumber;
      field.Name = wanted.Name;
      field.SubType = wanted.SubType;
      field.Description = wanted.Description;
      field.Required = wanted.Required;
      field.MinValue = wanted.MinValue;
      field.MaxValue = wanted.MaxValue;
      field.DefaultValue = wanted.DefaultValue;
      table.SetFieldByIndex(position, field);
    }
    // The same method for the indexes: the stored description is the base, and only name, key
    // fields and directions are replaced.
    for (int slot = 0; slot <= indexCount_; ++slot) {
      TIndexDefinition index = cursor_.GetIndexDef(slot);
      index.Name = indexes_[slot].Name;
      index.FieldNumbers = indexes_[slot].FieldNumbers;
      index.FieldDescending = indexes_[slot].FieldDescending;
      index.Descending = indexes_[slot].Descending;
      cursor_.SetIndexDescription(slot, index);
    }
    cursor_.SetTableOptions(options_);
    table.MarkHeadersChanged(TFlush::DataChanged | TFlush::IndexChanged);
  }

  void Rebuild(TDataTable& table) {
    TDataSession& session = cursor_.GetSession();
    // Remembers whether the password is added here, so that both ways out remove only that one and
    // leave a password the session already had.
    const bool addPassword = options_.Encrypted && !session.HasPassword(options_.Password);
    if (addPassword) session.AddPassword(options_.Password);
    TDataDirectory& directory = cursor_.Directory();
    const std::string tableName = cursor_.TableName();
    std::string workName;
    try {
      std::unique_ptr<TDataCursor> work = NewWorkCursor(directory, cursor_.GetDisplayTableName());
      workName = work->TableName();
      work->CreateTable(options_, &stopWords_, spaceChars_, includeChars_, true, fields_, indexCount_, indexes_);
      // Until the fields are renumbered, index keys name fields by number.
      work->Modes().Restructure = true;
      OpenForCopy(*work);
      try {
        CopyRecords(table, *work);
        work->RenumberFields();
        TDataTable& created = *work->Table();
        // The counter is only ever raised: if the new table stands at 50 and 20 is wanted, it
        // stays at 50.
        if (created.GetLastAutoIncValue() < static_cast<uint32_t>(options_.LastAutoIncValue)) {
          created.SetLastAutoIncValue(static_cast<uint32_t>(options_.LastAutoIncValue));
        }
        // Records keep their RecordIDs, so numbering must go on where the old table left off, past
        // the IDs of deleted records too.
        created.SetNextRecordID(table.GetNextRecordID());
        created.MarkHeadersChanged(TFlush::DataChanged | TFlush::IndexChanged);
        work->CloseCursor();
      } catch (...) {
        work->CloseCursor(true);
        throw;
      }
      // Both cursors are closed by now, as the next step replaces or deletes their files. The old
      // table has only been read, so after a stop it is enough to delete the work table.
      cursor_.CloseCursor();
      if (losses_.Continue()) {
        SwapInTable(directory, tableName, workName, !given_.SuppressBackups && !directory.IsMemory());
      } else {
        work->DeleteTable();
      }
    } catch (...) {
      if (addPassword) session.RemovePassword(options_.Password);
      throw;
    }
    if (addPassword) session.RemovePassword(options_.Password);
    progress_.Finish();
    // Comes last, when the work table is deleted and the session's password list is back as it
    // was.
    losses_.RaiseIfUnhandled();
  }

  void CopyRecords(TDataTable& table, TCursorRecordFront& work) {
    std::vector<uint8_t> record = cursor_.NewRecord();
    std::vector<uint8_t> fresh = work.Fields().NewRecord();
    std::vector<uint8_t> value;
    // Goes through the old records by physical number and ends early once a loss is refused.
    for (uint32_t n = 1; n <= cursor_.GetPhysicalRecordCount() && losses_.Continue(); ++n) {
      if (!cursor_.ReadRecord(n, false, false, record.data(), 0)) cursor_.ReadRecord(n, false, false, record.data(), 0);
      // Deleted records get no place in the new table. They also skip the progress report, which
      // the next kept record makes up for because it passes the absolute number n.
      if (TDataCursor::GetRecordStatus(record.data()) == rsDeleted) continue;
      // CarryField visits only old fields, so a field new to the table keeps what InitRecord puts
      // there.
      work.Fields().InitRecord(fresh.data());
      bool keep = true;
      for (int i = 1; i <= table.GetFieldCount() && keep; ++i) {
        const TFieldDefinition& old = *table.GetFieldByIndex(i);
        keep = CarryField(i, old, record.data(), work, fresh.data(), value);
      }
      if (keep && losses_.Continue()) {
        TDataCursor::SetRecordID(fresh.data(), TDataCursor::GetRecordID(record.data()));
        TAppendOptions append;
        append.Reposition = false;
        append.KeepAutoInc = true;
        // CarryField has already stored the BLOBs in the work table, and the record holds
        // references to them that the append must take over.
        append.KeepBlobReferences = true;
        try {
          work.AppendRecord(fresh.data(), append);
        } catch (const EKORVEXEngineError& error) {
          // The record was refused, so nothing would refer to the BLOBs already written for it.
          FreeStoredBlobs(work, fresh.data());
          // The code picks the cause and the context: a key violation names the index, a broken
          // constraint the field, and anything else has an empty context. If the loss is accepted,
          // the record is left out and the loop goes on. Exceptions of other types end the
          // rebuild.
          const uint16_t code = error.ErrorCode();
          if (code == KORVEX_KEYVIOL) {
            losses_.Lose(dlKeyViolation, error.Context().IndexName, std::current_exception());
          } else if (code == KORVEX_MINVALERR || code == KORVEX_MAXVALERR || code == KORVEX_REQDERR) {
            losses_.Lose(dlValidityCheckFail, error.Context().FieldName, std::current_exception());
          } else {
            losses_.Lose(dlUnknown, {}, std::current_exception());
          }
        }
      } else {
        // The stop may come after some BLOB fields of this record were stored, and these are
        // released here.
        FreeStoredBlobs(work, fresh.data());
      }
      progress_.Report(n, cursor_.GetPhysicalRecordCount());
    }
  }

  // Carries one old field's value into the new record; false when the
  // record's field loop stops.
  bool CarryField(int position, const TFieldDefinition& old, const uint8_t* record, TCursorRecordFront& work,
                  uint8_t* fresh, std::vector<uint8_t>& value) {
    // Finds the new position by field number, so a renamed or moved field keeps its values: old
    // number 7 found at fields_[2] gives target 3. Zero means the field was dropped.
    int target = 0;
    for (size_t j = 0; j < fields_.size(); ++j) {
      if (fields_[j].FieldNumber == old.FieldNumber) {
        target = static_cast<int>(j) + 1;
        break;
      }
    }
    if (target == 0) {
      // Offered again for each record until the handler says StopAsking; a table without records
      // never asks. When accepted, the value is left out and the field loop goes on.
      losses_.Lose(dlFieldDeletion, old.Name, {});
      return losses_.Continue();
    }
    const TFieldDefinition& field = work.Fields().GetFieldDef(target);
    // The byte at Offset is the null flag and the value starts one byte later: with Offset 40 the
    // flag is byte 40 and the value begins at 41.
    if (record[old.Offset] == 0) {
      work.Fields().SetFieldData(target, fresh, false, false, nullptr);
      return true;
    }
    if (old.DataType == dtBlob || field.DataType == dtBlob) {
      if (old.DataType == dtBlob && field.DataType == dtBlob) {
        std::vector<uint8_t> bytes = ReadStoredBlob(cursor_, position, record);
        // Equal compression lets the stored bytes go over as they are; otherwise they are unpacked
        // by the old field's setting and packed by the new one's.
        if (old.Compression != field.Compression) {
          bytes = CompressBlob(work, field, DecompressBlob(cursor_, old, std::move(bytes)));
        }
        WriteStoredBlob(work, target, fresh, bytes);
        return true;
      }
      // A BLOB cannot become another type or the reverse. An accepted loss leaves the new field as
      // InitRecord set it.
      losses_.Lose(dlFieldConversion, old.Name, ConversionError(cursor_, old.Name));
      return losses_.Continue();
    }
    // A text the new size would cut is a loss the caller must accept.
    if (TextWouldBeCut(old, record + old.Offset + 1, field, value)) {
      losses_.Lose(dlFieldConversion, old.Name, ConversionError(cursor_, old.Name));
      if (!losses_.Continue()) return false;
    }
    // The buffer holds the value before and after the conversion in place, so it takes the larger
    // size, at least 16, and one zero byte more: 4 to 21 bytes gives 22, 4 to 8 gives 17.
    value.assign(std::max<size_t>({old.PhysicalSize, field.PhysicalSize, 16}) + 1, 0);
    std::memcpy(value.data(), record + old.Offset + 1, old.PhysicalSize);
    if (!ConvertFieldValue(old.DataType, old.PhysicalSize, old.PhysicalScale, field.DataType, field.PhysicalSize,
                           field.PhysicalScale, value.data())) {
      losses_.Lose(dlFieldConversion, old.Name, ConversionError(cursor_, old.Name));
      return losses_.Continue();
    }
    // Written only after a successful conversion, the value first and then its flag, so a failed
    // one leaves the field untouched.
    std::memcpy(fresh + field.Offset + 1, value.data(), field.PhysicalSize);
    fresh[field.Offset] = 1;
    return true;
  }

  TDataCursor& cursor_;
  TNewTableOptions options_;
  const TAlterTableOptions& given_;
  std::vector<TFieldDefinition> fields_;
  int indexCount_;
  TIndexDefinitions indexes_;
  TLosses losses_;
  TPercentProgress progress_;
  std::vector<std::string> stopWords_;
  TCharSet spaceChars_{};
  TCharSet includeChars_{};
};

}  // namespace

void AlterTable(TDataCursor& cursor, const TAlterTableOptions& options, std::vector<TFieldDefinition> fields,
                int indexCount, TIndexDefinitions indexes) {
  cursor.CommitDirectory();
  cursor.CheckClosed();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  TAlterTableOptions rounded = options;
  // Rounds up to a multiple of 8 before the checks and the comparison, so both see the size that
  // will be used: 4097 becomes 4104, while 4096 stays.
  rounded.Options.IndexPageSize = (options.Options.IndexPageSize + 7) / 8 * 8;
  rounded.Options.BlobBlockSize = (options.Options.BlobBlockSize + 7) / 8 * 8;
  cursor.CheckTableDefinition(rounded.Options.LocaleID, rounded.Options.Encrypted, false, indexes, indexCount, fields,
                              rounded.Options.BlobBlockSize, rounded.Options.IndexPageSize, rounded.Options.Password);
  if (TRemoteCursor* remote = cursor.Remote()) {
    TRemoteTableDefinition definition;
    definition.Options = rounded.Options;
    if (options.StopWords != nullptr) definition.StopWords = *options.StopWords;
    definition.SpaceChars = options.SpaceChars;
    definition.IncludeChars = options.IncludeChars;
    definition.Flag = options.SuppressBackups;
    // The other side is told only whether handlers exist.
    definition.WantProgress = static_cast<bool>(cursor.ProgressEvent());
    definition.WantDataLost = static_cast<bool>(cursor.DataLostEvent());
    definition.Fields = std::move(fields);
    definition.IndexCount = indexCount;
    definition.Indexes = indexes;
    RemoteAlterTable(*remote, cursor.TableName(), definition);
    return;
  }
  TTableAlter alter(cursor, rounded, std::move(fields), indexCount, std::move(indexes));
  try {
    alter.Run();
  } catch (...) {
    // Rebuild may have closed the cursor already. Whatever this close raises is dropped, so that
    // the caller gets the first error.
    try {
      cursor.CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace korvex
