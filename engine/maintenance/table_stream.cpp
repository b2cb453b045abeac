/*
 * Turns an open table into one block of bytes and loads such bytes back. A stream holds a
 * signature, a version, the field definitions and then the records, in one of three modes: bare
 * values, a full copy with record headers, or the records whose status marks them as changed.
 * SaveToStream writes it through TStreamWriter. LoadFromStream hands it to a TStreamLoader, which
 * matches the fields by name, converts values where the definitions differ, and appends, modifies
 * or deletes records. The stream does not name its mode, so both sides have to be given the same
 * one.
 */
#include "engine/maintenance/table_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/percent_progress.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/engine_settings.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/values/md5.h"
#include "engine/values/record_layout.h"
#include "engine/values/value_conversion.h"
#include "platform/os/exceptions.h"

namespace korvex {

namespace {

constexpr int kSignatureSize = 16;
// Streams with a version below 40200 store a field's size in one byte, later ones in two. From
// 41800 on, record headers carry a checksum.
constexpr int64_t kOneByteSizesBefore = 40200;
constexpr int64_t kHashesFrom = 41800;


// Builds the stream in memory. Numbers go through the StoreU functions, and TStreamReader reads
// them with the matching LoadU ones, so both sides have to change together.
class TStreamWriter {
 public:
  void Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  void U8(uint8_t value) { out_.push_back(value); }
  void U16(uint16_t value) {
    uint8_t bytes[2];
    StoreU16(bytes, value);
    Bytes(bytes, 2);
  }
  void U32(uint32_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, value);
    Bytes(bytes, 4);
  }
  void I64(int64_t value) {
    uint8_t bytes[8];
    StoreU64(bytes, static_cast<uint64_t>(value));
    Bytes(bytes, 8);
  }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// The optional header takes 25 bytes: link 4, RecordID 4, checksum 16, status 1. Each field then
// starts with a flag byte, 0 for null with nothing after it. A set 4-byte integer thus takes 5
// bytes, and a BLOB of 3 bytes takes 1 + 4 + 3 = 8.
void WriteRecord(TCursorRecordFront& cursor, TStreamWriter& out, const uint8_t* record, bool withHeader,
                 int32_t link) {
  if (withHeader) {
    out.U32(static_cast<uint32_t>(link));
    out.U32(static_cast<uint32_t>(TCursorFieldFront::GetRecordID(record)));
    const MD5Digest hash = TCursorFieldFront::GetRecordHash(record);
    out.Bytes(hash.data(), hash.size());
    out.U8(TCursorFieldFront::GetRecordStatus(record));
  }
  const TCursorFieldFront& fields = cursor.Fields();
  std::vector<uint8_t> value;
  for (int n = 1; n <= fields.FieldCount(); ++n) {
    const TFieldDefinition& field = fields.GetFieldDef(n);
    bool isNull = false;
    // Zeroed for each field, so that bytes of a longer value before it cannot end up in the
    // stream.
    value.assign(std::max<size_t>(field.PhysicalSize, 8), 0);
    fields.GetFieldData(n, record, isNull, value.data());
    out.U8(isNull ? 0 : 1);
    if (isNull) continue;
    if (field.DataType == dtBlob && !field.Calculated) {
      // BLOBs travel uncompressed, so the stream does not depend on the source's compression; the
      // loader compresses them to suit the target field.
      const std::vector<uint8_t> blob = DecompressBlob(cursor, field, ReadStoredBlob(cursor, n, record));
      out.U32(static_cast<uint32_t>(blob.size()));
      out.Bytes(blob.data(), blob.size());
    } else if (field.DataType == dtBlob) {
      out.U32(0);
    } else {
      out.Bytes(value.data(), field.PhysicalSize);
    }
  }
}

}  // namespace

std::vector<uint8_t> SaveToStream(TDataCursor& cursor, uint8_t mode) {
  if (!cursor.IsOpen()) cursor.RaiseError(KORVEX_OSENOENT, {});
  if (mode > smChanges) cursor.RaiseError(KORVEX_SAVESTREAMERROR, "Invalid stream mode");
  if (TRemoteCursor* remote = cursor.Remote())
    return RemoteSaveToStream(*remote, mode, static_cast<bool>(cursor.ProgressEvent()));
  TStreamWriter out;
  out.Bytes(GetDataEngine()->SignatureDigest().data(), kSignatureSize);
  out.I64(kStreamVersion);
  out.U16(static_cast<uint16_t>(cursor.FieldCount()));
  for (int n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor.GetFieldDef(n);
    // The length is written as a single byte, so a name can hold at most 255 characters here.
    const std::string name = field.Name.substr(0, 255);
    out.U8(field.DataType);
    out.U16(field.PhysicalSize);
    out.U8(field.PhysicalScale);
    out.U8(static_cast<uint8_t>(name.size()));
    out.Bytes(name.data(), name.size());
  }
  TPercentProgress progress(cursor);
  TReadLockScope lock(cursor, TReadLockScope::kHoldLock);
  std::vector<uint8_t> record = cursor.NewRecord();
  // Changes are collected by physical slot, because deleted records have to be found as well. The
  // link written is the record's number slot, which ApplyChange reads as 0 for an added record and
  // otherwise as the slot of the record to change.
  if (mode == smChanges) {
    const uint32_t count = cursor.GetPhysicalRecordCount();
    for (uint32_t n = 1; n <= count; ++n) {
      if (!cursor.ReadRecord(n, true, false, record.data(), 1)) cursor.ReadRecord(n, true, false, record.data(), 1);
      cursor.EvaluateComputedFields(record.data());
      if (TDataCursor::GetRecordStatus(record.data()) != rsInUse) {
        WriteRecord(cursor, out, record.data(), true, TDataCursor::GetRecordNumberSlot(record.data()));
      }
      progress.Report(n, count);
    }
  } else {
    const int32_t count = cursor.GetRecordCount();
    cursor.SetToBegin();
    for (int32_t i = 1; cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk; ++i) {
      WriteRecord(cursor, out, record.data(), mode == smCopy, cursor.GetPhysicalRecordNumber());
      progress.Report(i, count);
    }
  }
  progress.Finish();
  return out.Take();
}

namespace {

// Reads a stream front to back; every read is checked against what is left
// and refused with 11312 and the given text.
class TStreamReader {
 public:
  TStreamReader(const TCursorRecordFront& cursor, const uint8_t* data, size_t size)
      : cursor_(cursor), data_(data), size_(size) {}

