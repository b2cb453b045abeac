// A cursor of the tests' own behind an engine data set: rows in a list,
// Id (INTEGER, the key and the bookmark), Nombre (VARCHAR(20), default
// "nuevo"), Importe (FLOAT) and Notas (MEMO, through handles kept here).
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/korvex_dataset.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"

namespace korvex::components::testing_fake {

using namespace platform::dataset;

// What the test reads after the data set freed its cursor.
struct Registro {
  // Id of the row locked for editing, 0 for none; rows in a test that checks locks therefore need
  // another Id than 0.
  int32_t lockedId = 0;
  int cancels = 0;
  int setToRecNo = 0;
  // The largest count asked for so far, by a block read or by setting the records per read; it
  // does not fall back afterwards.
  int readsPerRequest = 0;
};

// Rows Id (INTEGER), Nombre (VARCHAR(20), default "nuevo"), Importe (FLOAT)
// in a list; the bookmark is the Id; the index key is Id.
class CursorFalso : public TDataSetCursor {
 public:
  // Lays the fields out one after another behind the system bytes, each as one presence byte and
  // then its value. With a four-byte Id, Nombre starts at kRecordSystemSize + 5. The caller's
  // Registro is kept by reference and has to outlive the cursor.
  CursorFalso(Registro& registro, std::vector<std::pair<int32_t, std::string>> filas) : registro_(registro) {
    int offset = kRecordSystemSize;
    auto add = [&](int number, const char* name, uint8_t type, uint16_t size) {
      TCursorField field;
      field.Definition.FieldNumber = number;
      field.Definition.Name = name;
      field.Definition.DataType = type;
      field.Definition.Size = size;
      // Needs the type and size set above, and has to run before the offset moves on by the
      // physical size.
      SetFieldPhysicalSize(field.Definition);
      field.Definition.Offset = static_cast<uint16_t>(offset);
      field.QualifiedName = std::string("Falsa.") + name;
      offset += field.Definition.PhysicalSize + 1;
      fields_.push_back(field);
    };
    add(1, "Id", dtInteger, 0);
    add(2, "Nombre", dtString, 20);
    add(3, "Importe", dtFloat, 0);
    add(4, "Notas", dtBlob, 0);
    fields_[3].Definition.SubType = stMemo;
    fields_[1].Definition.Description = "Nombre del cliente";
    // Final only now that all the fields are placed; the rows below are allocated with it.
    size_ = offset;
    for (const auto& [id, nombre] : filas) {
      // Starts as zeros, so Importe and Notas, which are not set here, read as null.
      std::vector<uint8_t> record(static_cast<size_t>(size_));
      const int32_t value = id;
      SetFieldData(1, record.data(), &value);
      SetFieldData(2, record.data(), nombre.c_str());
      rows_.push_back(record);
    }
  }

  std::deque<uint16_t> forcedCodes;  // answered by the next reads instead of moving
  // Field numbers of the index key, counted from 1. A test may change them before the data set
  // opens.
  std::vector<uint16_t> keys{1};

  int32_t RecordSize() const override { return size_; }
  int32_t BookmarkSize() const override { return 4; }
  bool ReadOnly() const override { return false; }
  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  // Field numbers start at 1 and the list at 0; at() throws for a number outside the list.
  const TCursorField& Field(int n) const override { return fields_.at(static_cast<size_t>(n - 1)); }
  bool HasComputed() const override { return false; }
  bool Filtered() const override { return false; }
  std::vector<uint16_t> IndexKeyFields() const override { return keys; }
  void ClearRecord(uint8_t* record) const override { std::memset(record, 0, static_cast<size_t>(size_)); }
  void InitRecord(uint8_t* record) const override {
    ClearRecord(record);
    // SetFieldData is not const in the interface, but this call writes only to the record passed
    // in, so the cast changes nothing in the cursor.
    const_cast<CursorFalso*>(this)->SetFieldData(2, record, "nuevo");
  }
  void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const override {
    const TFieldDefinition& def = Field(field).Definition;
    // A zero presence byte means null. The caller may pass no destination to ask only this.
    isNull = record[def.Offset] == 0;
    if (value) std::memcpy(value, record + def.Offset + 1, def.PhysicalSize);
  }
  void SetFieldData(int field, uint8_t* record, const void* value) override {
    const TFieldDefinition& def = Field(field).Definition;
    // Clearing first makes a null value all zeros, and a short text leaves no rest of a longer one
    // behind.
    std::memset(record + def.Offset, 0, def.PhysicalSize + 1u);
    if (!value) return;
    record[def.Offset] = 1;
    if (def.DataType == dtString) {
      // One byte less than the field holds, so the zero from the clearing above stays as the end
      // of the text.
      std::strncpy(reinterpret_cast<char*>(record + def.Offset + 1), static_cast<const char*>(value),
                   def.PhysicalSize - 1u);
    } else {
      std::memcpy(record + def.Offset + 1, value, def.PhysicalSize);
    }
  }

