// Bulk appends to a query's answer table.
//
// Row by row, an append adds each record's key to every index through the
// B-tree and notes the write in the process's live-record sets. An answer
// is exclusive to its statement and starts empty, so its rows can go
// to the end of the data file as they come, their keys collected, and each
// index built once, bottom-up from the sorted keys, when the rows are
// complete. The table is then as row-by-row appends would leave it: the same
// records under the same numbers, the same keys in the same order, the same
// counts (only the B-tree's pages are packed differently).
//
// A table the bulk path does not fit (not an exclusive answer,
// BLOB fields, a text index, a filter, a key already in an index or a
// deleted record, triggers, unique checks or repositioning asked for) gets
// every row through AppendRecord. Past kMaxKeyBytes (or the given limit)
// of collected keys the indexes are loaded and the remaining rows go row by
// row too.
//
// A statement whose caller only walks its answer forward may have the rows
// held instead (HoldRows): each record is made as it would be stored (its
// RecordID, counters and hash taken), kept in memory, and Finish hands the
// rows to the cursor as its pending answer (TPendingAnswer), in the
// primary index's order. The cursor stores them, through this same bulk
// path, as soon as anything but that walk needs its table (see
// TDataCursor::HasPendingAnswer). Past kMaxHeldBytes (or the given limit) of records the rows
// held so far are stored and the rest go on in bulk.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/cursor/live_records.h"
#include "engine/cursor/record_bytes.h"
#include "engine/cursor/record_writer.h"
#include "engine/remote/table_wire.h"
#include "platform/os/large_blocks.h"

namespace korvex {

class TCursorLocks;
class TCursorNavigator;
class TDataFile;
class TDataTable;
class TIndexPageStore;
class TKeyDescriptor;
class TRecordCodec;
struct TCursorModes;
struct TPendingAnswer;

// What a bulk append reads and drives of its cursor: the table, the field
// list, the position, the locks and the writer's indexes; the counters an
// append stamps; and the rows it hands over to be held.
class TAnswerHost {
 public:
  virtual ~TAnswerHost() = default;
  // The open table, nullptr while closed.
  virtual TDataTable* Table() const = 0;
  virtual const TCursorModes& Modes() const = 0;
  virtual bool IsRemote() const = 0;
  virtual const TRecordCodec& Codec() const = 0;
  virtual TCursorNavigator& Navigator() = 0;
  virtual TCursorLocks& Locks() = 0;
  virtual TRecordWriter& Writer() = 0;
  virtual uint8_t GetIndexCount() const = 0;
  virtual bool HasTextIndex() const = 0;
  // The table's own field at position n.
  virtual const TFieldDefinition& GetPhysicalFieldDef(int n) const = 0;
  virtual void AssignAutoIncValues(uint8_t* record, bool afterWrite) const = 0;
  virtual void AssignRecordID(uint8_t* record, bool afterWrite) const = 0;
  // One record the ordinary way (the cursor's AppendRecord).
  virtual void AppendRecord(uint8_t* record, const TAppendOptions& options) = 0;
  virtual void HoldPendingAnswer(std::unique_ptr<TPendingAnswer> rows) = 0;
};

// An order of rows by their place in append order. Its block, like the
// other large work vectors of a bulk append, is mapped past 1 MiB and goes
// back to the system when dropped, not kept by the heap.
using TRowOrder = platform::os::TLargeVector<uint32_t>;

// How a compact row keeps its record's fields (the bytes from
// kRecordSystemSize on): runs of the record copied as they are, a long
// field (kLongField bytes or more) after each run but the last kept up to
// its last nonzero byte, after a length of one byte (two past 255). Any
// bytes come back exact: the record's bytes past what a field keeps are
// zero. Without long fields a row is one run of a fixed size.
struct TRowPacking {
  static constexpr size_t kLongField = 16;
  struct TPiece {
    uint32_t From = 0;
    uint32_t Bytes = 0;
    uint32_t LongFrom = 0;
    uint32_t LongBytes = 0;  // 0: no long field after this run
  };
  std::vector<TPiece> Pieces;
  size_t MostBytes = 0;  // a row's bytes with every long field whole

