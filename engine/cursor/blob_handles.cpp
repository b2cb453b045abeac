// The BLOB handles of a cursor (see blob_handles.h).
#include "engine/cursor/blob_handles.h"

#include <algorithm>
#include <cstring>

#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/record_codec.h"

namespace korvex {

namespace {

using TPinnedBlock = TPinnedBuffer<TBlock>;

// Block fetches of one chain read ahead the blocks the value still needs.
class TChainReadAhead : public TBufferCursor {
 public:
  // Wraps the cursor given to block fetches: change questions are passed through to it, while the
  // read-ahead count comes from this object. It keeps a reference, so the wrapped cursor must
  // outlive it.
  explicit TChainReadAhead(TBufferCursor& cursor) : cursor_(cursor) {}
  bool StrictChangeDetection() const override { return cursor_.StrictChangeDetection(); }
  bool TableChangedByOtherUser() override { return cursor_.TableChangedByOtherUser(); }
  int32_t UnitsAhead(int) override { return blocks_; }
  // The clamp keeps the count at 1 or more and within int32_t, so the cast cannot turn a huge
  // value negative.
  void SetBlocksAhead(uint64_t blocks) { blocks_ = static_cast<int32_t>(std::clamp<uint64_t>(blocks, 1, 0x7FFFFFFF)); }

