// B+-tree of one index over fixed-size pages, with per-entry sub-counts.
//
// The tree reaches its pages through TIndexPageStore, a narrow seam: fetch and
// release a page by number, the index's root, the file's free-page chain. The
// index file of an open table plugs in there; TMemoryIndexPages keeps pages in
// memory (temporary indexes, tests, benchmarks).
//
// Invariants (checked by VerifyTree):
// - keys ascend within a page and along every level; the pages of one level
//   form a doubly linked list in key order, across parents;
// - an inner entry's key is the first key of its child's subtree, and its
//   sub-count the number of leaf entries below it (none on a no-counts index),
//   so a leaf entry's ordinal is one descent away;
// - every leaf key occurs once; leaves are removed only when empty; an inner
//   page below half its capacity merges with, or borrows from, a sibling under
//   the same parent, and the parent's separator keys follow its children's
//   first keys.
// Every insertion and removal that leaves the tree's shape as it was checks
// the pages on its path as it ends (KORVEX_INVARIANT, compiled out in release
// builds): keys ascend inside each page, each parent entry names its child,
// carries the child's first key and, on a counted index, its total. The full
// VerifyTree runs in tests and repairs.
// Maintenance runs under the table's write lock; searches and walks may meet a
// fetch that reports a change (another cursor wrote) and then start over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/values/byte_order.h"
#include "engine/values/index_keys.h"
#include "engine/values/records_bitmap.h"
#include "engine/values/short_copy.h"
#include "engine/cursor/key_descriptor.h"

