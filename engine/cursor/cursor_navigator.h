// TCursorNavigator: where a cursor stands in its table and how it moves.
//
// A cursor walks its table in one order at a time: natural order (index
// 255: record slots in physical order, over the visible set) or the order
// of one index (tree mode, or key-list mode when a filter keeps only a
// small share of the records). The position is a copy of the current leaf
// with a slot in it, the entry's ordinal (record number), the physical
// record number and the BOF/EOF flags: the cursor stays on the first (last)
// visible entry while a flag says it is logically before (after) it.
//
// An index can be walked reversed, from its last key to its first: the
// public moves, record numbers, BOF/EOF and bookmark order then read in
// that walk's order, while the position, the range and the key searches
// stay in the index's own order.
//
// The navigator owns the active index (its key layout and its two B-trees),
// the position, the range state, the visible set with its key list, and the
// current record buffer. Its cursor owns it and is the front the programs
// and the server call; the navigator works with the parts of the cursor it
// is handed when made (TNavigatorParts: the table, the record reader, the
// field list, the modes and the locks) and asks the cursor itself only for
// the names its errors carry (TNavigatorHost). It walks local tables only: a
// remote cursor's moves and position are its remote side's (remote_cursor.h),
// which keeps the active index and the flags here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/values/index_definition.h"
#include "engine/values/records_bitmap.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/cursor/live_records.h"
#include "engine/cursor/visible_set.h"

namespace korvex {

class TBufferCursor;
class TCursorLocks;
class TDataTable;
class TFieldErrors;
class TIndexFilePages;
class TOpenTable;
class TRecordCodec;
class TRecordReader;
struct TCursorModes;
template <class T>
class TPendingGate;

// The first and the last key of an index between which every record a
// filter passes has its key (inclusive, in the index's order, at least the
// index's key length each).
struct TKeySpan {
  std::vector<uint8_t> Low;
  std::vector<uint8_t> High;
};

// The one leaf entry a filter's set came from when that set is the records
// of one key of a unique index: the index slot, the entry's key (the index's
// key length) and record, the index's change stamp then, and the leaf copied
// with the entry's slot and ordinal (Leaf unset when it was not copied or
// was taken).
struct TFoundEntry {
  int Slot = -1;
  TKeyBuffer Key{};
  int32_t Record = 0;
  uint64_t Stamp = 0;
  TLeafCopy Leaf;
  int32_t LeafSlot = 0;
  int32_t Ordinal = 0;
};

// A filter as the visible set sees it: the records that pass it as a bitmap
// over physical record numbers, rebuilt whole or kept current one record at
// a time. The cursor does not own it.
class TVisibleFilter {
 public:
  virtual ~TVisibleFilter() = default;
  virtual bool IsActive() const = 0;
  virtual bool IsCallback() const { return false; }
  // The records that pass, sized to the physical record count.
  virtual TRecordsBitmap& Bitmap() = 0;
  // Rebuilds the bitmap over every record slot of its cursor's table.
  virtual void Rebuild() = 0;
  // Evaluates one record again and sets or clears its bit; true when it
  // passes.
  virtual bool EvaluateRecord(int32_t recordNumber, const uint8_t* record) = 0;
  // The span of the keys of index `slot` (laid out as `keys`) that its
  // condition can accept, whatever the records hold; nullptr when it does
  // not bound them. Good until the next Rebuild.
  virtual const TKeySpan* KeySpan(uint8_t slot, const TKeyDescriptor& keys) {
    (void)slot;
    (void)keys;
    return nullptr;
  }
  // The entry of index `slot` the last Rebuild found its one record by;
  // nullptr when the set was made otherwise. Good until the next Rebuild;
  // the leaf copy only while no index page changed since (its stamp).
  virtual TFoundEntry* FoundEntry(uint8_t slot) {
    (void)slot;
    return nullptr;
  }
  // Whether the filter decides a record by its key alone until its next
  // Rebuild (the same record bytes always pass or always fail).
  virtual bool DecidesByKey() const { return false; }
};

// A part of the navigator's state that a held record's acceptance is
// decided under (the index, the direction, the range, the filters, the live
// and visible sets). It is read as it is and changed only by assignment (a
// scalar: when the value differs) or through Edit(), and each change moves
// the state serial it was made with: no mutator can change it unnoticed.
template <class T>
class TStatePart {
 public:
  explicit TStatePart(uint64_t& serial) : serial_(serial), value_() {}
  TStatePart(uint64_t& serial, T value) : serial_(serial), value_(std::move(value)) {}
  TStatePart(const TStatePart&) = delete;
  TStatePart& operator=(const TStatePart&) = delete;
  TStatePart& operator=(T value) {
    if constexpr (std::is_scalar_v<T>) {
      if (value == value_) return *this;
    }
    ++serial_;
    value_ = std::move(value);
    return *this;
  }
  operator const T&() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }
  T& Edit() {
    ++serial_;
    return value_;
  }