  uint16_t Read(uint8_t* record) {
    if (!forcedCodes.empty()) {
      const uint16_t code = forcedCodes.front();
      // Removed before it is raised or returned, so each forced code affects one read only.
      forcedCodes.pop_front();
      if (code == 9999) RaiseError(KORVEX_RECLOCKFAILED, "falso");
      return code;
    }
    // Position -1 is before the first row and the row count is past the last. An empty list
    // answers the code for whichever side the cursor is on.
    if (pos_ < 0) return KORVEX_BOF;
    if (pos_ >= static_cast<int>(rows_.size())) return KORVEX_EOF;
    std::memcpy(record, rows_[static_cast<size_t>(pos_)].data(), static_cast<size_t>(size_));
    return 0;
  }
  uint16_t GetCurRecord(uint8_t* record, bool lock) override {
    const uint16_t code = Read(record);
    // The lock is noted only if the row was really read.
    if (code == 0 && lock) registro_.lockedId = IdAt(pos_);
    return code;
  }
  uint16_t GetNextRecord(uint8_t* record) override {
    // Stops one past the last row however often it is called, so a single step back reads the last
    // row again.
    pos_ = std::min(pos_ + 1, static_cast<int>(rows_.size()));
    return Read(record);
  }
  uint16_t GetPriorRecord(uint8_t* record) override {
    pos_ = std::max(pos_ - 1, -1);
    return Read(record);
  }
  uint16_t CloneCurRecord(uint8_t* record) override {
    const uint16_t code = Read(record);
    // The copy keeps all but the key. A memo is shared by its chain number, which works because no
    // stored chain is overwritten.
    if (code == 0) SetFieldData(1, record, nullptr);
    return code;
  }
  int32_t RecordNumber() const override { return pos_ + 1; }
  int32_t RecordCount() const override { return static_cast<int32_t>(rows_.size()); }
  uint32_t TotalRecordCount() const override { return static_cast<uint32_t>(rows_.size()); }
  void SetToBegin() override { pos_ = -1; }
  void SetToEnd() override { pos_ = static_cast<int>(rows_.size()); }
  bool SetToRecNo(int32_t n) override {
    ++registro_.setToRecNo;
    // Keeps the position between the two ends. With three rows, asking for record 9 stops at 3,
    // one past the last row, and returns false because 8 was wanted.
    pos_ = std::clamp(n - 1, -1, static_cast<int>(rows_.size()));
    return pos_ == n - 1;
  }
  // Off the rows IdAt gives 0, so the bookmark stored there is 0.
  void GetBookmark(uint8_t* bookmark) const override { StoreU32(bookmark, static_cast<uint32_t>(IdAt(pos_))); }
  bool SetToBookmark(const uint8_t* bookmark) override {
    const int at = IndexOf(static_cast<int32_t>(LoadU32(bookmark)));
    // An unknown bookmark leaves the position as it was.
    if (at >= 0) pos_ = at;
    return at >= 0;
  }
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const override {
    // The difference of the row positions, so the sign follows the list and not the Ids. An Id not
    // found counts as -1 and sorts before the first row.
    return IndexOf(static_cast<int32_t>(LoadU32(a))) - IndexOf(static_cast<int32_t>(LoadU32(b)));
  }
  void AppendRecord(uint8_t* record) override {
    // Has to come before the copy: the row must store a chain number, not the number of a handle
    // that is about to go.
    WriteBack(record);
    rows_.emplace_back(record, record + size_);
    pos_ = static_cast<int>(rows_.size()) - 1;
  }
  void ModifyRecord(const uint8_t* record) override {
    // The caller's record is const, so an open memo is exchanged for its chain in a copy, and that
    // copy becomes the row.
    std::vector<uint8_t> copy(record, record + size_);
    WriteBack(copy.data());
    // Replaces the row under the cursor, whatever Id the record carries; the caller must have the
    // cursor on the edited row.
    rows_.at(static_cast<size_t>(pos_)) = copy;
    registro_.lockedId = 0;
  }
  void CancelRecord() override {
    ++registro_.cancels;
    registro_.lockedId = 0;
  }
  void DeleteRecord(const uint8_t*) override {
    rows_.erase(rows_.begin() + pos_);
    // The next row has moved into this position. After deleting the last row the cursor falls back
    // by one, and to -1 when none is left.
    pos_ = std::min(pos_, static_cast<int>(rows_.size()) - 1);
  }
  void Refresh() override {}
  [[noreturn]] void RaiseError(uint16_t code, const std::string&) const override { RaiseEngineError(code); }
  int32_t ReadRecordBlock(int32_t first, int32_t count, uint8_t* records) override {
    registro_.readsPerRequest = std::max(registro_.readsPerRequest, count);
    // The reading is left to the base class; only the size of the request is noted.
    return TDataSetCursor::ReadRecordBlock(first, count, records);
  }
  int32_t RecordsPerRemoteRead() const override { return perRead_; }
  void SetRecordsPerRemoteRead(int32_t count) override {
    perRead_ = count;
    registro_.readsPerRequest = std::max(registro_.readsPerRequest, count);
  }
  bool Exclusive() const override { return false; }
  bool InTransaction() const override { return false; }
  void FlushBuffers(bool) override {}
  void FlushOSBuffers() override {}
  // A stored value: the memo of row `index` (an index into rows_).
  void SetStoredMemo(int index, const std::string& text) {
    chains_[nextChain_] = TBytes(text.begin(), text.end());
    // An empty text still gets a chain, but the field is marked null.
    SetBlobValue(rows_.at(static_cast<size_t>(index)).data(), nextChain_++, !text.empty());
  }
  std::string StoredMemo(int index) const {
    const int32_t chain = BlobValue(rows_.at(static_cast<size_t>(index)).data());
    const auto found = chains_.find(chain);
    // Chain numbers start at 1, so a row without a memo, holding 0, finds nothing and gives an
    // empty text.
    return found == chains_.end() ? std::string() : std::string(found->second.begin(), found->second.end());
  }
  int OpenHandles() const { return static_cast<int>(handles_.size()); }