namespace korvex {

inline constexpr int kMaxTreeLevels = 64;

// The logical view of one index page: entries 1..GetKeyCount(), each a key, a
// 32-bit number (record on a leaf, child page above) and a sub-count (pages
// with children of a counted index). Setters mark the page changed.
class TIndexPage {
 public:
  virtual ~TIndexPage() = default;
  virtual uint32_t GetPageNumber() const = 0;
  virtual uint8_t GetPageType() const = 0;
  virtual void SetPageType(uint8_t type) = 0;
  virtual int32_t GetKeyCount() const = 0;
  virtual uint32_t GetPriorPage() const = 0;
  virtual void SetPriorPage(uint32_t page) = 0;
  virtual uint32_t GetNextPage() const = 0;
  virtual void SetNextPage(uint32_t page) = 0;
  virtual const uint8_t* GetKey(int32_t n) const = 0;
  virtual void PutKey(int32_t n, const uint8_t* key) = 0;
  virtual int32_t GetKeyRecord(int32_t n) const = 0;
  virtual void SetKeyRecord(int32_t n, int32_t value) = 0;
  // 1 on leaves; 0 on a no-counts index.
  virtual int32_t GetKeySubCount(int32_t n) const = 0;
  // Ignored on leaves and on a no-counts index.
  virtual void SetKeySubCount(int32_t n, int32_t count) = 0;
  // SetKeySubCount(n, GetKeySubCount(n) + delta).
  virtual void AddToKeySubCount(int32_t n, int32_t delta) { SetKeySubCount(n, GetKeySubCount(n) + delta); }
  // The sub-counts of entries 1 to n - 1 added up (a page with children).
  virtual int32_t SubCountsBefore(int32_t n) const {
    int32_t total = 0;
    for (int32_t i = 1; i < n; ++i) total += GetKeySubCount(i);
    return total;
  }
  // The sub-counts of entries n to GetKeyCount() added up.
  virtual int32_t SubCountsFrom(int32_t n) const {
    int32_t total = 0;
    for (int32_t i = std::max(n, 1); i <= GetKeyCount(); ++i) total += GetKeySubCount(i);
    return total;
  }
  // Inserts a new entry after the first `position` entries; its number.
  virtual int32_t InsertKey(const uint8_t* key, int32_t position) = 0;
  virtual void DeleteKey(int32_t n) = 0;
  // DeleteKey(from), then InsertKey(key, position) on the page without it;
  // the new entry's number.
  virtual int32_t MoveKey(int32_t from, const uint8_t* key, int32_t position) {
    DeleteKey(from);
    return InsertKey(key, position);
  }
  // Compressed leaves: the bookkeeping of entry n just inserted (inserted)
  // or about to be removed (and its successor); nothing elsewhere.
  virtual void CompressKeys(int32_t n, bool inserted) = 0;
  // Entry n's key and number replaced in place (the key sorts between its
  // neighbours), as PutKey, SetKeyRecord and CompressKeys leave them; false,
  // with the old key back, when the page would then be full.
  virtual bool ReplaceEntry(int32_t n, const uint8_t* key, const uint8_t* oldKey, int32_t number) {
    CompressKeys(n, false);
    PutKey(n, key);
    SetKeyRecord(n, number);
    CompressKeys(n, true);
    if (!IsFull()) return true;
    CompressKeys(n, false);
    PutKey(n, oldKey);
    CompressKeys(n, true);
    return false;
  }
  // A leaf filled in key order: the key as a last entry with its record
  // number, compressed, unless the page would then be full; false then,
  // the page unchanged.
  virtual bool AppendLeafKey(const uint8_t* key, int32_t record) {
    const int32_t n = InsertKey(key, GetKeyCount());
    SetKeyRecord(n, record);
    CompressKeys(n, true);
    if (!IsFull()) return true;
    CompressKeys(n, false);
    DeleteKey(n);
    return false;
  }
  // AppendLeafKey for keys + order[i] * keyLength with records[order[i]],
  // i from 0, until one does not fit; how many were appended.
  virtual int32_t AppendLeafKeys(const uint8_t* keys, size_t keyLength, const uint32_t* order, const int32_t* records,
                                 int32_t count) {
    int32_t taken = 0;
    while (taken < count && AppendLeafKey(keys + order[taken] * keyLength, records[order[taken]])) ++taken;
    return taken;
  }
  // Moves entries first..GetKeyCount(), in order, after the last entry of
  // `to` (a page of the same index and type), with their numbers and
  // sub-counts; the used bytes of both pages are computed anew.
  virtual void MoveTailTo(int32_t first, TIndexPage& to) {
    const int32_t count = GetKeyCount();
    for (int32_t i = first; i <= count; ++i) {
      const int32_t slot = to.InsertKey(GetKey(i), to.GetKeyCount());
      to.SetKeyRecord(slot, GetKeyRecord(i));
      to.SetKeySubCount(slot, GetKeySubCount(i));
      to.CompressKeys(slot, true);
    }
    for (int32_t i = count; i >= first; --i) DeleteKey(i);
    ComputeUsedBytes();
    to.ComputeUsedBytes();
  }
  virtual void ComputeUsedBytes() = 0;
  virtual int32_t GetUsedBytes() const = 0;
  virtual int32_t GetMaxKeys() const = 0;
  virtual bool IsFull() const = 0;
  // Type 0, no entries, no links; the index's key settings.
  virtual void ResetForIndex() = 0;
  // Entries 1..count as one block, entry i at (i - 1) * stride: its key
  // first, its number (little-endian) at numberOffset. Pages that do not keep
  // their entries so give nullptr.
  virtual const uint8_t* EntryBlock(int32_t /*count*/, int32_t& /*stride*/, int32_t& /*numberOffset*/) const {
    return nullptr;
  }
  // GetKeyCount and EntryBlock of that many entries in one call (a page
  // search asks both, page by page).
  virtual const uint8_t* CountedEntryBlock(int32_t& count, int32_t& stride, int32_t& numberOffset) const {
    count = GetKeyCount();
    return EntryBlock(count, stride, numberOffset);
  }
};

class TIndexPageStore {
 public:
  virtual ~TIndexPageStore() = default;
  // The page, kept until released; nullptr when the table changed since the
  // caller's last access (walks start over). Number last + 1 appends a page.
  virtual TIndexPage* GetIndexPage(uint32_t number) = 0;
  virtual void ReleaseIndexPage(TIndexPage* page) = 0;
  virtual uint32_t GetRootPage() const = 0;  // 0: empty index
  virtual void SetRootPage(uint32_t page) = 0;
  // Head of the free-page chain; the last page number + 1 when none is free.
  virtual uint32_t GetFreeIndexPage() const = 0;
  virtual void SetFreeIndexPage(uint32_t page) = 0;
  virtual uint32_t GetLastPageNumber() const = 0;
  // A stamp that moves whenever any page may have changed; 0 when the store
  // keeps none (every copy is then taken anew).
  virtual uint64_t ChangeStamp() const { return 0; }
  // Engine error with the table's names (8965, 9479).
  [[noreturn]] virtual void RaiseIndexError(uint16_t code) = 0;
};

// A place in the leaves: page, slot (1-based) and the entry's ordinal.
struct TTreePosition {
  uint32_t Page = 0;
  int32_t Slot = 0;
  int32_t Ordinal = 0;
  bool IsSet() const { return Page != 0; }
};

// A detached copy of one leaf page: its links and entries (slots 1-based).
// A search's copy may hold one entry alone (slot First, Whole false): the
// other slots are read only after the whole page was copied.
struct TLeafCopy {
  uint32_t Page = 0;
  uint32_t PriorPage = 0;
  uint32_t NextPage = 0;
  int32_t Count = 0;
  int32_t KeyLength = 0;
  // Entry i at (i - First) * Stride: the key, the record number at
  // NumberOffset.
  std::vector<uint8_t> Entries;
  int32_t Stride = 0;
  int32_t NumberOffset = 0;
  int32_t First = 1;
  bool Whole = true;
  uint64_t Stamp = 0;  // the store's change stamp when copied