 private:
  uint64_t& serial_;
  T value_;
};

// What the navigator asks its cursor itself: the names its errors carry.
class TNavigatorHost {
 public:
  virtual const std::string& GetDisplayTableName() const = 0;
  virtual std::string DatabaseDisplayName() const = 0;

 protected:
  ~TNavigatorHost() = default;
};

// The parts of its cursor a navigator works with, each reached through the
// cursor's gate (pending_gate.h) where it has one.
struct TNavigatorParts {
  TNavigatorHost& Host;
  const TFieldErrors& Errors;
  // The cursor's open table (open_table.h).
  const TOpenTable& Table;
  TRecordReader& Reader;
  // What the index file's cache asks on a miss (the walk's pages).
  TBufferCursor& Cache;
  // The field list: record size, locale, cleared records, computed fields.
  const TRecordCodec& Codec;
  const TCursorModes& Modes;
  TPendingGate<TCursorLocks>& Locks;
};

// Where another cursor of the same table stands, for SetToCursor: its
// physical record number and its current record, each read only when
// needed (under this cursor's read lock).
class TCursorPlace {
 public:
  virtual bool IsOpen() const = 0;
  virtual int32_t GetPhysicalRecordNumber() const = 0;
  virtual const uint8_t* GetCurrentRecordBuffer() const = 0;

 protected:
  ~TCursorPlace() = default;
};

class TCursorNavigator {
 public:
  // Active index numbers besides the index slots.
  static constexpr uint8_t kNaturalOrder = 255;
  static constexpr uint8_t kOpeningIndex = 128;

  explicit TCursorNavigator(const TNavigatorParts& parts);
  ~TCursorNavigator();
  TCursorNavigator(const TCursorNavigator&) = delete;
  TCursorNavigator& operator=(const TCursorNavigator&) = delete;

  // ---- Life with the cursor --------------------------------------------------
  // The position as a newly opened cursor has it: slot 1, record number 1,
  // range ordinals 1 and the record count, no range, no leaf, both flags
  // clear, FilterActive clear, no index trees.
  void Reset();
  // The cursor closes: position, key layouts and the current record buffer
  // forgotten, natural order selected. A cursor re-attached to an unchanged
  // table keeps the loaded key layouts and the buffer's memory.
  void Close(bool keepLoadedKeys = false);
  // While the table opens no index is active.
  void BeginOpening() { activeIndex_ = kOpeningIndex; }
  bool Opening() const { return activeIndex_ == kOpeningIndex; }
  // The key layouts loaded before are loaded again on their next use (the
  // index file was replaced).
  void ForgetLoadedKeys();
  // The current record buffer at the cursor's record size.
  void TakeRecordBuffer(int32_t recordSize);
  // Every live record's RecordID key into the (empty) primary index.
  void RebuildDefaultPrimaryIndex();
  // The range ordinals after the index file was rebuilt underneath.
  void ResetRangeEndOrdinal();