  size_t Position() const { return position_; }
  bool AtEnd() const { return position_ >= size_; }
  // Comparing with what is left, rather than adding count to the position, cannot overflow, since
  // the position stays within the size. At position 8 of 10 bytes a request for 4 is refused. The
  // pointer returned leads into the caller's data and is not a copy.
  const uint8_t* Take(size_t count, const char* failure) {
    if (size_ - position_ < count) cursor_.RaiseError(KORVEX_LOADSTREAMERROR, failure);
    const uint8_t* at = data_ + position_;
    position_ += count;
    return at;
  }
  uint8_t U8(const char* failure) { return *Take(1, failure); }
  uint16_t U16(const char* failure) { return LoadU16(Take(2, failure)); }
  uint32_t U32(const char* failure) { return LoadU32(Take(4, failure)); }
  int64_t I64(const char* failure) { return static_cast<int64_t>(LoadU64(Take(8, failure))); }

 private:
  const TCursorRecordFront& cursor_;
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Describes a field as the stream defines it; Position links it to the table's own field, whose
// type and size may differ.
struct TStreamField {
  uint8_t Type = 0;
  uint16_t Size = 0;
  uint8_t Decimals = 0;
  int Position = 0;  // the cursor's field
};

constexpr const char* kBadRecordHeader = "Invalid record header in stream data";
constexpr const char* kBadValue = "Invalid data value in stream data";

class TStreamLoader {
 public:
  // The data and the callback are referred to, not copied, so both have to outlive the loader.
  TStreamLoader(TDataCursor& cursor, const uint8_t* data, size_t size, uint8_t mode, const TStreamCallback& callback)
      : cursor_(cursor), in_(cursor, data, size), size_(size), mode_(mode), callback_(callback) {}