  bool IsSet() const { return Page != 0; }
  void Clear() {
    Page = PriorPage = NextPage = 0;
    Count = 0;
    First = 1;
    Whole = true;
    Stamp = 0;
  }
  const uint8_t* Key(int32_t slot) const { return Entries.data() + static_cast<size_t>(slot - First) * Stride; }
  int32_t Record(int32_t slot) const { return static_cast<int32_t>(LoadU32(Key(slot) + NumberOffset)); }
};

enum class TTreeSearch {
  Exact,       // the equal entry over the given length
  Nearest,     // equal; else first greater (after) or last smaller
  LowerBound,  // first entry not smaller than the key
  UpperBound,  // last entry not greater than the key
};

class TIndexTree {
 public:
  TIndexTree(const TKeyDescriptor& keys, TIndexPageStore& store) : keys_(keys), store_(store) {}

  // Maintenance (write lock held: fetches never report a change).
  void AddKey(const uint8_t* key, int32_t recordNumber);
  // 8965 when no entry equals the key.
  void DeleteKey(const uint8_t* key);
  // DeleteKey when an entry equals the key (one descent); whether one did.
  bool DeleteKeyIfPresent(const uint8_t* key);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  bool KeyExists(const uint8_t* key) { return FindExactKey(key); }
  // Whether an entry equals the key. When none does, the descent is kept:
  // an AddKey of the same key while no page changed since (the store's
  // change stamp) takes its slots instead of searching each page again.
  bool FindExactKey(const uint8_t* key);
  // Returns the pages of the subtree to the free-page chain, children first.
  void FreeIndexPages(uint32_t pageNumber);