  // The number in Notas tells its state: 0 is no value, a positive one a stored chain, a negative
  // one an open handle. The first opening copies the chain into a new handle and puts the negated
  // handle number in the record. So chain 3 becomes -1 with the first handle, and opening that
  // record again only raises the count.
  int32_t OpenBlob(int, uint8_t* record, bool) override {
    const int32_t value = BlobValue(record);
    if (value < 0) {
      ++handles_.at(-value).refs;
      return static_cast<int32_t>(handles_.at(-value).bytes.size());
    }
    Handle handle;
    handle.chain = value;
    if (value > 0) handle.bytes = chains_.at(value);
    handle.refs = 1;
    handles_[nextHandle_] = handle;
    SetBlobValue(record, -nextHandle_++, true);
    return static_cast<int32_t>(handle.bytes.size());
  }
  // Each opening needs its own release, and the last one closes the handle. A record without an
  // open handle is ignored.
  void FreeBlob(int, uint8_t* record) override {
    const int32_t value = BlobValue(record);
    if (value >= 0) return;
    Handle& handle = handles_.at(-value);
    if (--handle.refs > 0) return;
    Close(record, handle);
  }
  int32_t GetBlob(int, const uint8_t* record, int32_t offset, void* destination, int32_t length) override {
    Handle& handle = Open(record);
    if (offset >= static_cast<int32_t>(handle.bytes.size())) return 0;
    // Cut to what is left: with 10 bytes, offset 8 and length 5, two bytes are copied.
    const int32_t count = std::min<int32_t>(length, static_cast<int32_t>(handle.bytes.size()) - offset);
    std::memcpy(destination, handle.bytes.data() + offset, static_cast<size_t>(count));
    return count;
  }
  void PutBlob(int, uint8_t* record, int32_t offset, const void* source, int32_t length) override {
    Handle& handle = Open(record);
    // Writing past the end makes the value longer, and a gap is filled with zeros: 3 bytes, then 2
    // written at offset 5, give 7.
    if (handle.bytes.size() < static_cast<size_t>(offset + length)) handle.bytes.resize(static_cast<size_t>(offset + length));
    if (length > 0) std::memcpy(handle.bytes.data() + offset, source, static_cast<size_t>(length));
    handle.modified = true;
  }
  void TruncateBlob(int, uint8_t* record, int32_t length) override {
    Handle& handle = Open(record);
    handle.bytes.resize(static_cast<size_t>(length));
    handle.modified = true;
  }
  int32_t GetBlobSize(int, const uint8_t* record) override { return static_cast<int32_t>(Open(record).bytes.size()); }
  void FreeUnmodifiedBlobs(uint8_t* record) override {
    const int32_t value = BlobValue(record);
    // An untouched value goes back to its stored chain whatever the count of openings; a changed
    // one stays open for the write that takes it.
    if (value < 0 && !handles_.at(-value).modified) Close(record, handles_.at(-value));
  }