  // The fields of `record` (fieldsEnd: where its last field ends).
  void Plan(const std::vector<std::pair<uint32_t, uint32_t>>& longFields, size_t fieldsEnd);
  bool Varies() const { return Pieces.size() > 1; }
  // Keeps the record's fields at `to` (room for MostBytes); the bytes kept.
  size_t Pack(const uint8_t* record, uint8_t* to) const;
  // The fields kept at `held` back into `record` (a long field's bytes
  // past what it kept zeroed).
  void Expand(const uint8_t* held, uint8_t* record) const;
};

// An answer's rows held in memory: the records as they would be stored, in
// append order (the first to get record number FirstRecord), the primary
// index's order over them, and where a forward walk over them stands.
//
// What the walk shows (Position, Counters) is what the stored answer shows
// at the same place, with the primary index active: a server sends it
// before anything needs the rows stored.
class TPendingAnswer {
 public:
  enum class TWalk : uint8_t {
    AsWritten,  // as the bulk append leaves the cursor (never walked)
    Begin,      // SetToBegin: before the first row
    OnRow,      // on the Row-th row of the order
    End,        // past the last row
  };
  TRecordBytes Records;
  size_t RecordSize = 0;
  // The bytes a row takes in Records: RecordSize, or fewer where each row
  // keeps only its fields (Compact): its record is then zero but for the
  // RecordID (FirstId + its place in append order) and the fields Packing
  // keeps. Rows whose long fields are cut short take up to HeldSize bytes
  // each and Starts tells where each begins (four bytes a row, in append
  // order); else Starts is empty and every row takes HeldSize bytes.
  size_t HeldSize = 0;
  bool Compact = false;
  TRowPacking Packing;
  TRecordBytes Starts;
  uint32_t FirstId = 0;
  uint32_t Count = 0;
  uint32_t FirstRecord = 0;
  TRowOrder Order;  // empty: the append order is the index's
  // The primary index's keys, in append order; empty when the order did
  // not need them (the key is the RecordID given in append order).
  TRecordBytes Keys;
  TAppendOptions Options;
  TWalk Walk = TWalk::AsWritten;
  uint32_t Row = 0;
  // The table's counters as the stored rows leave them, fixed when the
  // rows are held; storing checks that they still hold.
  TRemoteCounters Counters;

  // The k-th record in the primary index's order, into `to` (RecordSize
  // bytes).
  void CopyRecord(uint32_t k, uint8_t* to) const { CopyAppended(Appended(k), to); }
  // The i-th record in append order.
  void CopyAppended(uint32_t i, uint8_t* to) const;
  // A compact row's record (RecordID `id`), into `to`.
  static void ExpandCompact(const uint8_t* held, const TRowPacking& packing, size_t recordSize, uint32_t id,
                            uint8_t* to);
  // Where the k-th row of the index's order lies in Records.
  const uint8_t* Held(uint32_t k) const { return HeldAppended(Appended(k)); }
  const uint8_t* HeldAppended(uint32_t i) const {
    if (Starts.empty()) return Records.data() + static_cast<size_t>(i) * HeldSize;
    uint32_t start;
    std::memcpy(&start, Starts.data() + static_cast<size_t>(i) * 4, 4);
    return Records.data() + start;
  }
  // The primary index's key layout (the cursor's writer's: nothing changes
  // it while the rows are held).
  const TKeyDescriptor* KeyLayout = nullptr;
  int32_t KeyLength() const;

  // The stored answer's position items where the walk stands: after
  // SetToBegin on the first row with BOF set, on a row, past the end on
  // the last row with EOF set; the bookmark (KeyLength bytes) is the row's
  // primary key. False before a walk began: only the stored answer knows
  // where it stands then.
  struct TPosition {
    int32_t RecordNumber = 0;
    int32_t PhysicalRecordNumber = 0;
    bool Bof = false;
    bool Eof = false;
  };
  bool Position(TPosition& at, uint8_t* bookmark) const;

 private:
  uint32_t Appended(uint32_t k) const { return Order.empty() ? k : Order[k]; }
};

class TAnswerBulkAppend {
 public:
  static constexpr size_t kMaxKeyBytes = size_t{32} << 20;
  static constexpr size_t kMaxHeldBytes = size_t{32} << 20;
  // The most room an estimate of the rows to come takes at once.
  static constexpr size_t kReservedRowBytes = size_t{64} << 10;