  void Run() {
    TPercentProgress progress(cursor_);
    ReadHeader(progress);
    std::vector<uint8_t> record = cursor_.NewRecord();
    std::vector<uint8_t> current = cursor_.NewRecord();
    // The end is tested between records only. A stream that stops inside a record is refused by
    // the reader, while records applied before that point have already gone into the table.
    while (!in_.AtEnd()) {
      int32_t link = 0;
      int32_t recordId = 0;
      MD5Digest hash{};
      uint8_t status = rsInUse;
      if (mode_ != smValues) {
        link = static_cast<int32_t>(in_.U32(kBadRecordHeader));
        recordId = static_cast<int32_t>(in_.U32(kBadRecordHeader));
        if (version_ >= kHashesFrom) std::memcpy(hash.data(), in_.Take(hash.size(), kBadRecordHeader), hash.size());
        status = in_.U8(kBadRecordHeader);
      }
      cursor_.InitRecord(record.data());
      // BLOB values may have been stored ahead of the append. When the record fails, they are
      // freed along with its open handles before the error goes on.
      try {
        Apply(link, recordId, hash, status, record.data(), current.data());
      } catch (...) {
        FreeHandles(record.data());
        FreeStoredBlobs(cursor_, record.data());
        throw;
      }
      FreeHandles(record.data());
      progress.Report(static_cast<int64_t>(in_.Position()), static_cast<int64_t>(size_));
    }
    progress.Finish();
  }

 private:
  void Apply(int32_t link, int32_t recordId, const MD5Digest& hash, uint8_t status, uint8_t* record, uint8_t* current) {
    // The values of a deleted record are read as well, though not stored: the reader has to move
    // past them to reach the next record header.
    ReadValues(record, status == rsDeleted);
      if (mode_ == smValues) {
        cursor_.AppendRecord(record, {.KeepBlobReferences = true});
      } else if (mode_ == smCopy) {
        TDataCursor::SetRecordNumberSlot(record, link);
        TDataCursor::SetRecordID(record, recordId);
        // Older streams carry no checksum, so one is computed from the values just read. The
        // append is told not to compute another, which leaves the one from the stream in force.
        const bool hashed = version_ >= kHashesFrom;
        TDataCursor::SetRecordHash(record, hashed ? hash : cursor_.ComputeRecordHash(record));
        TAppendOptions options;
        options.KeepSlot = true;
        options.KeepAutoInc = true;
        options.ComputeHash = false;
        options.KeepBlobReferences = true;
        cursor_.AppendRecord(record, options);
      } else {
        TDataCursor::SetRecordID(record, recordId);
        TDataCursor::SetRecordHash(record, hash);
        ApplyChange(link, recordId, status, record, current);
      }
  }

  // Clearing the list matters because the next record reuses it; positions left behind would be
  // freed a second time.
  void FreeHandles(uint8_t* record) {
    for (int position : handles_) cursor_.FreeBlob(position, record);
    handles_.clear();
  }