 private:
  // A private copy of one memo while it is open. Stored chains see nothing of a change until the
  // handle is closed.
  struct Handle {
    TBytes bytes;
    int32_t chain = 0;
    int refs = 0;
    bool modified = false;
  };
  const TFieldDefinition& Notas() const { return fields_[3].Definition; }
  int32_t BlobValue(const uint8_t* record) const {
    return static_cast<int32_t>(LoadU32(record + Notas().Offset + 1));
  }
  void SetBlobValue(uint8_t* record, int32_t value, bool present) {
    record[Notas().Offset] = present ? 1 : 0;
    StoreU32(record + Notas().Offset + 1, static_cast<uint32_t>(value));
  }
  Handle& Open(const uint8_t* record) {
    const int32_t value = BlobValue(record);
    // Reading and writing need an earlier OpenBlob on this record; a stored or empty value raises.
    if (value >= 0 || !handles_.count(-value)) RaiseError(KORVEX_INVALIDBLOBHANDLE, {});
    return handles_.at(-value);
  }
  // The handle goes; a changed value becomes a new stored chain.
  void Close(uint8_t* record, Handle& handle) {
    // Read before the record gets its chain number, which overwrites the handle number.
    const int32_t id = -BlobValue(record);
    if (handle.modified) {
      chains_[nextChain_] = handle.bytes;
      SetBlobValue(record, nextChain_++, !handle.bytes.empty());
    } else {
      SetBlobValue(record, handle.chain, handle.chain != 0);
    }
    // Comes last, since the handle passed in refers to the entry removed here.
    handles_.erase(id);
  }
  // A write takes every open handle's value into the stored record.
  void WriteBack(uint8_t* record) {
    if (BlobValue(record) < 0) {
      Handle& handle = handles_.at(-BlobValue(record));
      // Closes the handle however many openings are pending. Marking it changed forces a new
      // chain, so even an untouched memo gets a number of its own.
      handle.modified = true;
      Close(record, handle);
    }
  }
  int32_t IdAt(int at) const {
    if (at < 0 || at >= static_cast<int>(rows_.size())) return 0;
    return static_cast<int32_t>(LoadU32(rows_[static_cast<size_t>(at)].data() + fields_[0].Definition.Offset + 1));
  }
  int IndexOf(int32_t id) const {
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      // The first match wins, so rows with equal Ids cannot be told apart by bookmark.
      if (IdAt(i) == id) return i;
    }
    return -1;
  }

  Registro& registro_;
  std::vector<TCursorField> fields_;
  int32_t size_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
  // Keyed by the positive handle number; records carry it negated.
  std::map<int32_t, Handle> handles_;
  std::map<int32_t, TBytes> chains_;
  int32_t nextHandle_ = 1;
  int32_t nextChain_ = 1;
  // Before the first row, so the first GetNextRecord reads row 0.
  int pos_ = -1;
  int32_t perRead_ = 1;
};

// An engine data set over the next CursorFalso the test hands it.
class DatosFalsos : public TKORVEXDataSet {
 public:
  // Given up at each opening; a test fills it again before the next one.
  std::unique_ptr<CursorFalso> siguiente;
  // Not owned: it points into the data set's cursor and is of no use once that is freed.
  CursorFalso* cursor = nullptr;
  using TKORVEXDataSet::KeyBuffer;
  using TKORVEXDataSet::SetKeyBuffer;

 protected:
  std::unique_ptr<TDataSetCursor> CreateCursor() override {
    // Taken before the move, which leaves siguiente null.
    cursor = siguiente.get();
    return std::move(siguiente);
  }
};

}  // namespace korvex::components::testing_fake