  TAnswerBulkAppend(TAnswerHost& cursor, const TAppendOptions& options, size_t maxKeyBytes = kMaxKeyBytes,
                    size_t maxHeldBytes = kMaxHeldBytes);
  // Loads what Finish did not (quietly: the statement fails anyway).
  ~TAnswerBulkAppend();
  TAnswerBulkAppend(const TAnswerBulkAppend&) = delete;
  TAnswerBulkAppend& operator=(const TAnswerBulkAppend&) = delete;

  // Whether rows appended to the cursor's table with these options can go
  // in bulk.
  static bool Fits(TAnswerHost& cursor, const TAppendOptions& options);

  // The cursor's AppendRecord: the record number slot of `record` receives
  // the new record's number (not when `record` is NextRecordBuffer()).
  void Append(uint8_t* record);
  // Where the next row may be built in place while the rows are held, else
  // nullptr. Append of that pointer takes the row without copying it; the
  // pointer holds until the next Append.
  uint8_t* NextRecordBuffer() {
    if (!holding_) return nullptr;
    if (compact_) return image_.data();  // kept in part by Append
    const size_t at = static_cast<size_t>(heldCount_) * image_.size();
    if (at + image_.size() > held_.capacity()) GrowHeld();
    return held_.data() + at;
  }
  // The producer's estimate of the rows to come: held rows take room for
  // that many at once (up to kReservedRowBytes) instead of growing by copies.
  void ReserveRows(size_t rows);
  // Held rows that fit compact may be written over the rows a walk has
  // read of its block, RowBytes a row or more (each row appended comes
  // from a row the walk read): no block of their own is filled. The loan
  // is taken before the first row only, and given back (the rows so far
  // copied into a block of their own) as soon as the next row would lie
  // past what the walk has read, the rows are expanded or stored, or they
  // are handed over while the walk still reads the block.
  void BorrowRows(std::shared_ptr<TLentRows> rows);
  // Takes every row of the lent block, as it lies, as a compact held row,
  // before any row is appended: the producer found each of them to be its
  // answer row's bytes. False, nothing taken, where the rows are not of
  // the held rows' size or would pass the limit or the RecordID counter's
  // end (they then come one by one).
  bool HoldLentRows();
  // Loads the collected keys into the indexes; later rows are appended
  // one by one.
  void Finish();
  bool InBulk() const { return bulk_; }
  // The rows are held, not stored, while the cursor's record layout is the
  // table's (no computed fields) and its primary index is active without a
  // range (a range kept from before limits what the walk sees).
  void HoldRows();
  bool Holding() const { return holding_; }
  // Called once when the rows held first take more than kManyHeldBytes:
  // the producer may make room for them (its sources' caches).
  static constexpr size_t kManyHeldBytes = size_t{2} << 20;
  void WhenManyHeld(std::function<void()> call) { manyHeld_ = std::move(call); }
  // Stores a pending answer's rows and stands where its walk stood.
  static void StorePending(TAnswerHost& cursor, const TPendingAnswer& rows);

 private:
  // A copy of the record made as the append stores it: stamps taken
  // (before the write), then the counters' after-write steps.
  void PrepareImage(uint8_t* image);
  void AfterWrite(uint8_t* image);
  // image_ written to the data file, its keys kept; its record number.
  int32_t WriteImage();
  void StoreRecord(uint8_t* record);
  void HoldRecord(uint8_t* record);
  // After a row is held: writes the rows past the limit, else calls
  // manyHeld_ once.
  void AfterHeld();
  // Writes the rows held so far; the append goes on storing.
  void StoreHeld();
  // Doubles the room for held records.
  void GrowHeld();
  // The memory the held rows take: what each keeps (its fields alone when
  // compact) and the keys built for their order.
  size_t HeldBytes() const;
  // Where the i-th held row begins in held_ (past the rows kept: the end).
  size_t HeldOffset(size_t i) const;
  void HandOverHeld();
  // The held rows' primary keys, built as the rows come where their order
  // needs them, checked against the row before.
  void HoldKey(const uint8_t* image);

  MD5Digest Hash(const uint8_t* record) const;