  // Walks. False from a walk means the store reported a change: start over.
  // A search leaves `found` true when the entry reached equals the key (over
  // `length`); `position` is the entry reached (unset for an empty index).
  // With `entry`, the leaf reached is copied there with that entry alone
  // (Whole false; Count and the links the page's).
  bool Search(TTreeSearch kind, const uint8_t* key, int32_t length, bool after, TTreePosition& position,
              bool& found, TLeafCopy* entry = nullptr);
  bool SeekOrdinal(int32_t ordinal, TTreePosition& position, bool& found);
  bool First(TTreePosition& position);
  bool Last(TTreePosition& position);
  // One entry on; `moved` false at the end (position unchanged).
  bool Next(TTreePosition& position, bool& moved);
  bool Prior(TTreePosition& position, bool& moved);
  // The key and record number at a position (copied).
  bool ReadEntry(const TTreePosition& position, uint8_t* key, int32_t& recordNumber);
  // A copy of a leaf page (Count 0 for a page that holds no leaf entries).
  bool CopyLeaf(uint32_t pageNumber, TLeafCopy& copy);
  // No page of the store changed since the copy was taken.
  bool CopyCurrent(const TLeafCopy& copy) const { return StampCurrent(copy.Stamp); }
  // No page of the store changed since it showed `stamp`.
  bool StampCurrent(uint64_t stamp) const { return stamp != 0 && stamp == store_.ChangeStamp(); }
  uint64_t ChangeStamp() const { return store_.ChangeStamp(); }
  // `to` is the leaf that `from` links to (forward: its next page): false
  // unless its link back names `from` and its keys carry on past `from`'s.
  // A leaf chain that loops fails this where it leads back.
  bool LinkedOn(const TLeafCopy& from, const TLeafCopy& to, bool forward) const;
  // Leaf entries in the index (the root's total).
  bool CountKeys(int32_t& count);

  // From the position, sets the record bits of every entry whose key is not
  // greater than endKey, following the leaf links.
  bool MarkKeysUpTo(TTreePosition& position, TRecordsBitmap& bitmap, const uint8_t* endKey);

  // Repair checks: the subtree's pages hold keys, first keys match their
  // separators, record numbers lie in 1..recordLimit, sub-counts add up.
  bool VerifySubtree(uint32_t pageNumber, const uint8_t* separatorKey, int32_t expectedCount, int32_t recordLimit);
  bool VerifyKeyPath(const uint8_t* key, int32_t recordNumber);
  // VerifySubtree from the root plus ascending keys and consistent links
  // along every level.
  bool VerifyTree(int32_t recordLimit);

 private:
  struct PathLevel {
    uint32_t Page = 0;
    int32_t Slot = 0;
  };

  class PageRef;
  class KeyReader;
  class KeySearch;
  class PathPages;

  TIndexPage* Fetch(uint32_t number);
  TIndexPage* FetchForWrite(uint32_t number);
  TIndexPage* TakeIndexPage();
  void ReturnIndexPage(TIndexPage* page);
  [[noreturn]] void Corrupt();

  int Compare(const uint8_t* a, const uint8_t* b) const { return keys_.CompareKeys(a, b, keys_.KeyLength); }
  bool SameKey(const uint8_t* a, const uint8_t* b) const {
    if (!keys_.PlainEquality()) return Compare(a, b) == 0;
    const auto length = static_cast<size_t>(keys_.KeyLength);
    if (length < 8 || length > 16) return std::memcmp(a, b, length) == 0;
    return SameTwoWords(a, b, length);
  }
  // Entry n of the page against the key, as Compare orders them.
  int CompareEntry(const TIndexPage& page, int32_t n, const uint8_t* key) const;
  // Last entry not greater than the key over `length`, 0 when all are greater.
  int32_t LastNotGreater(const TIndexPage& page, const uint8_t* key, int32_t length) const;
  // LastNotGreater over the whole key, searched from entry `hint` outwards.
  int32_t LastNotGreaterNear(const TIndexPage& page, const KeySearch& search, int32_t hint) const;
  // First entry not smaller, count + 1 when all are smaller.
  int32_t FirstNotSmaller(const TIndexPage& page, const uint8_t* key, int32_t length) const;
  static int32_t TotalCount(const TIndexPage& page);
  static int32_t CountBefore(const TIndexPage& page, int32_t n);
  // CountBefore of an inner page of `count` entries whose entries count
  // `total` leaf entries together (its parent's sub-count; -1 unknown, as
  // at the root): added up from the nearer end.
  static int32_t CountBefore(const TIndexPage& page, int32_t n, int32_t count, int32_t total);