  void ReadHeader(TPercentProgress& progress) {
    const uint8_t* signature = in_.Take(kSignatureSize, "Invalid signature in stream data");
    const auto& own = GetDataEngine()->SignatureDigest();
    const MD5Digest standard = MD5OfString(kDefaultEngineSignature);
    // Two signatures are accepted: the one this engine is set to, and the default one.
    if (std::memcmp(signature, own.data(), kSignatureSize) != 0 &&
        std::memcmp(signature, standard.data(), kSignatureSize) != 0) {
      cursor_.RaiseError(KORVEX_LOADSTREAMERROR, "Invalid signature in stream data");
    }
    version_ = in_.I64("Invalid engine version number in stream data");
    if (version_ <= 0) cursor_.RaiseError(KORVEX_LOADSTREAMERROR, "Invalid engine version number in stream data");
    const uint16_t count = in_.U16("Invalid field count in stream data");
    if (count > kMaxStreamFields) cursor_.RaiseError(KORVEX_LOADSTREAMERROR, "Invalid field count in stream data");
    constexpr const char* kBadField = "Invalid field definitions in stream data";
    for (uint16_t i = 0; i < count; ++i) {
      TStreamField field;
      field.Type = in_.U8(kBadField);
      field.Size = version_ < kOneByteSizesBefore ? in_.U8(kBadField) : in_.U16(kBadField);
      field.Decimals = in_.U8(kBadField);
      const uint8_t length = in_.U8(kBadField);
      const auto* name = reinterpret_cast<const char*>(in_.Take(length, kBadField));
      const std::string fieldName(name, length);
      cursor_.GetFieldDefByName(fieldName);  // 9985 when the table lacks it
      // The stream's fields may come in another order than the table's, or be fewer. fields_ keeps
      // the stream's order, since the values follow in it, and Position leads to the table's
      // field.
      for (int n = 1; n <= cursor_.FieldCount(); ++n) {
        if (SameShortName(cursor_.GetFieldDef(n).Name, fieldName)) field.Position = n;
      }
      fields_.push_back(field);
      progress.Report(static_cast<int64_t>(in_.Position()), static_cast<int64_t>(size_));
    }
  }

  void ReadValues(uint8_t* record, bool skip) {
    std::vector<uint8_t> value;
    for (const TStreamField& source : fields_) {
      const uint8_t flag = in_.U8("Invalid NULL byte in stream data");
      if (flag > 1) cursor_.RaiseError(KORVEX_LOADSTREAMERROR, "Invalid NULL byte in stream data");
      const TFieldDefinition& target = cursor_.GetFieldDef(source.Position);
      if (flag == 0) {
        if (skip) continue;
        if (target.DataType == dtBlob && mode_ == smChanges) {
          // A modify keeps the stored value of a field without a handle.
          cursor_.OpenBlob(source.Position, record, kBlobReadWrite);
          handles_.push_back(source.Position);
          cursor_.TruncateBlob(source.Position, record, 0);
          continue;
        }
        cursor_.SetFieldData(source.Position, record, false, false, nullptr);
        continue;
      }
      if (target.DataType == dtBlob) {
        if (source.Type != dtBlob) cursor_.RaiseError(KORVEX_LOADSTREAMERROR, kBadValue);
        const uint32_t length = in_.U32("Invalid BLOB field size in stream data");
        const uint8_t* bytes = in_.Take(length, "Invalid BLOB data value in stream data");
        // Outside a change, an empty BLOB leaves the field as InitRecord made it. A change has to
        // go on, because an emptied value must replace the stored one.
        if (skip || (length == 0 && mode_ != smChanges)) continue;
        // A shared table, or a change, writes the value through a handle
        // on the record, stored by its append or modify.
        if (!cursor_.Modes().Exclusive || mode_ == smChanges) {
          cursor_.OpenBlob(source.Position, record, kBlobReadWrite);
          handles_.push_back(source.Position);
          cursor_.TruncateBlob(source.Position, record, 0);
          if (length > 0) cursor_.PutBlob(source.Position, record, 0, bytes, static_cast<int32_t>(length));
          continue;
        }
        WriteStoredBlob(cursor_, source.Position, record,
                        CompressBlob(cursor_, target, std::vector<uint8_t>(bytes, bytes + length)));
        continue;
      }
      if (source.Type == dtBlob) {
        // The BLOB is read past before it is refused, so a value that is cut short is reported as
        // a BLOB error and a complete one as a type mismatch.
        in_.Take(in_.U32("Invalid BLOB field size in stream data"), "Invalid BLOB data value in stream data");
        cursor_.RaiseError(KORVEX_LOADSTREAMERROR, kBadValue);
      }
      const uint8_t* bytes = in_.Take(source.Size, kBadValue);
      if (skip) continue;
      // The conversion works in place, so the buffer has to hold both the source and the converted
      // value. From 4 bytes to 20 it gets 21; from 4 to 8 the minimum applies and it gets 17.
      value.assign(std::max<size_t>({source.Size, target.PhysicalSize, 16}) + 1, 0);
      std::memcpy(value.data(), bytes, source.Size);
      if ((source.Type != target.DataType || source.Size != target.PhysicalSize) &&
          !ConvertFieldValue(source.Type, source.Size, source.Decimals, target.DataType, target.PhysicalSize,
                             target.PhysicalScale, value.data())) {
        cursor_.RaiseError(KORVEX_LOADSTREAMERROR, kBadValue);
      }
      cursor_.SetFieldData(source.Position, record, false, false, value.data());
    }
  }