  // ---- Active index ------------------------------------------------------------
  uint8_t ActiveIndex() const { return activeIndex_; }
  bool IsNaturalOrder() const { return activeIndex_ == kNaturalOrder; }
  // Makes a slot (0 primary, 1-30 secondary, 31 text index, 255 natural
  // order) the active index without touching the position; natural order
  // sets FilterActive.
  void SelectIndex(uint8_t slot);
  // The active index's layout (empty in natural order).
  void LoadKeyDescriptor();
  const TKeyDescriptor& KeyDescriptor() const { return keys_; }
  // The active index's key of a record buffer (KeyLength bytes written).
  void BuildKey(const uint8_t* record, uint8_t* key) const { keys_->BuildKey(record, key); }
  // -1, 0 or 1 over the first `length` bytes of two keys of the active index.
  int CompareKeys(const uint8_t* a, const uint8_t* b, int32_t length) const {
    return keys_->CompareKeys(a, b, length);
  }
  // Whether the current record's key equals `key` over `length` bytes.
  bool CurrentKeyMatches(const uint8_t* key, int32_t length) const;
  // Index maintenance on the active index (the caller holds the write lock
  // or the table exclusively, and has checked uniqueness).
  void AddKey(const uint8_t* key, int32_t recordNumber) { ActiveTree(false).AddKey(key, recordNumber); }
  // 8965 when no entry equals the key.
  void DeleteKey(const uint8_t* key) { ActiveTree(false).DeleteKey(key); }
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
    ActiveTree(false).ReplaceKey(oldKey, newKey, recordNumber);
  }
  bool KeyExists(const uint8_t* key) { return ActiveTree(false).KeyExists(key); }
  // The B-tree of the active index: `forWalk` fetches report other users'
  // changes (walks start over), the other one never does (maintenance).
  TIndexTree& ActiveTree(bool forWalk = true);
  // The key at the current slot of the leaf copy; false without one.
  bool GetCurrentKey(uint8_t* key) const;
  // Changes the active index by name (10022 when unknown; an empty name is
  // the primary index) or by slot, then finds the current record again.
  void SetIndexName(const std::string& name);
  // Whether the name is the active index's (never in natural order).
  bool IsActiveIndexName(const std::string& name) const;
  // The slot of the index of that name; 10022 when there is none.
  uint8_t IndexSlotNamed(const std::string& name) const;
  // With `reversed` the index is walked from its last key to its first
  // (never natural order); the same slot keeps the position.
  void SetIndexNumber(uint8_t slot, bool reversed = false);
  // SetIndexNumber for a walk from the beginning: the cursor goes to the
  // first record of the new order (SetToBegin) without finding the current
  // record in it first.
  void SetIndexNumberAtBegin(uint8_t slot, bool reversed = false);
  bool Reversed() const { return reversed_; }
  // Sets the walk's direction alone (the position stays); the previous one.
  bool SetReversed(bool reversed);

  // ---- The current record ----------------------------------------------------------
  // The buffer for the caller to write: what it held is no longer known.
  uint8_t* CurrentRecord() {
    held_.Record = 0;
    return currentRecord_.data();
  }
  const uint8_t* CurrentRecord() const { return currentRecord_.data(); }
  // The record at the position into the current record buffer (cleared
  // without one), read ahead in the direction (0 none, 1 forward, 2
  // backward), retried once after a change; computed fields evaluated.
  void ReadCurrentRecord(int direction) { ReadCurrent(PhysicalDirection(direction)); }
  // Record n (1..physical count, else the buffer is cleared) becomes the
  // current record in natural order; both flags cleared.
  void ReadPhysicalRecord(int32_t n);

  // ---- Position and counts ------------------------------------------------------------
  // The record number is the ordinal within the index or range (0 in natural
  // order); counts are visible live records.
  int32_t GetRecordNumber() const;
  int32_t GetRecordCount() const;
  int32_t GetPhysicalRecordNumber() const;
  // The physical record the position names, 0 before the first, after the
  // last or without one.
  int32_t PositionRecordNumber() const;
  bool Bof() const { return reversed_ ? eof_ : bof_; }
  bool Eof() const { return reversed_ ? bof_ : eof_; }
  void SetBof(bool value) { (reversed_ ? eof_ : bof_) = value; }
  void SetEof(bool value) { (reversed_ ? bof_ : eof_) = value; }
  int32_t KeyListIndex() const { return keyListIndex_; }
  // A record just written becomes the one the position names in natural
  // order (the flags are the writer's to clear).
  void TakeWrittenRecord(int32_t recordNumber);

  // The empty position: record number, range ordinals and VisibleCount 0,
  // both flags set, no leaf, physical record 0.
  void ClearPosition();
  // The index could not be walked (8965): the empty position, the counts
  // computed again.
  [[noreturn]] void RaiseIndexLost();
  // On the first (last) visible entry of the range with both flags clear,
  // or the empty position.
  void GotoFirst() { GotoEnd(!reversed_); }
  void GotoLast() { GotoEnd(reversed_); }
  // N visible entries on (N < 0: back). Past an end the cursor stays on the
  // last acceptable entry with EOF (BOF) set.
  void MoveBy(int32_t n) { Move(reversed_ ? -std::max(n, -INT32_MAX) : n); }
  // The N-th entry of the index or range (tree mode: one descent through the
  // sub-counts); natural order: the N-th visible slot. Below the first sets
  // BOF, past the last EOF.
  void GotoRecordNumber(int32_t n);
  // Natural order: slot N (clamped to 1..physical count), or the nearest
  // visible one.
  void GotoPhysicalRecord(int32_t n);
  // Positions on the key; found when an entry equals it (and is visible).
  // Nearest lands on the next entry (or the last one, EOF set) when none
  // does, in the index's own order whatever the walk's. KeepBoundaryFlags keeps BOF (EOF) only while the entry found is
  // still the first (last).
  bool SearchKey(const uint8_t* key, bool nearest, bool keepBoundaryFlags);
  // Any entry whose fields equal the key (the RecordID tail of a non-unique
  // index ignored); the record number is not updated.
  bool SeekKey(const uint8_t* key);
  // The tree position of a key-list entry; `changed` when the table changed
  // meanwhile (rebuild the key list and start over).
  bool SeekListEntry(const uint8_t* key, bool& changed);
  // Stands on key-list entry `index` by the leaf an active filter copied
  // when it found that entry (as SeekListEntry would); false, nothing
  // changed, when there is none or it is not current.
  bool TakeFoundEntry(int32_t index);
  // Builds the key of `record`, SeekKey, and copies the record found.
  bool FindKeyRecord(const uint8_t* record, uint8_t* outRecord);
  // Finds the current record again after a change of the table, the index,
  // the range or the filters, and reads it.
  void Reposition();
  // Reposition after another user's change. When the record the cursor
  // stood on is gone (or no longer shown), it stands on a neighbour not
  // shown yet: the next one in the walk's order, or at the end the one
  // before; the walk's step towards it is taken already (TakeResyncStep),
  // so a walk neither skips it nor shows a record twice.
  void RepositionAfterChange();
  // Whether the last resync took the step of the walk's read that follows
  // (`forward`, else back); once. A walk's step forgets an earlier
  // operation's (whose record was shown) before it syncs.
  bool TakeResyncStep(bool forward) {
    const int8_t step = resyncStep_;
    resyncStep_ = 0;
    return step == (forward ? 1 : -1);
  }
  void ForgetResyncStep() { resyncStep_ = 0; }
  void RepositionByKey();
  void RepositionPhysical();
  // Brings the cursor up to date with other users' changes: under the read
  // lock, a changed table (or an active callback filter) resyncs.
  void Refresh();
  // With the current record read: moves on (direction 0 or 1 forward first,
  // 2 backward first) until a record the range and filters accept.
  void SkipUnacceptedRecords(int direction) { SkipUnaccepted(PhysicalDirection(direction)); }
  // The public moves of the cursor (synchronised reads).
  void SetToBegin();
  void SetToEnd();
  bool SetToRecNo(int32_t n);
  // How many records the cursor will visit next in a direction from its
  // position, for the read-ahead of the data file.
  int32_t CountReadAhead(int32_t max, int direction);
  int32_t CountReadAheadPhysical(int32_t max, int direction) const;
  // In an index order, the records after the current entry that the walk
  // shows (within the range and the filters), from the current leaf on
  // through the next ones, or the key list's next entries: at most `max`
  // into `numbers`, their count returned.
  int32_t RecordsAhead(int direction, int32_t max, uint32_t* numbers);
  // Whether the cursor stepped in an index order since it took its place
  // (a search, its first or last entry).
  bool SteppedSincePlace() const { return steppedSincePlace_; }
  int32_t ReadAheadCalls() const { return readAheadCalls_; }
  int64_t ReadAheadTotal() const { return readAheadTotal_; }

  // ---- Bookmarks ------------------------------------------------------------------------
  // As the cursor's operations of the same names (cursor_position_front.h).
  void GetBookmark(uint8_t* dest) const;
  void ClearBookmark(uint8_t* dest) const;
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const { return CompareBookmarks(a, b, reversed_); }
  // In the order of a walk of the active index, reversed or not.
  int CompareBookmarks(const uint8_t* a, const uint8_t* b, bool reversed) const;
  bool SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync);
  // Takes the client's flags and, when the bookmarks differ, its position
  // (the front keeps the in-step flag).
  void SyncToBookmark(const uint8_t* bookmark, bool bof, bool eof);
  // 8710 when the other cursor's record is not found (or it has none).
  void SetToCursor(const TCursorPlace& other);

  // ---- Range state --------------------------------------------------------------------
  // Start and end keys of the active index, both inclusive. Setting or
  // clearing it changes nothing else: the caller runs RebuildFilterState
  // and Reposition.
  bool RangeActive() const { return rangeActive_; }
  void SetRangeState(const uint8_t* startKey, const uint8_t* endKey);
  void ClearRangeState();
  const uint8_t* RangeStartKey() const { return rangeStartKey_->data(); }
  const uint8_t* RangeEndKey() const { return rangeEndKey_->data(); }
  int32_t RangeStartOrdinal() const { return rangeStartOrdinal_; }
  int32_t RangeEndOrdinal() const { return rangeEndOrdinal_; }
  // Start and end ordinals of the range (1 and the record count without one).
  // When the index cannot be searched (8965) the ordinals are 0 and the
  // range's sets are marked lost: the next move computes them again first.
  void ComputeRangeOrdinals();

  // ---- Visible set -----------------------------------------------------------------------
  // FilterActive: some filter is active, or natural order; navigation then
  // goes by VisibleBitmap. Deleted slots are never visible and VisibleCount
  // counts live records only.
  bool FilterActive() const { return filterActive_; }
  void UpdateFilterActive();
  void AddVisibleFilter(TVisibleFilter* filter);
  // Places the filter at `position` of the list (the end when beyond it).
  void InsertVisibleFilter(TVisibleFilter* filter, size_t position);
  void RemoveVisibleFilter(TVisibleFilter* filter);
  const std::vector<TVisibleFilter*>& Filters() const { return filters_; }
  // The records of the range's keys (while a range is active), and the
  // record slots in use (the free-record chain's slots taken out).
  const TRecordsBitmap& RangeBitmap() const { return rangeBitmap_; }
  const TRecordsBitmap& LiveRecords() const { return *liveShared_ ? (*liveShared_)->Bits : liveRecords_; }
  bool HasActiveCallbackFilter() const;
  const TVisibleSet& VisibleSet() const { return visible_; }
  // Range ordinals; while FilterActive every active filter, the visible set
  // and the key list rebuilt.
  void RebuildFilterState();
  // As RebuildFilterState, rebuilding every active filter (all) or only
  // `filter` (the others keep their sets).
  void RebuildVisibleState(bool all, TVisibleFilter* filter);
  void RebuildAllFilters();
  void ComputeVisibleSet();
  void BuildVisibleKeys();
  void ClearVisibleKeys() { visible_.Edit().ClearVisibleKeys(); }
  bool FindVisibleKey(const uint8_t* key, int32_t& index) const;
  // Whether the range and the active filters accept a record, updating its
  // bits; a deleted slot is never accepted.
  bool IsRecordVisible(int32_t recordNumber, const uint8_t* record);
  // After an insert or modify: the record's bits (visible count with
  // them) and its key-list entry.
  void UpdateRecordBits(int32_t recordNumber, const uint8_t* record);
  void UpdateVisibleKey(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord);
  // After a delete (the visible count follows).
  void ClearRecordBits(int32_t recordNumber);
  void RemoveVisibleKey(const uint8_t* record);
  // The editing hooks: range ordinals, record bits, visible set and key list
  // follow one written (or deleted) record.
  void RefreshAfterModify(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord);
  void RefreshAfterDelete(int32_t recordNumber, const uint8_t* record);
  // After the hooks, for a write of this cursor that moved the table from
  // `before`: the live set it followed is the set of the state after the
  // write (a rollback back to `before` then rebuilds it).
  void FollowOwnWrite(const TLiveRecordsState& before);
  // The same with the table's state after the write, known already.
  void FollowOwnWrite(const TLiveRecordsState& before, const TLiveRecordsState& after);
  // Whether the hooks of an append need nothing of the record: no range,
  // filter or key list judges it (natural order without them, or an index
  // order without a filter active).
  bool AppendsFollowLater() const;
  // While AppendsFollowLater: the hooks and FollowOwnWrite of a run of this
  // cursor's appends (records `numbers`, one after the other with nothing
  // else between), which moved the table from `before` to `after`.
  void FollowOwnAppends(const TLiveRecordsState& before, const TLiveRecordsState& after,
                        std::span<const int32_t> numbers);

 private:
  enum class TStep { Moved, Failed, Changed };
  // The moves above in the index's own order.
  void Move(int32_t n);
  void ReadCurrent(int direction);
  void SkipUnaccepted(int direction);
  int PhysicalDirection(int direction) const {
    if (!reversed_ || direction == kNoDirection) return direction;
    return direction == kForward ? kBackward : kForward;
  }
  // The ordinal within the index or range in the index's own order.
  int32_t Ordinal() const;
  // The first (last) entry in the index's own order, or before the first
  // (after the last) with BOF (EOF) set.
  void ToEnd(bool last);
  bool TakePosition(const TTreePosition& position);
  // The leaf copy holds every entry of its page: copied now when it held
  // one found entry alone; false, the copy as it was, when a page of the
  // index changed since.
  bool WholeLeaf();
  TStep StepLeaf(bool forward);
  // Asks the data cache for the records a few entries further along the
  // leaf, so a walk in key order does not wait on each one's memory.
  void PrefetchAhead(bool forward) const;
  TStep Step(bool forward, bool& moved);
  // Without a range, an active filter's span of the active index's keys
  // (no visible entry lies outside it); nullptr when none gives one.
  const TKeySpan* FilterSpan();
  bool EntryVisible() const;
  bool EntryInRange() const;
  int32_t CurrentEntryRecord() const;
  bool KeyListMode() const;
  const uint8_t* KeyListEntry(int32_t index) const;
  // The entry of the active index an active filter found its one record
  // by (the last such filter's) while no page of the index changed since,
  // or nullptr.
  TFoundEntry* FoundEntry();
  // The visible set and key list of a result that is the one entry the
  // only active filter found by its key in the active index, that filter
  // rebuilt just now (`all`, or it is `rebuilt`), no range: made from the
  // entry as ComputeVisibleSet and BuildVisibleKeys would make them. False,
  // nothing done, otherwise.
  bool SetFoundEntryVisible(bool all, const TVisibleFilter* rebuilt);
  // Stands on the key-list entry `index`: Moved; Failed (position cleared)
  // when it is gone; Changed (key list rebuilt) when the table changed.
  TStep StandOnListEntry(int32_t index);
  // The position is on key list entry `index`, as a seek would leave it.
  bool StandsOnListEntry(int32_t index);
  // Record n is the taken entry's (taken_), still as it was taken, held as
  // read (the data cache unchanged since) and not deleted.
  bool TakenEntryHeld(int32_t n);
  // No visible record: the empty position, and true.
  bool ClearWhenEmpty();
  // What the held record's acceptance was decided under is gone for an
  // event that is no change of a TStatePart: the position cleared, a write
  // of this cursor, the range's ordinals counted again. (A change of a
  // TStatePart moves the serial by itself.)
  void NoteStateChange() { ++stateSerial_; }
  // The data cache's change stamp (0 while closed).
  uint64_t DataStamp() const;
  // The current record buffer holds record n as the data cache holds it now.
  bool HoldsRecord(int32_t n) const;
  // ... and the range and the filters accepted it, nothing changed since,
  // and every active filter decides by key.
  bool HoldsAcceptedRecord() const;
  // Record n, at the position and held, was accepted.
  void NoteAccepted(int32_t n) {
    if (n != physicalRecord_ || held_.Record != n) return;
    held_.Accepted = true;
    held_.Serial = stateSerial_;
  }
  // SetToBegin would leave the position as it is: before the first visible
  // entry, standing on it, its record held and accepted.
  bool StaysAtBegin();
  void GotoEnd(bool first);
  bool GotoEndTree(bool first, bool& changed);
  bool AdjustToRange(bool first, bool& changed);
  bool StepWithinLeaf(int32_t n);
  void MoveByTree(int32_t n, bool& changed);
  void GotoRecordNumberTree(int32_t n, bool& changed);
  bool SearchKeyList(const uint8_t* key, bool nearest, bool& changed);
  bool SearchKeyTree(const uint8_t* key, bool nearest, bool& changed);
  // Makes the slot the active index, range and filters set for it; the
  // position is left to the caller (ChangeIndex finds the record again).
  void SwitchIndex(uint8_t slot);
  void ChangeIndex(uint8_t slot);
  void BuildLiveRecords();
  // Changes of the live set, its count kept: the table's shared set is
  // copied first (a cursor that never writes never copies it).
  TRecordsBitmap& OwnLiveRecords();
  void SetLiveBit(int32_t recordNumber);
  void ClearLiveBit(int32_t recordNumber);
  // Slots added since the set was built are in use.
  void FollowLiveSlots(int32_t count);
  void RebuildRangeBitmap();
  void FollowPhysicalCount(int32_t count);
  void UpdateVisibleBit(int32_t recordNumber);
  void OpenIndexTrees();
  // The cursor's open table; KORVEX_OSENOENT while closed.
  TDataTable& Table() const;
  // The table's live records (0 while closed).
  uint32_t TotalRecordCount() const;
  // A failed key search keeps a flag only while the record found is still
  // the first (last) one.
  void KeepBoundaryFlags(bool wasBof, bool wasEof);
  [[noreturn]] void RaiseIndexError(uint16_t code, const std::string& indexName = {}) const;

  TNavigatorHost& host_;
  const TFieldErrors& errors_;
  const TOpenTable& table_;
  TRecordReader& reader_;
  TBufferCursor& cache_;
  const TRecordCodec& codec_;
  const TCursorModes& modes_;
  TPendingGate<TCursorLocks>& locks_;
  // Moved by every change of a TStatePart below and by the events that
  // NoteStateChange names.
  uint64_t stateSerial_ = 1;
  TStatePart<uint8_t> activeIndex_{stateSerial_, kNaturalOrder};
  TStatePart<bool> reversed_{stateSerial_};
  TStatePart<TKeyDescriptor> keys_{stateSerial_};
  std::unique_ptr<TIndexFilePages> walkPages_;
  std::unique_ptr<TIndexFilePages> writePages_;
  std::unique_ptr<TIndexTree> walkTree_;
  std::unique_ptr<TIndexTree> writeTree_;
  // Key layouts loaded before, by slot, with what they were loaded from:
  // selecting a slot again copies its layout while the definition and the
  // locale are the same (forgotten when the cursor closes).
  struct TLoadedKeys {
    TIndexDefinition Definition;
    uint32_t Locale = 0;
    TKeyDescriptor Keys;
  };
  std::array<std::unique_ptr<TLoadedKeys>, kIndexSlotCount> loadedKeys_;
  TLeafCopy leaf_;
  TLeafCopy spareLeaf_;  // the next leaf is copied here, then swapped in
  // RecordsAhead's copies of the leaves after the current one, and how many
  // it reads at most.
  std::array<TLeafCopy, 2> aheadLeaves_;
  static constexpr int32_t kAheadLeavesMost = 4096;
  static constexpr int32_t kAheadFirstLeafMost = 32;
  // Leaves the walk has stepped onto since it took its place (up to 4): a
  // walk that goes on earns deeper read-ahead (the current leaf alone, then
  // 7, 63, 511 leaves after it, then the most), so opening a table for its
  // first rows reads no more than their leaf.
  int32_t leavesWalked_ = 0;
  // Whether the walk stepped since it took its place.
  bool steppedSincePlace_ = false;
  int32_t slot_ = 0;
  int32_t recordNumber_ = 0;
  int32_t physicalRecord_ = 0;
  bool bof_ = false;
  bool eof_ = false;
  int32_t keyListIndex_ = 0;
  bool keyListEntryRemoved_ = false;
  // RepositionAfterChange's step: 1 forward, -1 back, 0 none.
  int8_t resyncStep_ = 0;
  TStatePart<bool> rangeActive_{stateSerial_};
  TStatePart<TKeyBuffer> rangeStartKey_{stateSerial_};
  TStatePart<TKeyBuffer> rangeEndKey_{stateSerial_};
  bool rangeKeysZero_ = true;  // both range keys all zero (nothing to clear)
  int32_t rangeStartOrdinal_ = 0;
  int32_t rangeEndOrdinal_ = 0;
  TStatePart<TRecordsBitmap> rangeBitmap_{stateSerial_};
  // The range's ordinals or bitmap could not be computed (8965).
  TStatePart<bool> rangeLost_{stateSerial_};
  // The live slots: the table's set as shared while this cursor has not
  // changed it (liveShared_), else liveRecords_; liveCount_ its set bits.
  TStatePart<std::shared_ptr<const TLiveSet>> liveShared_{stateSerial_};
  TStatePart<TRecordsBitmap> liveRecords_{stateSerial_};
  int32_t liveCount_ = 0;
  // What the live set was built from.
  TLiveRecordsState liveRecordsState_;
  bool liveRecordsBuilt_ = false;
  TStatePart<TVisibleSet> visible_{stateSerial_};
  // VisibleCount is the visible bitmap's count (the empty position zeroes
  // it whatever the bitmap holds; the next write counts again).
  bool visibleCountKnown_ = false;
  TStatePart<bool> filterActive_{stateSerial_};
  TStatePart<std::vector<TVisibleFilter*>> filters_{stateSerial_};
  std::vector<uint8_t> currentRecord_;
  // What the current record buffer holds: record Record (0: not known) as
  // read while the data cache's stamp was DataStamp; Accepted when the
  // range and the filters passed it while the state serial was Serial. The
  // check is kept only while every active filter decides by key (a filter
  // with a callback or a clock in its condition is asked again).
  struct THeldRecord {
    int32_t Record = 0;
    uint64_t DataStamp = 0;
    bool Accepted = false;
    uint64_t Serial = 0;
  };
  THeldRecord held_;
  // The record of the entry TakeFoundEntry stood on when the only active
  // filter decides by key and no range is active, with the state serial
  // and the index's change stamp then. While both stay the index still
  // holds that entry, so the record read has the filter's key: its check
  // is its status alone.
  struct TTakenEntry {
    int32_t Record = 0;
    uint64_t Serial = 0;
    uint64_t Stamp = 0;
  };
  TTakenEntry taken_;
  // Set while ToEnd works: only its read and check are kept (the moves that
  // follow a SetToBegin read the same record again; a walk never does).
  bool keepHeld_ = false;
  int32_t readAheadCalls_ = 0;
  int64_t readAheadTotal_ = 0;
};

}  // namespace korvex