  TAnswerHost& cursor_;
  const TRecordCodec& codec_;
  const TCursorModes& modes_;
  TAppendOptions options_;
  bool bulk_ = false;
  int lastSlot_ = 0;
  TLiveRecordsState before_;
  std::vector<uint8_t> image_;
  std::vector<const TKeyDescriptor*> layouts_;  // per index slot, the writer's
  // Per index slot: the keys in append order, KeyLength bytes each (one
  // per entry of numbers_; the bytes after them are room to grow). They
  // grow in place or by moving their pages: a copy would hold both.
  std::vector<TRecordBytes> keys_;
  platform::os::TLargeVector<int32_t> numbers_;  // the record of each key
  size_t keyBytes_ = 0;
  size_t maxKeyBytes_;
  size_t maxHeldBytes_;
  bool holding_ = false;
  std::function<void()> manyHeld_;
  TRecordBytes held_;  // heldCount_ rows, then room for more
  // While set, the held rows lie in the lent block instead of held_.
  std::shared_ptr<TLentRows> lent_;
  uint8_t* HeldData() { return lent_ ? lent_->Block.data() : held_.data(); }
  const uint8_t* HeldData() const { return lent_ ? lent_->Block.data() : held_.data(); }
  // The held rows go to a block of their own; the lent one is left alone.
  void ReturnLent();
  uint32_t heldCount_ = 0;
  // Held rows keep only their fields' bytes while the rest of each record
  // is zero but for RecordIDs that follow on from firstId_ (see
  // TPendingAnswer::Compact); heldSize_ is the bytes a held row takes.
  bool compact_ = false;
  size_t heldSize_ = 0;  // a row's bytes, the most when they vary
  TRowPacking packing_;
  // Rows whose bytes vary: the bytes they take, and where each begins.
  size_t heldUsed_ = 0;
  TRecordBytes heldStarts_;
  uint64_t paddingMask_ = 0;  // the padding's bytes in a record's last word
  uint32_t firstId_ = 0;
  bool FitsCompact(const uint8_t* image) const;
  // The compact rows held so far become whole records.
  void ExpandHeld();
  // The i-th held row as its record: where it lies, or made in `scratch`.
  const uint8_t* HeldImage(size_t i, uint8_t* scratch) const;
  uint32_t firstRecord_ = 0;
  TDataFile* data_ = nullptr;
  // Held rows take their RecordIDs from this copy of the data file's
  // counter; the counter gets it when the rows are handed over or stored.
  uint32_t heldIds_ = 0;
  void TakeHeldIds();
  // The leading bytes of the primary key that order the held rows: a
  // RecordID ending the key follows the append order while the IDs rise
  // (idsRise_), so only the bytes before it are compared (none: no key).
  size_t ordered_ = 0;
  bool idsRise_ = true;
  int32_t lastId_ = 0;
  bool inOrder_ = true;  // each key so far not below the one before
  TRecordBytes heldKeys_;
  size_t keysHeld_ = 0;  // the rows whose keys heldKeys_ holds (the first ones)
  // A unique primary key made only of whole numbers of four bytes
  // (integer, date and time fields, the RecordID) is built field by field
  // without the layout's general loop: where each comes from in the record
  // (-1 the RecordID). No fields: the layout's BuildKey. Its rows are
  // checked in order by their values; keys are built only once a row comes
  // out of order (the sort needs them), else when the rows are stored.
  struct TWholeNumberKey {
    static constexpr size_t kMostFields = 4;
    size_t Fields = 0;
    size_t Ordered = 0;  // the leading fields ordered_ covers
    std::array<int32_t, kMostFields> Offsets{};
    std::array<bool, kMostFields> Descending{};
    // A field of the record as its key segment compares: the marker, then
    // the value as unsigned with the sign bit flipped.
    uint64_t Value(const uint8_t* image, size_t i) const;
    void Build(const uint8_t* image, uint8_t* key) const;
  };
  TWholeNumberKey wholeNumberKey_;
  std::array<uint64_t, TWholeNumberKey::kMostFields> lastValues_{};
  // Keys of the held rows up to `rows` (those not built yet).
  void BuildHeldKeys(size_t rows);
  // Storing held rows: the primary index's keys and order come from them.
  const TPendingAnswer* primary_ = nullptr;
};

// Builds an empty index's B-tree from its keys: `keys` holds `count` keys
// of the layout's KeyLength, `numbers` their records; the pages come from
// the store as the tree takes them (the free chain first), filled in key
// order and linked along every level.
void LoadIndexKeys(TIndexPageStore& store, const TKeyDescriptor& layout, const uint8_t* keys,
                   const int32_t* numbers, size_t count);

}  // namespace korvex