  // Makes the slot current and checks that it still holds the record the
  // change was made to.
  void StandOn(int32_t link, int32_t recordId, uint8_t* current) {
    if (link < 1 || static_cast<uint32_t>(link) > cursor_.GetPhysicalRecordCount()) {
      cursor_.RaiseError(KORVEX_RECNOTFOUND, {});
    }
    cursor_.ReadPhysicalRecord(link);
    if (cursor_.GetCurRecord(current, false) != TDataCursor::kResultOk ||
        TDataCursor::GetRecordStatus(current) == rsDeleted) {
      cursor_.RaiseError(KORVEX_RECNOTFOUND, {});
    }
    // The slot may have been given to another record since the change was made. If the change was
    // meant for RecordID 40 and the slot now holds 52, it is refused instead of altering the wrong
    // record.
    if (TDataCursor::GetRecordID(current) != recordId) cursor_.RaiseError(KORVEX_KEYORRECDELETED, {});
  }

  void ApplyChange(int32_t link, int32_t recordId, uint8_t status, uint8_t* record, uint8_t* current) {
    // A record that was added and deleted again has no counterpart in this table, so there is
    // nothing to do. For the others, kind is 0 for an append, 1 for a modify and 2 for a delete.
    if (link == 0 && status == rsDeleted) return;
    const uint8_t kind = link == 0 ? 0 : (status == rsDeleted ? 2 : 1);
    for (bool retrying = false;; retrying = true) {
      // Cleared for each attempt, so that the callback does not see a record read during an
      // earlier one.
      cursor_.ClearRecord(current);
      try {
        if (kind == 0) {
          TAppendOptions options;
          options.KeepAutoInc = true;
          options.Reposition = false;
          // The RecordID comes along unless this table has handed it out
          // already: a record of its own may hold it.
          cursor_.Modes().KeepRecordIDs = static_cast<uint32_t>(recordId) > cursor_.Table()->GetNextRecordID();
          // KeepRecordIDs belongs to the cursor, so it goes back to its value from before the load
          // on both ways out, and the next added record decides anew.
          try {
            cursor_.AppendRecord(record, options);
          } catch (...) {
            cursor_.Modes().KeepRecordIDs = keepRecordIDs_;
            throw;
          }
          cursor_.Modes().KeepRecordIDs = keepRecordIDs_;
        } else {
          StandOn(link, recordId, current);
          if (kind == 2) {
            cursor_.DeleteRecord(current, false);
          } else {
            cursor_.GetCurRecord(current, true);
            TModifyOptions options;
            options.Reposition = false;
            cursor_.ModifyRecord(record, options);
          }
        }
        return;
      } catch (const platform::EAbort&) {
        // An abort goes straight to the caller without asking the callback.
        throw;
      } catch (const std::exception& error) {
        cursor_.CancelRecord();
        // The callback chooses what happens next: 0 raises the error again, 1 aborts the load, 2
        // tries the change once more, and other values skip it. Without a callback the action
        // stays 0, so the first error ends the load.
        uint8_t action = 0;
        if (callback_) callback_({link, record, current, &error, kind, retrying}, action);
        if (action == 0) throw;
        if (action == 1) throw platform::EAbort();
        if (action != 2) return;
      }
    }
  }