 private:
  TBufferCursor& cursor_;
  int32_t blocks_ = 1;
};

// A BLOB slot is 9 bytes: a flag byte, this 4-byte value, then a 4-byte stamp. A positive value is
// the first block of a stored chain, a negative one is a negated handle id, and 0 means no chain.
int32_t FieldValue(const TFieldDefinition& field, const uint8_t* record) {
  return LoadI32(record + field.Offset + 1);
}

// The stamp must equal the one in the chain's blocks. StoreHandle leaves these 4 bytes alone, so
// the old stamp stays readable while the slot holds a handle.
uint32_t FieldStamp(const TFieldDefinition& field, const uint8_t* record) {
  return LoadU32(record + field.Offset + 5);
}

// The table's BLOB field behind a cursor field: a live result shows the
// table's fields under its own numbers, at the table's offsets.
const TFieldDefinition& TableFieldOf(const TBlobHost& host, const TFieldDefinition& definition) {
  // The match goes by offset because the numbers can differ. Without a table or a match the given
  // definition is used as it is.
  if (const TDataTable* table = host.Table()) {
    for (const TFieldDefinition& field : table->DataFile().Fields()) {
      if (field.DataType == dtBlob && !field.Calculated && field.Offset == definition.Offset) return field;
    }
  }
  return definition;
}

// Rounds up: 1000 bytes at a capacity of 300 give (1000 + 299) / 300 = 4 blocks.
uint64_t BlocksFor(uint64_t bytes, uint32_t capacity) { return (bytes + capacity - 1) / capacity; }

}  // namespace

// Callers count on this not returning: CheckHandle, for one, dereferences its pointer right after
// the null check that raises.
void TBlobHandles::Raise(uint16_t code, const std::string& field) const {
  TErrorNames names;
  names.TableName = host_.GetDisplayTableName();
  names.DatabaseName = host_.DatabaseDisplayName();
  names.FieldName = field;
  GetDataEngine()->RaiseError(code, names);
}

// With physical set, the number is the table's own field number, otherwise the cursor's. A field
// that is not a BLOB raises, so callers may treat the slot as a 9-byte BLOB slot.
const TFieldDefinition& TBlobHandles::FieldOf(int field, bool physical) const {
  const TFieldDefinition& definition = physical ? host_.GetPhysicalFieldDef(field) : host_.GetFieldDef(field);
  if (definition.DataType != dtBlob) Raise(KORVEX_OUTOFRANGE, definition.Name);
  return definition;
}

// Takes the slot value, not the id: value -3 finds handle 3, and block numbers or 0 find nothing.
// The pointer refers into handles_, so do not keep it across adding or removing a handle.
TBlobHandles::THandle* TBlobHandles::FindHandle(int32_t value) const {
  if (value >= 0) return nullptr;
  for (const THandle& handle : handles_) {
    // Negating in 64 bits keeps the smallest int32_t, which has no positive counterpart, from
    // overflowing.
    if (handle.Id == -static_cast<int64_t>(value)) return const_cast<THandle*>(&handle);
  }
  return nullptr;
}

TBlobBuffer* TBlobHandles::FindByValue(int32_t value) const {
  THandle* handle = FindHandle(value);
  return handle != nullptr ? handle->Buffer.get() : nullptr;
}

// For calls that need an already opened field: a slot that still holds a block number or 0 raises
// just like an unknown handle.
TBlobHandles::THandle& TBlobHandles::CheckHandle(const TFieldDefinition& field, const uint8_t* record) const {
  THandle* handle = FindHandle(FieldValue(field, record));
  if (handle == nullptr) Raise(KORVEX_INVALIDBLOBHANDLE);
  return *handle;
}

// Returns the lowest id not in use, so ids are reused after a handle is removed: with 1 and 3 open
// the next is 2.
int32_t TBlobHandles::NewId() const {
  for (int32_t id = 1;; ++id) {
    if (FindHandle(-id) == nullptr) return id;
  }
}

// The entry is found by address, so the argument must be an element of handles_ and not a copy. It
// is destroyed here; read what you need from its buffer first.
void TBlobHandles::RemoveHandle(const THandle& handle) {
  handles_.erase(std::find_if(handles_.begin(), handles_.end(),
                              [&](const THandle& entry) { return &entry == &handle; }));
}

// Handle 3 is stored as -3, and the flag tells whether the content is empty. It has to be called
// again after the content changes size, as Put and Truncate do.
void TBlobHandles::StoreHandle(const TFieldDefinition& field, uint8_t* record, const THandle& handle) {
  record[field.Offset] = handle.Buffer->Data.empty() ? 0 : 1;
  StoreI32(record + field.Offset + 1, -handle.Id);
}

// ---- Opening and reading ------------------------------------------------------------

int32_t TBlobHandles::Open(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) {
  // The read lock with a change check: cached blocks of a chain another user
  // rewrote meanwhile must not be read.
  TReadLockScope read(locks_, TReadLockScope::kHoldLock);
  const TFieldDefinition& definition = FieldOf(field, physical);
  const int32_t value = FieldValue(definition, record);
  // The slot already names an open handle, so its buffer is shared and nothing is read from the
  // file.
  if (THandle* open = FindHandle(value)) {
    TBlobBuffer& buffer = *open->Buffer;
    // No reference is added here: the one the engine took passes to the caller, whose single Free
    // then closes the handle.
    if (mode == kBlobReadWrite && buffer.Internal && !engineOwned) {
      // The caller takes over a handle the engine opened for itself.
      buffer.Internal = false;
      buffer.OpenMode = kBlobReadWrite;
    } else {
      // A shared handle keeps the mode it was opened with; the mode asked for now has no effect.
      buffer.AddReference();
    }
    read.Release();
    return static_cast<int32_t>(buffer.Data.size());
  }
  // A negative value that FindHandle did not know names a handle that is no longer open and must
  // not be taken for a block number.
  if (value < 0) Raise(KORVEX_INVALIDBLOBOFFSET);
  if (OpenCount() >= kMaxOpenBlobs) Raise(KORVEX_OPENBLOBLIMIT);

  THandle handle;
  handle.Id = NewId();
  handle.Buffer = std::make_unique<TBlobBuffer>(&host_.EngineCore());
  TBlobBuffer& buffer = *handle.Buffer;
  buffer.Field = definition;
  // Block and stamp are kept in the buffer because StoreHandle overwrites the block number in the
  // record; Free puts both back from here.
  buffer.FirstBlock = static_cast<uint32_t>(value);
  buffer.Stamp = FieldStamp(definition, record);
  buffer.OpenMode = mode;
  buffer.Internal = engineOwned;
  // Has to be known before LoadChain, which rereads the record by this number when the chain has
  // changed.
  buffer.RecordNumber = RecordNumberOf(record);
  LoadChain(buffer, definition, record, physical);
  buffer.Modified = false;
  buffer.AddReference();
  // The index is asked about the table's field number, which can differ from the cursor's, hence
  // the mapping through TableFieldOf.
  if (host_.IsTextIndexedField(TableFieldOf(host_, definition).FieldNumber)) buffer.SaveOriginal();
  const int32_t size = static_cast<int32_t>(buffer.Data.size());
  handles_.push_back(std::move(handle));
  // The record gets its handle number after loading has succeeded, so a failed load leaves no
  // handle number in it.
  StoreHandle(definition, record, handles_.back());
  read.Release();
  return size;
}

void TBlobHandles::LoadChain(TBlobBuffer& buffer, const TFieldDefinition& definition, uint8_t* record,
                             bool physical) {
  // ReadBlocks returns false for a chain that no longer fits the reference. One refresh from the
  // stored record is allowed; a second failure raises.
  for (int attempt = 0; !ReadBlocks(buffer); ++attempt) {
    if (attempt > 0) Raise(KORVEX_MEMOCORRUPT);
    // The chain changed since the record was read: read the record again.
    std::vector<uint8_t> stored(static_cast<size_t>(host_.RecordSize()), 0);
    const uint32_t n = buffer.RecordNumber;
    // Number 0 means RecordNumberOf could not tell where the record is stored, so there is nothing
    // to reread.
    if (n == 0 || n > host_.GetPhysicalRecordCount()) Raise(KORVEX_KEYORRECDELETED);
    if (!host_.ReadRecord(n, false, false, stored.data(), kNoDirection) &&
        !host_.ReadRecord(n, false, false, stored.data(), kNoDirection)) {
      Raise(KORVEX_MEMOCORRUPT);
    }
    // The record at this number may have been deleted or replaced by another one; comparing the
    // ids keeps a different record's BLOB from being returned.
    if (TRecordCodec::GetRecordStatus(stored.data()) == rsDeleted ||
        TRecordCodec::GetRecordID(stored.data()) != TRecordCodec::GetRecordID(record)) {
      Raise(KORVEX_KEYORRECDELETED);
    }
    // The reread image has the table's layout, so the table's field gives the offset to read from,
    // while the caller's record is updated at its own definition's offset.
    const TFieldDefinition& storedField = physical ? definition : TableFieldOf(host_, definition);
    const TBlobReference current = LoadBlobReference(stored.data() + storedField.Offset + 1);
    buffer.FirstBlock = current.FirstBlock;
    buffer.Stamp = current.Stamp;
    // The caller's record takes the fresh reference too, so it agrees with the buffer. ReadValue
    // passes a copy for this reason.
    record[definition.Offset] = 1;
    StoreBlobReference(record + definition.Offset + 1, current);
  }
}

uint32_t TBlobHandles::RecordNumberOf(const uint8_t* record) const {
  // Its own number, else the current record's when the buffer is a copy of
  // it.
  int32_t number = TRecordCodec::GetRecordNumberSlot(record);
  // Two records with id 0 are not taken as the same one, so a record without an id does not borrow
  // the current record's number.
  if (number <= 0 && TRecordCodec::GetRecordID(record) != 0 &&
      TRecordCodec::GetRecordID(record) == TRecordCodec::GetRecordID(host_.GetCurrentRecordBuffer())) {
    number = host_.GetPhysicalRecordNumber();
  }
  return static_cast<uint32_t>(std::max(number, 0));
}

// An open handle gives its content with changes not yet written. Otherwise the chain is read from
// the file, and a cleared flag, a zero value or a missing table gives an empty result.
void TBlobHandles::ReadValue(const TFieldDefinition& field, const uint8_t* record, std::vector<uint8_t>& out) {
  out.clear();
  const int32_t value = FieldValue(field, record);
  if (value < 0) {
    out = CheckHandle(field, record).Buffer->Data;
    return;
  }
  if (record[field.Offset] == 0 || value == 0 || host_.Table() == nullptr) return;
  // The chain is read into a buffer of its own; no handle is kept and the
  // caller's record stays as it is.
  TBlobBuffer buffer(&host_.EngineCore());
  buffer.Field = field;
  buffer.FirstBlock = static_cast<uint32_t>(value);
  buffer.Stamp = FieldStamp(field, record);
  buffer.RecordNumber = RecordNumberOf(record);
  std::vector<uint8_t> copy(record, record + host_.RecordSize());
  LoadChain(buffer, field, copy.data(), false);
  out = std::move(buffer.Data);
}

// Returns false when the chain has changed and a fresh reference may help, and raises when the
// blocks themselves do not add up. Data is filled only after the whole chain was read.
bool TBlobHandles::ReadBlocks(TBlobBuffer& buffer) {
  buffer.Data.clear();
  if (buffer.FirstBlock == 0) return true;
  TDataTable& table = *host_.Table();
  TBlobFile& file = table.BlobFile();
  const uint32_t capacity = file.BlockSize() - kBlobBlockHeaderSize;
  TChainReadAhead ahead(changes_);
  TPinnedBlock pin(file, nullptr);
  auto fetch = [&](uint32_t n) {
    // The previous block is let go first, so the walk holds one pin at a time however long the
    // chain is.
    pin.Reset();
    if (!file.IsValidBlock(n)) Raise(KORVEX_MEMOCORRUPT);
    TBlock* block = nullptr;
    if (!file.GetBlock(&ahead, n, block, true)) return false;
    pin.Reset(block);
    if (pin->PinCount > 1) Raise(KORVEX_MEMOCORRUPT);
    return true;
  };
  if (!fetch(buffer.FirstBlock)) return false;
  // Another stamp means the block was rewritten or freed after the record was read. The pin is
  // released before CheckForChanges, and LoadChain then fetches the current reference.
  if (pin->GetStamp() != buffer.Stamp) {
    pin.Reset();
    locks_.CheckForChanges();
    return false;
  }
  // The first block gives the length of the whole value as stored, which for a compressed value is
  // the compressed length.
  const uint32_t total = pin->GetTotalLength();
  // A chain cannot hold more than the file's blocks.
  if (uint64_t{total} > uint64_t{file.GetUnitCount()} * capacity) Raise(KORVEX_ENDOFBLOB);
  std::vector<uint8_t> content(total);
  uint32_t done = 0;
  // Starts at 1 because the first block is already fetched; the count is what ends a chain that
  // loops back on itself.
  uint32_t visited = 1;
  while (done < total) {
    // Tested again for every block, since a later one may have been rewritten although the first
    // still matched.
    if (pin->GetStamp() != buffer.Stamp) {
      pin.Reset();
      locks_.CheckForChanges();
      return false;
    }
    // With a capacity of 500 and 1200 bytes in total, the passes ask for 500, 500 and 200 bytes.
    const auto want = static_cast<int32_t>(std::min(capacity, total - done));
    const int32_t got = pin->ReadData(0, want, content.data() + done);
    done += static_cast<uint32_t>(got);
    // A block that holds less than it should ends the walk, and the length check after the loop
    // raises for the missing bytes.
    if (got < want || done >= total) break;
    const uint32_t next = pin->GetNextBlock();
    if (next == 0) break;
    if (next > file.GetUnitCount() || ++visited > file.GetUnitCount()) Raise(KORVEX_MEMOCORRUPT);
    // After the first 500 of 1200 bytes, 700 are left and the fetch is told to read 2 blocks
    // ahead.
    ahead.SetBlocksAhead(BlocksFor(total - done, capacity));
    if (!fetch(next)) return false;
  }
  pin.Reset();
  if (done < total) Raise(KORVEX_ENDOFBLOB);
  buffer.Data = std::move(content);
  buffer.Decompress();
  return true;
}

int32_t TBlobHandles::Get(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                          bool physical) {
  // The field must have been opened before; the bytes come from the handle's buffer and no file is
  // touched.
  const TBlobBuffer& buffer = *CheckHandle(FieldOf(field, physical), record).Buffer;
  const auto size = static_cast<int64_t>(buffer.Data.size());
  if (offset < 0 || length <= 0 || offset >= size) return 0;
  // A request past the end is cut short: with 10 bytes stored, offset 8 and length 5 copy 2 bytes.
  // An offset at or beyond the end returns 0.
  const auto count = static_cast<int32_t>(std::min<int64_t>(length, size - offset));
  std::memcpy(destination, buffer.Data.data() + offset, static_cast<size_t>(count));
  return count;
}

int32_t TBlobHandles::Size(int field, const uint8_t* record, bool physical) {
  return static_cast<int32_t>(CheckHandle(FieldOf(field, physical), record).Buffer->Data.size());
}

// ---- Changing -----------------------------------------------------------------------

void TBlobHandles::Put(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
                       bool physical) {
  const TFieldDefinition& definition = FieldOf(field, physical);
  THandle& handle = CheckHandle(definition, record);
  TBlobBuffer& buffer = *handle.Buffer;
  // A handle opened in another mode ignores the change without an error.
  if (buffer.OpenMode != kBlobReadWrite) return;
  // The sum is formed in 64 bits so that it cannot overflow before the test; sizes are returned as
  // int32_t, hence the limit.
  if (offset < 0 || length < 0 || int64_t{offset} + length > 0x7FFFFFFF) Raise(KORVEX_INVALIDBLOBLEN);
  buffer.Modified = true;
  const auto end = static_cast<size_t>(offset) + static_cast<size_t>(length);
  // A write beyond the end fills the gap with zeros: 4 bytes stored, offset 6 and length 2 give 8
  // bytes, with bytes 4 and 5 zero.
  if (end > buffer.Data.size()) buffer.Data.resize(end, 0);
  if (length > 0) std::memcpy(buffer.Data.data() + offset, source, static_cast<size_t>(length));
  // Content that was empty may now hold bytes, so the flag in the record has to be set anew.
  StoreHandle(definition, record, handle);
}

void TBlobHandles::Truncate(int field, uint8_t* record, int32_t length, bool physical) {
  const TFieldDefinition& definition = FieldOf(field, physical);
  THandle& handle = CheckHandle(definition, record);
  TBlobBuffer& buffer = *handle.Buffer;
  if (buffer.OpenMode != kBlobReadWrite) return;
  if (length < 0) Raise(KORVEX_INVALIDBLOBLEN);
  buffer.Modified = true;
  // A length above the current size extends the value with zeros. Length 0 leaves an empty
  // modified handle, for which WriteRecordBlobs frees the old chain.
  buffer.Data.resize(static_cast<size_t>(length), 0);
  StoreHandle(definition, record, handle);
}

// ---- Freeing ------------------------------------------------------------------------

void TBlobHandles::Free(int field, uint8_t* record, bool physical) {
  const TFieldDefinition& definition = FieldOf(field, physical);
  THandle& handle = CheckHandle(definition, record);
  handle.Buffer->ReleaseReference();
  // Other openers still use the buffer, so the record keeps the handle number until the last
  // reference is gone.
  if (handle.Buffer->ReferenceCount > 0) return;
  record[definition.Offset] = 1;
  // The slot goes back to the stored chain, and changes that were not written are lost with the
  // buffer. This must come before RemoveHandle, which destroys the buffer it reads.
  StoreBlobReference(record + definition.Offset + 1, {handle.Buffer->FirstBlock, handle.Buffer->Stamp});
  RemoveHandle(handle);
}

// Removes handles whatever their reference count and touches no record, so a slot that named one
// keeps a handle number that is no longer valid.
void TBlobHandles::FreeAll(bool all) {
  // Running backwards keeps the indexes still to be visited valid after an erase.
  for (size_t i = handles_.size(); i-- > 0;) {
    if (all || handles_[i].Buffer->Internal) handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TBlobHandles::FreeUnmodified(uint8_t* record) {
  // Only a handle frees anything; a write without BLOBs opens none.
  if (handles_.empty()) return;
  for (int n = 1; n <= host_.FieldCount(); ++n) {
    const TFieldDefinition& definition = host_.GetFieldDef(n);
    if (definition.DataType != dtBlob || definition.Calculated) continue;
    THandle* handle = FindHandle(FieldValue(definition, record));
    // Modified handles of the caller stay open because their content has yet to be written.
    // Handles the engine opened for itself give up a reference even when modified.
    if (handle != nullptr && (!handle->Buffer->Modified || handle->Buffer->Internal)) Free(n, record, false);
  }
}

// Gives up one reference per BLOB field, modified or not. Unlike Free, it passes over a field
// without an open handle instead of raising.
void TBlobHandles::ReleaseHandles(uint8_t* record, bool physical) {
  if (handles_.empty()) return;
  const int count = physical ? static_cast<int>(host_.Table()->DataFile().Fields().size()) : host_.FieldCount();
  for (int n = 1; n <= count; ++n) {
    const TFieldDefinition& definition = physical ? host_.GetPhysicalFieldDef(n) : host_.GetFieldDef(n);
    if (definition.DataType != dtBlob || definition.Calculated) continue;
    THandle* handle = FindHandle(FieldValue(definition, record));
    if (handle == nullptr) continue;
    handle->Buffer->ReleaseReference();
    if (handle->Buffer->ReferenceCount > 0) continue;
    record[definition.Offset] = 1;
    StoreBlobReference(record + definition.Offset + 1, {handle->Buffer->FirstBlock, handle->Buffer->Stamp});
    RemoveHandle(*handle);
  }
}

// Opens the record's BLOB fields and notes each in views_ so that ReleaseViews can undo it. The
// record buffer must stay valid until then, because its address is kept.
void TBlobHandles::OpenAll(uint8_t* record, bool physical) {
  const int count = physical ? static_cast<int>(host_.Table()->DataFile().Fields().size()) : host_.FieldCount();
  for (int n = 1; n <= count; ++n) {
    const TFieldDefinition& definition = physical ? host_.GetPhysicalFieldDef(n) : host_.GetFieldDef(n);
    if (definition.DataType != dtBlob || definition.Calculated) continue;
    Open(n, record, kBlobTriggerView, physical, false);
    // Open has just left the negated id in the slot, so negating the value gives the id.
    views_.push_back({record, definition.Offset, -FieldValue(definition, record)});
  }
}

void TBlobHandles::ReleaseViews() {
  std::vector<TTriggerView> views;
  // Taking the list out first leaves views_ empty whatever happens during the release.
  views.swap(views_);
  for (const TTriggerView& view : views) {
    THandle* handle = FindHandle(-view.Id);
    if (handle == nullptr) continue;
    TBlobBuffer& buffer = *handle->Buffer;
    buffer.ReleaseReference();
    if (buffer.ReferenceCount > 0) continue;
    uint8_t* slot = view.Record + view.Offset;
    // The slot is restored only if it still names this handle; a value put there in the meantime
    // is kept.
    if (LoadI32(slot + 1) == -view.Id) {
      slot[0] = buffer.FirstBlock != 0 ? 1 : 0;
      StoreBlobReference(slot + 1, {buffer.FirstBlock, buffer.Stamp});
    }
    RemoveHandle(*handle);
  }
}

// ---- Write path -----------------------------------------------------------------------

void TBlobHandles::FreeChain(TBlobFile& file, uint32_t first, uint32_t stamp) {
  uint32_t n = first;
  uint32_t visited = 0;
  TPinnedBlock pin(file, nullptr);
  // A first block of 0 means there is no chain, and nothing is freed.
  while (n != 0) {
    if (!file.IsValidBlock(n) || ++visited > file.GetUnitCount()) Raise(KORVEX_MEMOCORRUPT);
    TBlock* block = nullptr;
    pin.Reset();
    if (!file.GetBlock(nullptr, n, block)) Raise(KORVEX_MEMOCORRUPT);
    pin.Reset(block);
    // The next number is read while the block still belongs to the chain, before it is freed.
    n = pin->GetNextBlock();
    // A reader that still holds the old reference finds this stamp in ReadBlocks and knows that
    // the chain is gone.
    pin->SetStamp(stamp);
    file.FreeBlock(*pin);
  }
}

// Turns the handle numbers in the image into chain references, with stored null for an append. The
// result tells whether a chain was written or freed. The handles themselves are not updated here
// but noted in pending_ for CommitPending.
bool TBlobHandles::WriteRecordBlobs(uint8_t* image, const uint8_t* stored, int32_t recordNumber) {
  TDataTable& table = *host_.Table();
  if (table.GetBlobFieldCount() == 0) return false;
  TBlobFile& file = table.BlobFile();
  bool written = false;
  pending_.clear();
  for (const TFieldDefinition& field : table.DataFile().Fields()) {
    if (field.DataType != dtBlob || field.Calculated) continue;
    uint8_t* slot = image + field.Offset;
    THandle* handle = FindHandle(FieldValue(field, image));
    // A handle opened as a trigger view does not count as a change, so the field is handled as if
    // none were open.
    if (handle != nullptr && handle->Buffer->OpenMode == kBlobTriggerView) handle = nullptr;
    // What the stored record owns: the chain to rewrite or free.
    TBlobReference old{};
    if (stored != nullptr) old = LoadBlobReference(stored + field.Offset + 1);
    // An append writes a chain of its own for every handle with content; a
    // modify rewrites only modified handles.
    const bool write =
        handle != nullptr && (stored == nullptr ? !handle->Buffer->Data.empty() : handle->Buffer->Modified);
    if (!write) {
      if (stored != nullptr) {
        // All 9 bytes come from the stored record: an unchanged value keeps its chain, and no
        // handle number reaches the file.
        std::memcpy(slot, stored + field.Offset, 9);
      } else if (handle == nullptr) {
        // A chain the caller wrote for this record (a table copy writes its
        // chains before the append) stays as given; any other was adopted.
      } else {
        // An empty value of a new record: no chain, the handle is written.
        slot[0] = 1;
        StoreBlobReference(slot + 1, {0, FieldStamp(field, image)});
        pending_.push_back({handle->Id, {0, FieldStamp(field, image)}, static_cast<uint32_t>(recordNumber)});
      }
      continue;
    }
    TBlobBuffer& buffer = *handle->Buffer;
    // Each written value gets a new stamp, even if it becomes empty, so that older references no
    // longer match.
    const uint32_t stamp = table.IncBlobStamp();
    TBlobReference written_{0, stamp};
    if (buffer.Data.empty()) {
      // An emptied value keeps no chain: the old blocks are freed and the reference stays at block
      // 0 with the new stamp.
      FreeChain(file, old.FirstBlock, stamp);
    } else if (buffer.Field.Compression != 0) {
      // The handle keeps its content: a copy is compressed and written.
      TBlobBuffer packed(&host_.EngineCore());
      packed.Field = buffer.Field;
      packed.Data = buffer.Data;
      packed.Compress();
      written_ = WriteBlobValue(file, nullptr, old, stamp, packed.Data.data(), static_cast<uint32_t>(packed.Data.size()));
    } else {
      written_ = WriteBlobValue(file, nullptr, old, stamp, buffer.Data.data(), static_cast<uint32_t>(buffer.Data.size()));
    }
    written = true;
    pending_.push_back({handle->Id, written_, static_cast<uint32_t>(recordNumber)});
    slot[0] = 1;
    StoreBlobReference(slot + 1, written_);
  }
  return written;
}

// Until this runs the handles keep their old references and stay modified, so a write that does
// not get this far can be repeated from the same content.
void TBlobHandles::CommitPending() {
  for (const TPendingWrite& write : pending_) {
    THandle* handle = FindHandle(-write.Id);
    // The handle may have been freed since the write; its record already holds the new reference.
    if (handle == nullptr) continue;
    handle->Buffer->FirstBlock = write.Reference.FirstBlock;
    handle->Buffer->Stamp = write.Reference.Stamp;
    handle->Buffer->Modified = false;
    handle->Buffer->RecordNumber = write.RecordNumber;
  }
  pending_.clear();
  // Handles the engine opened for itself, such as those of EmptyClearedValues and
  // AdoptStoredValues, have done their work once the values are written.
  FreeAll(false);
}

// A slot cleared to zero has no handle, and WriteRecordBlobs would copy the stored reference back
// over it. An empty, modified handle makes it free the old chain instead.
void TBlobHandles::EmptyClearedValues(uint8_t* image, const uint8_t* stored) {
  TDataTable& table = *host_.Table();
  if (table.GetBlobFieldCount() == 0) return;
  for (const TFieldDefinition& field : table.DataFile().Fields()) {
    if (field.DataType != dtBlob || field.Calculated) continue;
    uint8_t* slot = image + field.Offset;
    if (slot[0] != 0 || FieldValue(field, image) != 0) continue;
    // A stored value that is empty as well needs no handle, as there is no chain to free.
    if (stored[field.Offset] == 0 || FieldValue(field, stored) <= 0) continue;
    if (OpenCount() >= kMaxOpenBlobs) Raise(KORVEX_OPENBLOBLIMIT);
    THandle handle;
    handle.Id = NewId();
    handle.Buffer = std::make_unique<TBlobBuffer>(&host_.EngineCore());
    TBlobBuffer& buffer = *handle.Buffer;
    buffer.Field = field;
    const TBlobReference reference = LoadBlobReference(stored + field.Offset + 1);
    buffer.FirstBlock = reference.FirstBlock;
    buffer.Stamp = reference.Stamp;
    buffer.RecordNumber = static_cast<uint32_t>(std::max(TRecordCodec::GetRecordNumberSlot(stored), 0));
    buffer.OpenMode = kBlobReadWrite;
    buffer.Internal = true;
    buffer.AddReference();
    // The old text is read from the file because the new buffer is empty; ModifiedContent hands
    // out both.
    if (host_.IsTextIndexedField(field.FieldNumber)) buffer.Original = ReadStoredValue(field, stored);
    buffer.Modified = true;
    handles_.push_back(std::move(handle));
    StoreHandle(field, image, handles_.back());
  }
}

// Replaces chain references in the image by handles holding the content, so that the write makes a
// new chain and two records do not share one. The returned ids let the caller undo this with
// DropHandles.
std::vector<int32_t> TBlobHandles::AdoptStoredValues(uint8_t* image) {
  std::vector<int32_t> adopted;
  TDataTable& table = *host_.Table();
  if (table.GetBlobFieldCount() == 0) return adopted;
  try {
    for (const TFieldDefinition& field : table.DataFile().Fields()) {
      if (field.DataType != dtBlob || field.Calculated) continue;
      uint8_t* slot = image + field.Offset;
      const int32_t value = FieldValue(field, image);
      if (value < 0) {
        if (FindHandle(value) == nullptr) Raise(KORVEX_INVALIDBLOBHANDLE);
        continue;
      }
      if (value == 0) continue;
      // A cleared flag makes the value empty whatever block number is left; that number is zeroed
      // so it cannot be taken for a chain.
      if (slot[0] == 0) {
        StoreI32(slot + 1, 0);
        continue;
      }
      if (OpenCount() >= kMaxOpenBlobs) Raise(KORVEX_OPENBLOBLIMIT);
      THandle handle;
      handle.Id = NewId();
      handle.Buffer = std::make_unique<TBlobBuffer>(&host_.EngineCore());
      TBlobBuffer& buffer = *handle.Buffer;
      buffer.Field = field;
      // The writer holds the table's write lock: the chain cannot change
      // while it is read; another stamp means the caller's copy is stale.
      if (!ReadBlobValue(table.BlobFile(), nullptr, LoadBlobReference(slot + 1), buffer.Data))
        Raise(KORVEX_KEYORRECDELETED);
      buffer.Decompress();
      buffer.OpenMode = kBlobReadWrite;
      buffer.Internal = true;
      buffer.AddReference();
      // Content taken over this way is in no chain of the new record yet, so it has to count as
      // changed.
      buffer.Modified = true;
      handles_.push_back(std::move(handle));
      adopted.push_back(handles_.back().Id);
      StoreHandle(field, image, handles_.back());
    }
  } catch (...) {
    // An error at a later field must not leave the handles of earlier fields open.
    DropHandles(adopted);
    throw;
  }
  return adopted;
}

// Ids that are no longer open are skipped, and reference counts are not looked at.
void TBlobHandles::DropHandles(const std::vector<int32_t>& ids) noexcept {
  for (const int32_t id : ids) {
    if (const THandle* handle = FindHandle(-id)) RemoveHandle(*handle);
  }
}

bool TBlobHandles::FreeRecordBlobs(uint8_t* stored) {
  TDataTable& table = *host_.Table();
  if (table.GetBlobFieldCount() == 0) return false;
  bool freed = false;
  for (const TFieldDefinition& field : table.DataFile().Fields()) {
    if (field.DataType != dtBlob || field.Calculated) continue;
    TBlobReference reference = LoadBlobReference(stored + field.Offset + 1);
    if (reference.FirstBlock == 0) continue;
    // The freed blocks and the record take a new stamp: a reader of the old
    // reference sees the change, and recovering the deleted record finds
    // its chain by that stamp while nobody has taken the blocks. A deleted
    // record names no block.
    reference.Stamp = table.IncBlobStamp();
    FreeChain(table.BlobFile(), reference.FirstBlock, reference.Stamp);
    // The caller's image is changed in place: block 0 with the new stamp, while the flag byte
    // stays as it was.
    StoreBlobReference(stored + field.Offset + 1, {0, reference.Stamp});
    freed = true;
  }
  return freed;
}

// Reads the stored chain without opening a handle. Unlike ReadValue it does not reread the record:
// a chain that does not match the reference raises at once.
std::vector<uint8_t> TBlobHandles::ReadStoredValue(const TFieldDefinition& field, const uint8_t* record) {
  TBlobBuffer buffer(&host_.EngineCore());
  buffer.Field = field;
  const TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
  // A first block that is negative as int32_t is a handle number, not a chain, and gives an empty
  // result like a missing value.
  if (record[field.Offset] == 0 || reference.FirstBlock == 0 || static_cast<int32_t>(reference.FirstBlock) < 0) return {};
  if (!ReadBlobValue(host_.Table()->BlobFile(), nullptr, reference, buffer.Data)) Raise(KORVEX_MEMOCORRUPT);
  buffer.Decompress();
  return std::move(buffer.Data);
}

// The two pointers are set only when the result is true. They point into the handle's buffer and
// are valid no longer than the handle stays open.
bool TBlobHandles::ModifiedContent(const TFieldDefinition& field, const uint8_t* image,
                                   const std::vector<uint8_t>*& original, const std::vector<uint8_t>*& content) const {
  const THandle* handle = FindHandle(FieldValue(field, image));
  if (handle == nullptr || !handle->Buffer->Modified || handle->Buffer->OpenMode == kBlobTriggerView) return false;
  original = &handle->Buffer->Original;
  content = &handle->Buffer->Data;
  return true;
}

}  // namespace korvex