  // path_ and level_ down to the leaf entry equal to the key; nothing
  // changes. With `pages`, every page of the path stays fetched there. When
  // no entry equals the key: 8965 if `required`, else false (no page kept).
  bool DescendToKey(const uint8_t* key, PathPages* pages = nullptr, bool required = true);
  // Whether AddKey would take path_'s inner slots for the key too: at once
  // when it lies within the leaf's keys, else asked of each kept page.
  bool PathHolds(const PathPages& pages, const TIndexPage& leaf, const KeySearch& search) const;
  // Every inner entry of path_ counts one key less (through the pages the
  // descent kept, when it kept them).
  void DropSubCountsOnPath(const PathPages* pages = nullptr);
  // Whether the key lies between an inner page's entry `slot` and the next,
  // where AddKey would take that slot.
  bool SlotHolds(const TIndexPage& page, int32_t slot, const uint8_t* key) const;
  // Inserts at path_[level].Slot; with `moveFrom`, the page's entry moveFrom
  // goes at once (the slot counts without it). `fetched` is that page when
  // the caller holds it already (released here).
  void InsertIntoPage(int level, const uint8_t* key, int32_t subCount, int32_t number, int32_t moveFrom = 0,
                      TIndexPage* fetched = nullptr);
  void UpdateParentKey(int level, const uint8_t* key);
  void SetEntryKey(int level, int32_t slot, const uint8_t* key);
  // Moves the tail of a full page to `fresh`, linked after it. `inserted`
  // is the entry whose insertion filled the page: where it ends a run of
  // ascending appends, the split keeps the page before it full (see
  // SplitPoint).
  void SplitPage(TIndexPage& old, TIndexPage& fresh, int32_t inserted);
  // The first entry that moves to the new page. Half of the entries, but
  // after an entry that ends a run of appends: the last entry of the last
  // page of its level (keys added in ascending order), or an entry of a
  // non-unique index that follows the entries of equal values (new records
  // take rising RecordIDs, so each value's records are appended at the end
  // of its run). The page left behind is full; the run goes on in the new
  // page, where a half split would leave half-full pages behind.
  int32_t SplitPoint(const TIndexPage& page, int32_t inserted) const;
  // Entries a and b of the page hold equal values (a non-unique key less
  // its RecordID).
  bool SameValues(const TIndexPage& page, int32_t a, int32_t b) const;
  // `fetched` as for InsertIntoPage.
  void RemoveFromPage(int level, TIndexPage* fetched = nullptr);
  void RebalanceInner(int level);
  void UnlinkPage(TIndexPage& page);
  void MoveEntry(TIndexPage& from, int32_t fromSlot, TIndexPage& to, int32_t toPosition);

  bool VerifyLevels(int32_t rootCount);
  // The invariant checks of a change (nothing in release builds): the pages
  // of path_ from `level` up to the root.
  void CheckPath(int level);
  void CheckPageOrder(const TIndexPage& page) const;

  const TKeyDescriptor& keys_;
  TIndexPageStore& store_;
  PathLevel path_[kMaxTreeLevels + 1];
  int level_ = 0;
  // The last FindExactKey that found no equal entry: its root, the page and
  // search result of each level (leaf at Levels), the store's stamp after
  // it (0: nothing kept) and the key.
  struct AbsentKey {
    uint64_t Stamp = 0;
    uint32_t Root = 0;
    int Levels = 0;
    PathLevel Path[kMaxTreeLevels + 1];
    std::vector<uint8_t> Key;
  };
  AbsentKey absent_;
  // AddKey along absent_'s descent; false when it does not hold for the key.
  bool AddAlongAbsentPath(const uint8_t* key, int32_t recordNumber);
  std::vector<uint8_t> parentKey_;  // UpdateParentKey's copy of the key
};

}  // namespace korvex