 public:
  // Set by LoadFromStream before Run, from the cursor's own setting.
  bool keepRecordIDs_ = false;

 private:
  TDataCursor& cursor_;
  TStreamReader in_;
  size_t size_;
  uint8_t mode_;
  const TStreamCallback& callback_;
  std::vector<int> handles_;  // fields of the record holding our handles
  int64_t version_ = 0;
  std::vector<TStreamField> fields_;
};

}  // namespace

void LoadFromStream(TDataCursor& cursor, const uint8_t* data, size_t size, uint8_t mode,
                    const TStreamCallback& callback) {
  if (!cursor.IsOpen()) cursor.RaiseError(KORVEX_OSENOENT, {});
  if (mode > smChanges) cursor.RaiseError(KORVEX_LOADSTREAMERROR, "Invalid stream mode");
  // An empty stream is no error and still finishes the progress report, even on a read-only table,
  // as that check comes later.
  if (size == 0 || data == nullptr) {
    TPercentProgress(cursor).Finish();
    return;
  }
  cursor.CheckNotReadOnly();
  if (TRemoteCursor* remote = cursor.Remote()) {
    RemoteLoadFromStream(*remote, data, size, mode, static_cast<bool>(cursor.ProgressEvent()), callback);
    return;
  }
  const bool keepRecordIDs = cursor.Modes().KeepRecordIDs;
  const uint8_t index = cursor.ActiveIndex();
  const bool rangeActive = cursor.RangeActive();
  // The range keys are copied because the pointers lead into the cursor, whose index is switched
  // below for a change load.
  std::vector<uint8_t> rangeStart;
  std::vector<uint8_t> rangeEnd;
  if (rangeActive) {
    const size_t length = static_cast<size_t>(cursor.KeyDescriptor().KeyLength);
    rangeStart.assign(cursor.RangeStartKey(), cursor.RangeStartKey() + length);
    rangeEnd.assign(cursor.RangeEndKey(), cursor.RangeEndKey() + length);
  }
  // Runs on success and on failure. The index has to be set before the range, since the saved keys
  // were taken under it. The other modes do not switch the index, so for them KeepRecordIDs is
  // enough.
  auto restore = [&] {
    cursor.Modes().KeepRecordIDs = keepRecordIDs;
    if (mode != smChanges) return;
    cursor.SetIndexNumber(index);
    if (rangeActive) {
      cursor.SetRange({.KeysGiven = true, .Start = rangeStart.data(), .End = rangeEnd.data()});
    }
    cursor.UpdateFilterActive();
  };
  TStreamLoader loader(cursor, data, size, mode, callback);
  loader.keepRecordIDs_ = keepRecordIDs;
  try {
    if (mode == smCopy) cursor.Modes().KeepRecordIDs = true;
    // Changes address records by physical slot, so the load works in natural order and restore
    // brings the user's index back.
    if (mode == smChanges) cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    loader.Run();
  } catch (...) {
    restore();
    if (mode != smCopy) cursor.Resync();
    throw;
  }
  restore();
  if (mode != smCopy) cursor.Resync();
}

// The source is saved in full before the copy is emptied, so a failing save leaves the copy's
// records in place. BulkLoad is off while the copy is emptied and loaded, and an error puts its
// earlier value back.
void RefreshCopy(TDataCursor& source, TDataCursor& copy) {
  const bool bulkLoad = copy.Modes().BulkLoad;
  copy.Modes().BulkLoad = false;
  try {
    const std::vector<uint8_t> stream = SaveToStream(source, smCopy);
    copy.EmptyTable();
    LoadFromStream(copy, stream.data(), stream.size(), smCopy);
  } catch (...) {
    copy.Modes().BulkLoad = bulkLoad;
    throw;
  }
  copy.Modes().BulkLoad = true;
  copy.Resync();
}

}  // namespace korvex
