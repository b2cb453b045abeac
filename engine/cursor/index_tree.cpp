/*
 * Keeps the keys of an index sorted in a B-tree: a leaf entry carries a record number, an inner
 * entry a child page, that child's first key and a count of the leaf entries below it. Changes
 * descend from the root, note page and slot per level in path_ and level_, alter the leaf and then
 * work back up that path as pages split, empty or merge. Searches and walks only read; they return
 * false when a page cannot be fetched or neighbours no longer fit together, while a change raises
 * an error instead. FindExactKey leaves the path of a missing key behind, and an AddKey of that
 * key can use it without searching again. Fetched pages sit in PageRef or PathPages, which release
 * them on every way out.
 */
#include "engine/cursor/index_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/os/invariant.h"

namespace korvex {

namespace {

bool IsInnerType(uint8_t type) { return PageHasChildren(type); }
bool IsLeafType(uint8_t type) { return PageIsLeaf(type); }

// Callers take a copy before they release or alter the page a key pointer leads into.
std::vector<uint8_t> CopyKey(const uint8_t* key, int32_t length) { return std::vector<uint8_t>(key, key + length); }

// Eight key bytes as a big-endian number.
uint64_t LoadLead8(const uint8_t* p) {
  // Read this way, unsigned numbers sort as the bytes do: 00 00 00 00 00 00 01 02 becomes 258 and
  // sorts after 00 00 00 00 00 00 00 FF, which is 255.
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return __builtin_bswap64(value);
}

// The first `bytes` (1 to 8) key bytes as a big-endian number, zero below.
uint64_t LoadLead(const uint8_t* p, int32_t bytes) {
  // The bytes sit at the high end: two bytes 12 34 give 0x1234000000000000. A count above 8 would
  // write past the array.
  uint8_t lead[8] = {};
  std::memcpy(lead, p, static_cast<size_t>(bytes));
  return LoadLead8(lead);
}

}  // namespace

// A fetched page, released when the reference goes.
class TIndexTree::PageRef {
 public:
  // A null page is accepted, since Fetch can return one; the reference then tests false and has
  // nothing to release.
  PageRef(TIndexPageStore& store, TIndexPage* page) : store_(&store), page_(page) {}
  ~PageRef() { Release(); }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;

  TIndexPage* operator->() const { return page_; }
  TIndexPage& operator*() const { return *page_; }
  TIndexPage* get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  // Hands the fetched page over: the caller releases it.
  TIndexPage* Take() { return std::exchange(page_, nullptr); }
  // May be called early and again by the destructor, because the pointer is cleared. Methods that
  // work up the path release their pages first and let the next level fetch what it needs by
  // number.
  void Release() {
    if (page_ != nullptr) store_->ReleaseIndexPage(page_);
    page_ = nullptr;
  }

 private:
  TIndexPageStore* store_;
  TIndexPage* page_;
};

// The pages of path_ kept fetched by a descent, by level; those not taken
// are released when it goes.
class TIndexTree::PathPages {
 public:
  explicit PathPages(TIndexPageStore& store) : store_(store) {}
  ~PathPages() { Release(); }
  PathPages(const PathPages&) = delete;
  PathPages& operator=(const PathPages&) = delete;

  // Levels above the highest kept so far start empty (the array is not
  // cleared beforehand: a descent keeps a few levels of the 64).
  void Keep(int level, TIndexPage* page) {
    // Levels count from 1. Keeping level 1 and then level 3 sets pages_[2] to null and top_ to 3,
    // so each slot up to top_ can be read although the array starts out unset.
    if (level > top_) {
      for (int skipped = top_ + 1; skipped < level; ++skipped) pages_[skipped] = nullptr;
      top_ = level;
    }
    pages_[level] = page;
  }
  TIndexPage* At(int level) const { return level <= top_ ? pages_[level] : nullptr; }
  // The caller releases the page.
  TIndexPage* Take(int level) { return level <= top_ ? std::exchange(pages_[level], nullptr) : nullptr; }
  void Release() {
    // Goes from the deepest level up and clears each slot. With top_ back at 0 the destructor
    // finds nothing left after an explicit release.
    for (int level = top_; level >= 1; --level) {
      if (pages_[level] != nullptr) store_.ReleaseIndexPage(std::exchange(pages_[level], nullptr));
    }
    top_ = 0;
  }

 private:
  TIndexPageStore& store_;
  TIndexPage* pages_[kMaxTreeLevels + 1];  // 1..top_ set
  int top_ = 0;
};

// Does not return, so callers can use a pointer or slot straight after the test that guards it.
void TIndexTree::Corrupt() {
  store_.RaiseIndexError(8965);
  std::abort();  // the store's raise does not return
}

// Zero stands for no page, so a link of 0 followed here means a damaged tree. Null from the store
// is passed on, and the reading methods turn it into a false result.
TIndexPage* TIndexTree::Fetch(uint32_t number) {
  if (number == 0) Corrupt();
  return store_.GetIndexPage(number);
}

// For changes, where a page that cannot be fetched is an error rather than a reason to start over.
// The result is never null, so callers use it unchecked.
TIndexPage* TIndexTree::FetchForWrite(uint32_t number) {
  TIndexPage* page = Fetch(number);
  if (page == nullptr) Corrupt();
  return page;
}

TIndexPage* TIndexTree::TakeIndexPage() {
  // A head beyond the last page means the free chain is empty and the head names a page to be
  // added, whose next link means nothing. Otherwise the head moves on: with last page 12, head 7
  // and page 7 linking to 3, page 7 is taken and 3 becomes the head. The link has to be read
  // before the reset.
  const uint32_t head = store_.GetFreeIndexPage();
  const bool appended = head > store_.GetLastPageNumber();
  TIndexPage* page = FetchForWrite(head);
  if (!appended) store_.SetFreeIndexPage(page->GetNextPage());
  page->ResetForIndex();
  return page;
}

void TIndexTree::ReturnIndexPage(TIndexPage* page) {
  // Puts the page at the front of the chain: with head 7, returning page 9 links 9 to 7 and makes
  // 9 the head. A head beyond the last page is no free page, so the link becomes 0, the end of the
  // chain. The caller still holds the page and releases it.
  uint32_t head = store_.GetFreeIndexPage();
  if (head > store_.GetLastPageNumber()) head = 0;
  page->ResetForIndex();
  page->SetNextPage(head);
  store_.SetFreeIndexPage(page->GetPageNumber());
}

// A page's keys by entry number: straight from its entry block when it keeps
// one, else through the page.
class TIndexTree::KeyReader {
 public:
  explicit KeyReader(const TIndexPage& page) : page_(page) {
    // Block address and count are read once, so a reader serves only while its page is held and
    // the entries stay where they are. Entries count from 1: with a stride of 16, entry 3 starts
    // 32 bytes into the block.
    block_ = page.CountedEntryBlock(count_, stride_, numberOffset_);
  }
  const TIndexPage& Page() const { return page_; }
  // The page's entries when the reader was made.
  int32_t Count() const { return count_; }
  const uint8_t* Key(int32_t n) const {
    return block_ != nullptr ? block_ + static_cast<size_t>(n - 1) * stride_ : page_.GetKey(n);
  }
  // Entry n's number (record on a leaf, child page above).
  int32_t Number(int32_t n) const {
    if (block_ == nullptr) return page_.GetKeyRecord(n);
    return static_cast<int32_t>(LoadU32(block_ + static_cast<size_t>(n - 1) * stride_ + numberOffset_));
  }
  // Starts loading key n's line (entry blocks only; n up to one past the last).
  void Prefetch(int32_t n) const {
    if (block_ != nullptr) __builtin_prefetch(block_ + static_cast<size_t>(n - 1) * stride_);
  }
  // LoadLead of key n; `mask` keeps its first `bytes` bytes. An entry of
  // the block holds at least eight bytes.
  uint64_t Lead(int32_t n, int32_t bytes, uint64_t mask) const {
    // The load takes eight bytes whatever the key length. For a 4-byte key followed by its 4-byte
    // number, the mask clears the number from the result. Entries shorter than eight bytes go the
    // slower way, as the load would run beyond the last one.
    if (block_ != nullptr && stride_ >= 8) return LoadLead8(block_ + static_cast<size_t>(n - 1) * stride_) & mask;
    return LoadLead(page_.GetKey(n), bytes);
  }
  // The entry block when every entry holds at least eight bytes.
  const uint8_t* WideBlock(int32_t& stride) const {
    stride = stride_;
    return stride_ >= 8 ? block_ : nullptr;
  }

 private:
  const TIndexPage& page_;
  int32_t count_ = 0;
  const uint8_t* block_ = nullptr;
  int32_t stride_ = 0;
  int32_t numberOffset_ = 0;
};

namespace {

// The keys of an entry block whose entries hold at least eight bytes: the
// reader of the searches' inner loops.
class BlockKeys {
 public:
  BlockKeys(const uint8_t* block, int32_t stride) : block_(block), stride_(static_cast<size_t>(stride)) {}
  const uint8_t* Key(int32_t n) const { return block_ + static_cast<size_t>(n - 1) * stride_; }
  size_t Stride() const { return stride_; }
  void Prefetch(int32_t n) const { __builtin_prefetch(Key(n)); }
  // The byte count is not needed here: eight bytes can be read from these entries and the mask
  // drops those beyond the lead.
  uint64_t Lead(int32_t n, int32_t /*bytes*/, uint64_t mask) const { return LoadLead8(Key(n)) & mask; }

 private:
  const uint8_t* block_;
  size_t stride_;
};

// The key's lead (its first bytes as one number, descending segments
// inverted) settles nearly every comparison of a search without a call; a
// tie falls back to the whole comparison.
class LeadProbe {
 public:
  // Needs Usable to be true: with no lead bytes the shift would be by 64, which is undefined. A
  // 4-byte key gives a shift of 32 and the mask 0xFFFFFFFF00000000. The flip is applied to the key
  // and to each entry, so a larger value in a descending segment yields a smaller number. The
  // fields are set in the order they are declared, each one using those before it.
  LeadProbe(const TKeyDescriptor& keys, const uint8_t* key, int32_t length)
      : keys_(keys),
        key_(key),
        length_(length),
        bytes_(std::min(length, keys.LeadBytes())),
        mask_(~uint64_t{0} << (64 - 8 * bytes_)),
        flip_(keys.LeadFlip() & mask_),
        lead_((bytes_ == 8 ? LoadLead8(key) : LoadLead(key, bytes_)) ^ flip_) {}
  // Whether the probe applies: a lead of at least one byte.
  static bool Usable(const TKeyDescriptor& keys, int32_t length) { return length > 0 && keys.LeadBytes() > 0; }
  // The entry's order against the key: < 0, 0 or > 0.
  template <class Reader>
  [[gnu::always_inline]] int Compare(const Reader& keys, int32_t n) const {
    const uint64_t lead = keys.Lead(n, bytes_, mask_) ^ flip_;
    // Different leads decide the order at once. Equal leads mean equal keys only when the lead
    // covers the whole compared length.
    if (lead != lead_) return lead < lead_ ? -1 : 1;
    if (length_ <= bytes_) return 0;
    // The first eight bytes are known to be equal here, so a 20-byte key compares its last 12.
    // This relies on TailBytewise holding only for keys whose lead is a full eight bytes.
    if (keys_.TailBytewise()) return std::memcmp(keys.Key(n) + 8, key_ + 8, static_cast<size_t>(length_ - 8));
    return keys_.CompareKeys(keys.Key(n), key_, length_);
  }
  // The entry's lead is below the key's (OrEqual: not above it).
  template <bool OrEqual, class Reader>
  bool LeadBefore(const Reader& keys, int32_t n) const {
    const uint64_t lead = keys.Lead(n, bytes_, mask_) ^ flip_;
    return OrEqual ? lead <= lead_ : lead < lead_;
  }
  // LeadBefore of the entry at `entry` (an entry of at least eight bytes).
  template <bool OrEqual>
  bool EntryLeadBefore(const uint8_t* entry) const {
    const uint64_t lead = (LoadLead8(entry) & mask_) ^ flip_;
    return OrEqual ? lead <= lead_ : lead < lead_;
  }
  template <class Reader>
  bool SameLead(const Reader& keys, int32_t n) const {
    return (keys.Lead(n, bytes_, mask_) ^ flip_) == lead_;
  }
  // Bytes past the lead take part in a comparison.
  bool HasTail() const { return length_ > bytes_; }

 private:
  const TKeyDescriptor& keys_;
  const uint8_t* key_;
  int32_t length_;
  int32_t bytes_;
  uint64_t mask_;
  uint64_t flip_;
  uint64_t lead_;
};

// How many of entries 1..count have a lead below the probe's (OrEqual: not
// above it). Leads ascend with the keys, so the entries counted come first;
// the search halves its window without a branch on the keys, and asks for
// both possible next probes ahead.
template <bool OrEqual, class Reader>
int32_t CountByLead(const Reader& keys, const LeadProbe& probe, int32_t first, int32_t count) {
  // The result counts from `first`, not from entry 1. With five entries of which three lie below,
  // the window starts at 1: entry 3 is below, so the base moves to 3; entry 4 is not, and the
  // window shrinks to entry 3 alone. The last test adds that entry, giving 3 - 1 + 1 = 3. The same
  // last test gives 0 when no entry lies below.
  if (count <= 0) return 0;
  int32_t base = first;
  int32_t n = count;
  while (n > 1) {
    const int32_t half = n / 2;
    keys.Prefetch(base + half / 2);
    keys.Prefetch(base + half + half / 2);
    base = probe.LeadBefore<OrEqual>(keys, base + half) ? base + half : base;
    n -= half;
  }
  return base - first + (probe.LeadBefore<OrEqual>(keys, base) ? 1 : 0);
}

// The same over an entry block, stepping by pointer: the count is where the
// window ends up, in strides from the first entry. Each step asks ahead for
// both places the next probe can be.
template <bool OrEqual>
int32_t CountByLead(const BlockKeys& keys, const LeadProbe& probe, int32_t first, int32_t count) {
  // Calls with BlockKeys pick this overload, being the more specialised one. With a stride of 16
  // and three of five entries below, the base ends 32 bytes in: 32 / 16 = 2, and the last test
  // makes it 3.
  if (count <= 0) return 0;
  const size_t stride = keys.Stride();
  const uint8_t* const start = keys.Key(first);
  const uint8_t* base = start;
  size_t n = static_cast<size_t>(count);
  size_t half = n / 2;
  size_t step = half * stride;
  while (n > 1) {
    // The middle has to be taken with the old step, before `half` and `step` are set for the next
    // window. The window shrinks by the same amount whichever side wins, so both places to
    // prefetch are known before the comparison.
    const uint8_t* const middle = base + step;
    n -= half;
    half = n / 2;
    step = half * stride;
    __builtin_prefetch(base + step);
    __builtin_prefetch(middle + step);
    // A select, not a branch: the outcome is a coin toss.
    base = probe.EntryLeadBefore<OrEqual>(middle) ? middle : base;
  }
  const auto counted = static_cast<int32_t>(static_cast<size_t>(base - start) / stride);
  return counted + (probe.EntryLeadBefore<OrEqual>(base) ? 1 : 0);
}

// Last entry not greater than the probe (0 when none): by leads alone, and
// among the entries that share the probe's lead by whole comparisons.
template <class Reader>
int32_t LastNotGreaterByLead(const Reader& keys, const LeadProbe& probe, int32_t count) {
  // With leads 10, 20, 20, 20, 30 and a probe lead of 20, upper is 4. Without a tail, or if entry
  // 4 had another lead, that would be the answer already.
  const int32_t upper = CountByLead<true>(keys, probe, 1, count);
  if (upper == 0 || !probe.HasTail() || !probe.SameLead(keys, upper)) return upper;
  // Mostly the key itself or the last of its lead.
  if (probe.Compare(keys, upper) <= 0) return upper;
  // Only entries sharing the lead are left to settle. In the example above one entry lies below,
  // so the search runs over 2 to 4, and the result starts at 1 in case all of them are greater
  // than the key.
  int32_t low = 1 + CountByLead<false>(keys, probe, 1, upper);
  int32_t high = upper;
  int32_t result = low - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    if (probe.Compare(keys, middle) <= 0) {
      result = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return result;
}

// First entry not smaller than the probe (count + 1 when none), as above.
template <class Reader>
int32_t FirstNotSmallerByLead(const Reader& keys, const LeadProbe& probe, int32_t count) {
  const int32_t below = CountByLead<false>(keys, probe, 1, count);
  // The test for `below == count` comes first, because entry below + 1 does not exist then.
  if (below == count || !probe.HasTail() || !probe.SameLead(keys, below + 1)) return below + 1;
  if (probe.Compare(keys, below + 1) >= 0) return below + 1;
  int32_t low = below + 1;
  // The second count starts behind the entries already known to be smaller. For leads 10, 20, 20,
  // 20, 30 and a probe of 20, below is 1 and three more entries are not above the lead, so high is
  // 4 and the result starts at 5.
  int32_t high = below + CountByLead<true>(keys, probe, below + 1, count - below);
  int32_t result = high + 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    if (probe.Compare(keys, middle) >= 0) {
      result = middle;
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return result;
}

}  // namespace

int TIndexTree::CompareEntry(const TIndexPage& page, int32_t n, const uint8_t* key) const {
  if (!LeadProbe::Usable(keys_, keys_.KeyLength)) return Compare(page.GetKey(n), key);
  return LeadProbe(keys_, key, keys_.KeyLength).Compare(KeyReader(page), n);
}

// The searches of one whole key on page after page (a descent): the key's
// lead taken once.
class TIndexTree::KeySearch {
 public:
  // The key is kept by pointer, so its bytes have to stay in place for as long as the search is
  // used.
  KeySearch(const TIndexTree& tree, const uint8_t* key) : tree_(tree), key_(key) {
    if (LeadProbe::Usable(tree.keys_, tree.keys_.KeyLength)) probe_.emplace(tree.keys_, key, tree.keys_.KeyLength);
  }
  const uint8_t* Key() const { return key_; }
  // The entry's order against the key, as TIndexTree::Compare.
  [[gnu::always_inline]] int Compare(const KeyReader& keys, int32_t n) const {
    return probe_ ? probe_->Compare(keys, n) : tree_.Compare(keys.Key(n), key_);
  }
  // TIndexTree::LastNotGreater over the whole key.
  int32_t LastNotGreater(const TIndexPage& page) const { return LastNotGreater(KeyReader(page)); }
  // The same through a reader of the page made already.
  int32_t LastNotGreater(const KeyReader& keys) const {
    // Without a usable lead the tree's own method does a plain binary search over whole
    // comparisons.
    if (!probe_) return tree_.LastNotGreater(keys.Page(), key_, tree_.keys_.KeyLength);
    int32_t stride = 0;
    if (const uint8_t* block = keys.WideBlock(stride); block != nullptr)
      return LastNotGreaterByLead(BlockKeys(block, stride), *probe_, keys.Count());
    return LastNotGreaterByLead(keys, *probe_, keys.Count());
  }

 private:
  const TIndexTree& tree_;
  const uint8_t* key_;
  std::optional<LeadProbe> probe_;
};

// Only the first `length` bytes count, so a short key can match several entries, and the last of
// them is the answer. For entries AA, AB, AB, AC and the key AB it is 3. The result is 0 when
// every entry is greater.
int32_t TIndexTree::LastNotGreater(const TIndexPage& page, const uint8_t* key, int32_t length) const {
  const KeyReader keys(page);
  int32_t low = 1;
  int32_t high = page.GetKeyCount();
  int32_t result = 0;
  if (LeadProbe::Usable(keys_, length)) {
    const LeadProbe probe(keys_, key, length);
    int32_t stride = 0;
    if (const uint8_t* block = keys.WideBlock(stride); block != nullptr)
      return LastNotGreaterByLead(BlockKeys(block, stride), probe, high);
    return LastNotGreaterByLead(keys, probe, high);
  }
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    if (keys_.CompareKeys(keys.Key(middle), key, length) <= 0) {
      result = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return result;
}

// Walks from the hint one entry at a time and stops where the entry is not greater than the key
// and the next one is. From hint 10 to answer 12 it takes two moves and one more pass to confirm.
// After eight passes without an answer it searches the whole page.
int32_t TIndexTree::LastNotGreaterNear(const TIndexPage& page, const KeySearch& search, int32_t hint) const {
  const int32_t count = page.GetKeyCount();
  int32_t result = std::clamp(hint, 0, count);
  const KeyReader keys(page);
  for (int step = 0; step < 8; ++step) {
    if (result > 0 && search.Compare(keys, result) > 0) {
      --result;
    } else if (result < count && search.Compare(keys, result + 1) <= 0) {
      ++result;
    } else {
      return result;
    }
  }
  return search.LastNotGreater(page);
}

// The counterpart of LastNotGreater: for entries AA, AB, AB, AC and the short key AB it gives 2.
// When all entries are smaller the result is one past the last, so callers must test or clamp it
// before reading an entry.
int32_t TIndexTree::FirstNotSmaller(const TIndexPage& page, const uint8_t* key, int32_t length) const {
  const KeyReader keys(page);
  int32_t low = 1;
  int32_t high = page.GetKeyCount();
  int32_t result = high + 1;
  if (LeadProbe::Usable(keys_, length)) {
    const LeadProbe probe(keys_, key, length);
    int32_t stride = 0;
    if (const uint8_t* block = keys.WideBlock(stride); block != nullptr)
      return FirstNotSmallerByLead(BlockKeys(block, stride), probe, high);
    return FirstNotSmallerByLead(keys, probe, high);
  }
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    if (keys_.CompareKeys(keys.Key(middle), key, length) >= 0) {
      result = middle;
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return result;
}

// On an inner page the sub-counts are added up: children with 40, 35 and 50 entries give 125.
int32_t TIndexTree::TotalCount(const TIndexPage& page) {
  if (IsLeafType(page.GetPageType())) return page.GetKeyCount();
  return page.SubCountsBefore(page.GetKeyCount() + 1);
}

int32_t TIndexTree::CountBefore(const TIndexPage& page, int32_t n) {
  if (IsLeafType(page.GetPageType())) return n - 1;
  return page.SubCountsBefore(n);
}

int32_t TIndexTree::CountBefore(const TIndexPage& page, int32_t n, int32_t count, int32_t total) {
  // Adds up whichever side of n is shorter. On a page of 100 entries, n = 90 has 89 entries before
  // it and 11 from it on, so those 11 are summed and taken from the total. A negative total means
  // it is not known, which leaves only the front.
  if (total < 0 || n - 1 <= count - n + 1) return CountBefore(page, n);
  // A sound tree's parent counts what its child holds; a broken one is
  // added up from the front, as before.
  const int32_t from = page.SubCountsFrom(n);
  return from <= total ? total - from : CountBefore(page, n);
}

// Insertion ---------------------------------------------------------------------

void TIndexTree::AddKey(const uint8_t* key, int32_t recordNumber) {
  // An empty tree gets a single page that is root and leaf at once. In a tree with entries the
  // path is filled in on the way down, and InsertIntoPage does the rest from the leaf up.
  const uint32_t root = store_.GetRootPage();
  if (root == 0) {
    PageRef page(store_, TakeIndexPage());
    page->SetPageType(ptRootLeaf);
    const int32_t slot = page->InsertKey(key, 0);
    page->SetKeyRecord(slot, recordNumber);
    page->CompressKeys(slot, true);
    store_.SetRootPage(page->GetPageNumber());
    return;
  }
  if (AddAlongAbsentPath(key, recordNumber)) return;
  level_ = 1;
  uint32_t number = root;
  const KeySearch search(*this, key);
  for (;;) {
    PageRef page(store_, FetchForWrite(number));
    const uint8_t type = page->GetPageType();
    const KeyReader keys(*page);
    // An empty page has no entry to follow, and the page at level 1 must carry one of the two root
    // types.
    if (keys.Count() == 0 || (level_ == 1 && type != ptRoot && type != ptRootLeaf)) Corrupt();
    int32_t slot = search.LastNotGreater(keys);
    // Slot 0 is kept for a leaf: InsertIntoPage inserts after the noted slot, so 0 puts the key at
    // the front.
    path_[level_] = {number, slot};
    if (IsLeafType(type)) {
      InsertIntoPage(level_, key, 0, recordNumber, 0, page.Take());
      return;
    }
    if (!IsInnerType(type)) Corrupt();
    // A key smaller than all separators belongs to the first child. The separators above it are
    // then too high, until UpdateParentKey lowers them to the new first key.
    if (slot == 0) slot = 1;
    path_[level_].Slot = slot;
    // Counts go up on the way down, ahead of the insert itself, so the parents already agree with
    // the leaf when CheckPath looks, and a split only has to divide the count of the page that
    // split.
    page->AddToKeySubCount(slot, 1);
    number = static_cast<uint32_t>(keys.Number(slot));
    if (++level_ > kMaxTreeLevels) Corrupt();
  }
}

// Carries a page's new first key into the entries above it. The walk goes on only while the entry
// rewritten is itself the first of its page. With a leaf at level 3 and path slots 4 at level 1
// and 1 at level 2, entry 1 is rewritten at level 2, then entry 4 at level 1, and there it ends.
void TIndexTree::UpdateParentKey(int level, const uint8_t* key) {
  // A copy the fetches cannot move, in bytes kept for the next call (a run
  // of removals at a leaf's front asks for one each).
  parentKey_.assign(key, key + keys_.KeyLength);
  for (int l = level; l > 1; --l) {
    const int32_t slot = std::max(1, path_[l - 1].Slot);
    PageRef parent(store_, FetchForWrite(path_[l - 1].Page));
    parent->PutKey(slot, parentKey_.data());
    if (slot != 1) break;
  }
}

void TIndexTree::SetEntryKey(int level, int32_t slot, const uint8_t* key) {
  // The key may lie in a page that the fetches below touch, so it is copied first. The inner block
  // releases the page before the levels above are changed.
  const std::vector<uint8_t> copy = CopyKey(key, keys_.KeyLength);
  {
    PageRef page(store_, FetchForWrite(path_[level].Page));
    page->PutKey(slot, copy.data());
  }
  if (slot == 1) UpdateParentKey(level, copy.data());
}

// Inserts after the slot noted in path_ and leaves the new entry's slot there. With moveFrom above
// 0 an entry already on the page is moved to that place instead, so the key count stays the same.
// A page passed as `fetched` belongs to this call from then on; with null the page is fetched from
// the path.
void TIndexTree::InsertIntoPage(int level, const uint8_t* key, int32_t subCount, int32_t number, int32_t moveFrom,
                                TIndexPage* fetched) {
  PageRef page(store_, fetched != nullptr ? fetched : FetchForWrite(path_[level].Page));
  const int32_t slot =
      moveFrom > 0 ? page->MoveKey(moveFrom, key, path_[level].Slot) : page->InsertKey(key, path_[level].Slot);
  page->SetKeyRecord(slot, number);
  page->SetKeySubCount(slot, subCount);
  path_[level].Slot = slot;
  page->CompressKeys(slot, true);
  // Moving entry 1 elsewhere changes the first key just as an insert at the front does.
  if (slot == 1 || moveFrom == 1) UpdateParentKey(level, page->GetKey(1));
  if (!page->IsFull()) {
    page.Release();
    CheckPath(level);
    return;
  }

  // The type is read before the split, because SplitPage turns a root into a plain inner or leaf
  // page and the test for a root would then fail.
  const uint8_t type = page->GetPageType();
  PageRef fresh(store_, TakeIndexPage());
  SplitPage(*page, *fresh, slot);
  if (type == ptRoot || type == ptRootLeaf) {
    if (level != 1) store_.RaiseIndexError(9479);
    // A split root stays in place as the left child, and a new root above it gets two entries,
    // which makes the tree one level higher. path_[1] names the new root, but the deeper levels of
    // path_ are not renumbered.
    PageRef root(store_, TakeIndexPage());
    root->SetPageType(ptRoot);
    int32_t s = root->InsertKey(page->GetKey(1), 0);
    root->SetKeyRecord(s, static_cast<int32_t>(page->GetPageNumber()));
    root->SetKeySubCount(s, TotalCount(*page));
    s = root->InsertKey(fresh->GetKey(1), 1);
    root->SetKeyRecord(s, static_cast<int32_t>(fresh->GetPageNumber()));
    root->SetKeySubCount(s, TotalCount(*fresh));
    store_.SetRootPage(root->GetPageNumber());
    path_[1] = {root->GetPageNumber(), 2};
    return;
  }
  if (level <= 1) Corrupt();
  {
    PageRef parent(store_, FetchForWrite(path_[level - 1].Page));
    // The old page kept only part of its entries, so its parent's count is set afresh. The counts
    // further up stay right, since the entries that left come back under the same parent with the
    // new page's entry.
    parent->SetKeySubCount(path_[level - 1].Slot, TotalCount(*page));
  }
  // Key, count and number are taken while the new page is held; both pages are then released
  // before the parent is changed.
  const std::vector<uint8_t> first = CopyKey(fresh->GetKey(1), keys_.KeyLength);
  const int32_t freshCount = TotalCount(*fresh);
  const int32_t freshNumber = static_cast<int32_t>(fresh->GetPageNumber());
  page.Release();
  fresh.Release();
  // The parent's noted slot is the old page's entry, so the new page lands right behind it: old
  // page at slot 3, new page at slot 4. A parent that fills up splits in the same way.
  InsertIntoPage(level - 1, first.data(), freshCount, freshNumber);
}

// toPosition is the entry to insert after: 0 puts the entry in front, the target's key count puts
// it at the end. CompressKeys runs after an insert but before a delete, so the entry it is told
// about is on the page both times. Parent entries are left to the caller.
void TIndexTree::MoveEntry(TIndexPage& from, int32_t fromSlot, TIndexPage& to, int32_t toPosition) {
  const std::vector<uint8_t> key = CopyKey(from.GetKey(fromSlot), keys_.KeyLength);
  const int32_t number = from.GetKeyRecord(fromSlot);
  const int32_t subCount = from.GetKeySubCount(fromSlot);
  const int32_t slot = to.InsertKey(key.data(), toPosition);
  to.SetKeyRecord(slot, number);
  to.SetKeySubCount(slot, subCount);
  to.CompressKeys(slot, true);
  from.CompressKeys(fromSlot, false);
  from.DeleteKey(fromSlot);
}

bool TIndexTree::SameValues(const TIndexPage& page, int32_t a, int32_t b) const {
  // Equal here means equal except for the last four key bytes. Keys of four bytes or fewer would
  // leave nothing to compare.
  if (keys_.Unique || keys_.FullText || keys_.KeyLength <= 4) return false;
  return keys_.CompareKeys(page.GetKey(a), page.GetKey(b), keys_.KeyLength - 4) == 0;
}

// Returns the first entry that moves to the new page. Half of 101 entries gives 101 - 50 + 1 = 52,
// so 51 stay and 50 move. The first test also makes sure that the entry before the inserted one
// exists.
int32_t TIndexTree::SplitPoint(const TIndexPage& page, int32_t inserted) const {
  const int32_t count = page.GetKeyCount();
  const int32_t half = count - count / 2 + 1;
  if (count < 3 || inserted < 2 || inserted > count) return half;
  if (inserted == count) {
    // An entry added at the very end of a level moves alone, so keys arriving in ascending order
    // leave full pages behind instead of half-empty ones. The same is done when it continues a run
    // of equal values at the end of its page.
    if (page.GetNextPage() == 0 || SameValues(page, inserted - 1, inserted)) return count;
    return half;
  }
  // The inserted entry closes a run of equal values, so the page is cut right behind it. The run
  // stays on the old page, which gains room for more of it.
  if (SameValues(page, inserted - 1, inserted) && !SameValues(page, inserted, inserted + 1)) return inserted + 1;
  return half;
}

void TIndexTree::SplitPage(TIndexPage& old, TIndexPage& fresh, int32_t inserted) {
  const int32_t first = SplitPoint(old, inserted);
  // A root that splits is no longer one, so both halves get the plain type.
  const uint8_t type = IsInnerType(old.GetPageType()) ? ptInner : ptLeaf;
  old.SetPageType(type);
  fresh.SetPageType(type);
  old.MoveTailTo(first, fresh);

  const uint32_t next = old.GetNextPage();
  // Puts the new page between the old one and its successor. With old page 5, next page 9 and new
  // page 14, page 9 points back to 14, 14 points to 9 and 5, and 5 points on to 14.
  if (next != 0) {
    PageRef after(store_, FetchForWrite(next));
    after->SetPriorPage(fresh.GetPageNumber());
  }
  fresh.SetNextPage(next);
  fresh.SetPriorPage(old.GetPageNumber());
  old.SetNextPage(fresh.GetPageNumber());

  // Compressed leaves split by encoded size: move entries across until both fit.
  while (old.IsFull() && old.GetKeyCount() > 1) MoveEntry(old, old.GetKeyCount(), fresh, 0);
  while (fresh.IsFull() && fresh.GetKeyCount() > 1) MoveEntry(fresh, 1, old, old.GetKeyCount());
  // Moving entries back can fill the old page again. If a page is still full after both loops, the
  // entries cannot be shared out between the two.
  if (old.IsFull() || fresh.IsFull()) Corrupt();
}

// Removal -----------------------------------------------------------------------

bool TIndexTree::DescendToKey(const uint8_t* key, PathPages* pages, bool required) {
  // On success path_ and level_ lead to the key's entry, and `pages`, if given, holds every page
  // on the way including the leaf. A missing key raises the index error when it is required;
  // otherwise the result is false and the kept pages are released.
  const uint32_t root = store_.GetRootPage();
  if (root == 0) {
    if (required) Corrupt();
    return false;
  }
  level_ = 1;
  uint32_t number = root;
  const KeySearch search(*this, key);
  for (;;) {
    PageRef page(store_, FetchForWrite(number));
    const KeyReader keys(*page);
    if (keys.Count() == 0) Corrupt();
    // A key below all separators still follows entry 1. On a leaf, entry 1 is then not the key,
    // and the SameKey test turns it down.
    const int32_t slot = std::max(1, search.LastNotGreater(keys));
    path_[level_] = {number, slot};
    const uint8_t type = page->GetPageType();
    if (IsLeafType(type)) {
      if (!SameKey(keys.Key(slot), key)) {
        if (required) Corrupt();
        if (pages != nullptr) pages->Release();
        return false;
      }
      if (pages != nullptr) pages->Keep(level_, page.Take());
      return true;
    }
    if (!IsInnerType(type)) Corrupt();
    number = static_cast<uint32_t>(keys.Number(slot));
    if (pages != nullptr) pages->Keep(level_, page.Take());
    if (++level_ > kMaxTreeLevels) Corrupt();
  }
}

void TIndexTree::DropSubCountsOnPath(const PathPages* pages) {
  // Stops above the leaf, whose entries carry records and no counts. Pages kept by the descent are
  // used as they are; levels without one are fetched and released here.
  for (int level = 1; level < level_; ++level) {
    TIndexPage* kept = pages != nullptr ? pages->At(level) : nullptr;
    PageRef fetched(store_, kept != nullptr ? nullptr : FetchForWrite(path_[level].Page));
    TIndexPage& page = kept != nullptr ? *kept : *fetched;
    page.AddToKeySubCount(path_[level].Slot, -1);
  }
}

bool TIndexTree::PathHolds(const PathPages& pages, const TIndexPage& leaf, const KeySearch& search) const {
  // Every separator on the path is at most the leaf's first key, and the
  // one after it greater than the leaf's last.
  const int32_t count = leaf.GetKeyCount();
  // A key between the first and last entry of the leaf lies within every separator above it, so
  // the levels need not be looked at.
  if (count > 0) {
    const KeyReader keys(leaf);
    if (search.Compare(keys, 1) <= 0 && search.Compare(keys, count) >= 0) return true;
  }
  for (int level = 1; level < level_; ++level) {
    // Uses the kept page without a test, so `pages` must still hold each level above the leaf.
    if (!SlotHolds(*pages.At(level), path_[level].Slot, search.Key())) return false;
  }
  return true;
}

bool TIndexTree::SlotHolds(const TIndexPage& page, int32_t slot, const uint8_t* key) const {
  // AddKey takes slot max(1, LastNotGreater): the same slot when the key
  // lies between its separator and the next.
  const int32_t count = page.GetKeyCount();
  // A lone entry takes any key. In general slot 1 has no lower bound and the last slot no upper
  // one: with separators 10, 20 and 30, slot 1 takes all below 20, slot 2 takes 20 up to but not
  // including 30, and slot 3 takes 30 and above.
  if (slot <= 1 && slot >= count) return true;
  if (!LeadProbe::Usable(keys_, keys_.KeyLength)) {
    if (slot > 1 && Compare(page.GetKey(slot), key) > 0) return false;
    return slot >= count || Compare(page.GetKey(slot + 1), key) > 0;
  }
  const KeyReader keys(page);
  const LeadProbe probe(keys_, key, keys_.KeyLength);
  if (slot > 1 && probe.Compare(keys, slot) > 0) return false;
  return slot >= count || probe.Compare(keys, slot + 1) > 0;
}

void TIndexTree::DeleteKey(const uint8_t* key) {
  // One descent finds the key; the sub-counts along its path drop only once
  // the leaf holds it exactly, so a missing key changes nothing.
  PathPages pages(store_);
  DescendToKey(key, &pages);
  // The leaf is taken out of `pages` first, so it stays held while the pages above are released.
  // RemoveFromPage then fetches the parents itself as far as the change reaches them.
  PageRef leaf(store_, pages.Take(level_));
  DropSubCountsOnPath(&pages);
  pages.Release();
  RemoveFromPage(level_, leaf.Take());
}

bool TIndexTree::DeleteKeyIfPresent(const uint8_t* key) {
  PathPages pages(store_);
  // False means the key is not there, and no count or page has been changed by then.
  if (!DescendToKey(key, &pages, false)) return false;
  PageRef leaf(store_, pages.Take(level_));
  DropSubCountsOnPath(&pages);
  pages.Release();
  RemoveFromPage(level_, leaf.Take());
  return true;
}

// Tries three ways, cheapest first. In a leaf with 10, 20 and 30, changing 20 to 25 rewrites the
// entry in place. Changing it to 35 moves the entry inside the leaf, provided the separators above
// still lead there. Any other key is removed and added anew. The old key has to exist, as the
// descent requires it.
void TIndexTree::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  PathPages pages(store_);
  DescendToKey(oldKey, &pages);
  PageRef leaf(store_, pages.Take(level_));
  const int32_t slot = path_[level_].Slot;
  const KeySearch search(*this, newKey);
  // A new key that sorts between the entry's two neighbours takes the
  // entry's place: nothing moves, and neither first key nor separator
  // changes. A compressed leaf it would overfill gets the old key back.
  if (slot > 1 && slot < leaf->GetKeyCount()) {
    const KeyReader keys(*leaf);
    // The tests leave out the first and last entries, so both neighbours exist and the page's
    // first key cannot change.
    if (search.Compare(keys, slot - 1) <= 0 && search.Compare(keys, slot + 1) > 0 &&
        leaf->ReplaceEntry(slot, newKey, oldKey, recordNumber)) {
      pages.Release();
      leaf.Release();
      CheckPath(level_);
      return;
    }
  }
  // A new key that belongs in the same leaf, which keeps an entry after the
  // old one goes: the leaf alone changes (the counts above stay, separators
  // follow its first key).
  if (leaf->GetKeyCount() >= 2 && PathHolds(pages, *leaf, search)) {
    // The entry moves inside the leaf: only the entries between shift.
    leaf->CompressKeys(slot, false);
    // The old entry is still on the page and is counted in the result. In a leaf of 10, 20, 30 and
    // 40, changing 20 to 35 finds slot 3; once 20 has left, 30 is at slot 2, so the position
    // becomes 2. A place before the old entry needs no such correction.
    const int32_t notGreater = LastNotGreaterNear(*leaf, search, slot);
    path_[level_].Slot = notGreater >= slot ? notGreater - 1 : notGreater;
    pages.Release();
    InsertIntoPage(level_, newKey, 0, recordNumber, slot, leaf.Take());
    return;
  }
  // The counts drop along the old path here, and AddKey raises them along the new one. The pages
  // have to be released in between, since the removal may free pages or change the root, and
  // AddKey starts again from the root.
  DropSubCountsOnPath(&pages);
  pages.Release();
  RemoveFromPage(level_, leaf.Take());
  AddKey(newKey, recordNumber);
}

void TIndexTree::UnlinkPage(TIndexPage& page) {
  const uint32_t prior = page.GetPriorPage();
  const uint32_t next = page.GetNextPage();
  // Joins both neighbours to each other: with pages 4, 7 and 9 in a row, taking out 7 links 9 back
  // to 4 and 4 on to 9. A link of 0 marks an end of the level and has no page to update.
  if (next != 0) {
    PageRef after(store_, FetchForWrite(next));
    after->SetPriorPage(prior);
  }
  if (prior != 0) {
    PageRef before(store_, FetchForWrite(prior));
    before->SetNextPage(next);
  }
  page.SetPriorPage(0);
  page.SetNextPage(0);
}

// Removes the entry noted in path_ at this level. The sub-counts above must have been lowered
// already. An emptied page is itself removed from its parent by a call one level up, which can go
// on to the root. A page passed as `fetched` is released here.
void TIndexTree::RemoveFromPage(int level, TIndexPage* fetched) {
  PageRef page(store_, fetched != nullptr ? fetched : FetchForWrite(path_[level].Page));
  int32_t slot = path_[level].Slot;
  if (slot < 1 || slot > page->GetKeyCount()) Corrupt();
  page->CompressKeys(slot, false);
  page->DeleteKey(slot);
  const int32_t count = page->GetKeyCount();
  // When the last entry went, the slot moves back onto the one before it; it becomes 0 on an empty
  // page.
  if (slot > count) slot = count;
  path_[level].Slot = slot;
  if (count > 0 && slot == 1) UpdateParentKey(level, page->GetKey(1));

  const uint8_t type = page->GetPageType();
  if (IsInnerType(type)) {
    if (level == 1) {
      // An inner root with one child hands the tree to that child.
      if (count == 1) {
        const uint32_t child = static_cast<uint32_t>(page->GetKeyRecord(1));
        PageRef below(store_, FetchForWrite(child));
        // The child takes over as the root with everything that VerifyTree expects of one: a root
        // type and no neighbours. The old root is freed and the tree is one level lower.
        below->SetPageType(IsLeafType(below->GetPageType()) ? ptRootLeaf : ptRoot);
        below->SetPriorPage(0);
        below->SetNextPage(0);
        store_.SetRootPage(child);
        ReturnIndexPage(page.get());
      } else if (count == 0) {
        ReturnIndexPage(page.get());
        store_.SetRootPage(0);
      }
      return;
    }
    // An inner page at half its capacity or more is left alone: with a maximum of 51 keys the
    // limit is 25.
    if (count >= page->GetMaxKeys() / 2) {
      page.Release();
      CheckPath(level);
      return;
    }
    page.Release();
    RebalanceInner(level);
    return;
  }

  // Leaves are not merged or refilled; one with a single key left stays as it is. A leaf leaves
  // the tree only once it is empty.
  if (count > 0) {
    page.Release();
    CheckPath(level);
    return;
  }
  // The root leaf has lost its last key, so the tree is empty and the root number becomes 0, which
  // AddKey takes as the sign to start afresh.
  if (level == 1) {
    page->SetPriorPage(0);
    page->SetNextPage(0);
    ReturnIndexPage(page.get());
    store_.SetRootPage(0);
    return;
  }
  // The neighbours are joined before the page is freed, as the reset overwrites its links. The
  // parent's entry goes last, at the slot the descent noted.
  UnlinkPage(*page);
  ReturnIndexPage(page.get());
  page.Release();
  RemoveFromPage(level - 1);
}

// An inner page below half its capacity (not the root): merge with or borrow
// from a sibling under the same parent. Separator keys follow the children's
// first keys on both sides.
void TIndexTree::RebalanceInner(int level) {
  PageRef page(store_, FetchForWrite(path_[level].Page));
  PageRef parent(store_, FetchForWrite(path_[level - 1].Page));
  // The parent's slot has to lead back to this page, otherwise the wrong sibling would be changed.
  const int32_t d = path_[level - 1].Slot;
  if (d < 1 || d > parent->GetKeyCount() ||
      static_cast<uint32_t>(parent->GetKeyRecord(d)) != page->GetPageNumber()) {
    Corrupt();
  }
  if (parent->GetKeyCount() < 2) {
    // No sibling under this parent: an emptied page leaves the tree, a page
    // with entries stays as it is.
    if (page->GetKeyCount() > 0) return;
    UnlinkPage(*page);
    ReturnIndexPage(page.get());
    page.Release();
    parent.Release();
    RemoveFromPage(level - 1);
    return;
  }
  const int32_t capacity = page->GetMaxKeys();
  // The first child has no left sibling under this parent, so it works with the right one; every
  // other child uses its left neighbour.
  if (d == 1) {
    const uint32_t rightNumber = static_cast<uint32_t>(parent->GetKeyRecord(2));
    if (page->GetNextPage() != rightNumber) Corrupt();
    PageRef right(store_, FetchForWrite(rightNumber));
    const int32_t total = page->GetKeyCount() + right->GetKeyCount();
    // Merges only if the result stays below capacity. With a capacity of 50, 24 and 25 entries
    // merge into 49, while 24 and 40 are evened out to 32 each. The right page is the one that
    // stays, so the entries go to its front one by one, the last first, which keeps their order.
    if (total < capacity) {
      while (page->GetKeyCount() > 0) MoveEntry(*page, page->GetKeyCount(), *right, 0);
      const uint32_t prior = page->GetPriorPage();
      right->SetPriorPage(prior);
      if (prior != 0) {
        PageRef before(store_, FetchForWrite(prior));
        before->SetNextPage(rightNumber);
      }
      page->SetPriorPage(0);
      page->SetNextPage(0);
      ReturnIndexPage(page.get());
      // The right page now starts with the keys of the page that goes. Its parent entry is put
      // right while it is still number 2; removing entry 1 then makes it the first, and
      // RemoveFromPage carries its key further up.
      parent->PutKey(2, right->GetKey(1));
      parent->SetKeySubCount(2, TotalCount(*right));
      page.Release();
      right.Release();
      parent.Release();
      path_[level - 1].Slot = 1;
      RemoveFromPage(level - 1);
      return;
    }
    const int32_t keep = total / 2;
    while (page->GetKeyCount() < keep) MoveEntry(*right, 1, *page, page->GetKeyCount());
    while (page->GetKeyCount() > keep) MoveEntry(*page, page->GetKeyCount(), *right, 0);
    parent->SetKeySubCount(1, TotalCount(*page));
    parent->PutKey(2, right->GetKey(1));
    parent->SetKeySubCount(2, TotalCount(*right));
    // Entry 1 can be the first key of pages further up as well, so it is set through SetEntryKey,
    // which carries it on. The key is copied because the pages are released first.
    const std::vector<uint8_t> first = CopyKey(page->GetKey(1), keys_.KeyLength);
    page.Release();
    right.Release();
    parent.Release();
    SetEntryKey(level - 1, 1, first.data());
    return;
  }

  const uint32_t leftNumber = static_cast<uint32_t>(parent->GetKeyRecord(d - 1));
  // The sibling link and the parent's entries have to name the same page, since both are about to
  // be changed on the strength of it.
  if (page->GetPriorPage() != leftNumber) Corrupt();
  PageRef left(store_, FetchForWrite(leftNumber));
  const int32_t total = left->GetKeyCount() + page->GetKeyCount();
  if (total < capacity) {
    while (page->GetKeyCount() > 0) MoveEntry(*page, 1, *left, left->GetKeyCount());
    // The left page stays and takes over the link to the page behind. Its own first key does not
    // change, so only its sub-count in the parent is set, and entry d goes with the emptied page.
    const uint32_t next = page->GetNextPage();
    left->SetNextPage(next);
    if (next != 0) {
      PageRef after(store_, FetchForWrite(next));
      after->SetPriorPage(leftNumber);
    }
    page->SetPriorPage(0);
    page->SetNextPage(0);
    ReturnIndexPage(page.get());
    parent->SetKeySubCount(d - 1, TotalCount(*left));
    page.Release();
    left.Release();
    parent.Release();
    path_[level - 1].Slot = d;
    RemoveFromPage(level - 1);
    return;
  }
  // The left page gets the odd entry: of 65, it keeps 33 and the page gets 32. Only the separator
  // at d changes, and as d is above 1 the parent's first key stays the same.
  const int32_t keepLeft = total - total / 2;
  while (left->GetKeyCount() > keepLeft) MoveEntry(*left, left->GetKeyCount(), *page, 0);
  while (left->GetKeyCount() < keepLeft) MoveEntry(*page, 1, *left, left->GetKeyCount());
  parent->PutKey(d, page->GetKey(1));
  parent->SetKeySubCount(d, TotalCount(*page));
  parent->SetKeySubCount(d - 1, TotalCount(*left));
}

// Invariant checks --------------------------------------------------------------

void TIndexTree::CheckPageOrder([[maybe_unused]] const TIndexPage& page) const {
#if defined(KORVEX_CHECK_INVARIANTS)
  // The order is strict, so two equal whole keys on a page break it too.
  for (int32_t i = 2; i <= page.GetKeyCount(); ++i) KORVEX_INVARIANT(Compare(page.GetKey(i - 1), page.GetKey(i)) < 0);
#endif
}

// Does nothing unless KORVEX_CHECK_INVARIANTS is defined. Then it goes up path_ from the given
// level and checks each parent entry against its child: the page number, the first key and, where
// counts are kept, the number of entries.
void TIndexTree::CheckPath([[maybe_unused]] int level) {
#if defined(KORVEX_CHECK_INVARIANTS)
  for (int l = level; l >= 1; --l) {
    PageRef page(store_, FetchForWrite(path_[l].Page));
    CheckPageOrder(*page);
    if (l == 1 || page->GetKeyCount() == 0) continue;
    PageRef parent(store_, FetchForWrite(path_[l - 1].Page));
    const int32_t slot = std::max(1, path_[l - 1].Slot);
    KORVEX_INVARIANT(slot <= parent->GetKeyCount());
    KORVEX_INVARIANT(static_cast<uint32_t>(parent->GetKeyRecord(slot)) == path_[l].Page);
    KORVEX_INVARIANT(Compare(parent->GetKey(slot), page->GetKey(1)) == 0);
    KORVEX_INVARIANT(keys_.NoCounts || parent->GetKeySubCount(slot) == TotalCount(*page));
  }
#endif
}

void TIndexTree::FreeIndexPages(uint32_t pageNumber) {
  // The child numbers are collected and the page released before the calls below, so a deep tree
  // does not keep a page held at each level. The page is freed after its children, and the stored
  // root number is not changed here.
  std::vector<uint32_t> children;
  {
    PageRef page(store_, FetchForWrite(pageNumber));
    if (IsInnerType(page->GetPageType())) {
      for (int32_t i = 1; i <= page->GetKeyCount(); ++i) children.push_back(static_cast<uint32_t>(page->GetKeyRecord(i)));
    }
  }
  for (uint32_t child : children) FreeIndexPages(child);
  PageRef page(store_, FetchForWrite(pageNumber));
  ReturnIndexPage(page.get());
}

// Searches and walks --------------------------------------------------------------

bool TIndexTree::FindExactKey(const uint8_t* key) {
  // A descent that counts no ordinal; it keeps its slots for AddKey.
  absent_.Stamp = 0;
  const uint32_t root = store_.GetRootPage();
  if (root == 0) return false;
  const KeySearch search(*this, key);
  uint32_t number = root;
  for (int level = 1;; ++level) {
    if (level > kMaxTreeLevels) Corrupt();
    PageRef page(store_, FetchForWrite(number));
    const KeyReader keys(*page);
    if (keys.Count() == 0) Corrupt();
    // The unclamped slot goes into the saved path, because a 0 at the leaf tells the later insert
    // to go to the front. Only the slot followed downwards is raised to 1.
    const int32_t found = search.LastNotGreater(keys);
    const int32_t slot = std::max(1, found);
    absent_.Path[level] = {number, found};
    const uint8_t type = page->GetPageType();
    if (IsLeafType(type)) {
      if (SameKey(keys.Key(slot), key)) return true;
      page.Release();
      absent_.Root = root;
      absent_.Levels = level;
      absent_.Key.assign(key, key + keys_.KeyLength);
      // The stamp is set last, and only for a missing key. While it is 0 the saved path counts as
      // unusable, so a descent that ended early leaves nothing to be followed.
      absent_.Stamp = store_.ChangeStamp();
      return false;
    }
    if (!IsInnerType(type)) Corrupt();
    number = static_cast<uint32_t>(keys.Number(slot));
  }
}

bool TIndexTree::AddAlongAbsentPath(const uint8_t* key, int32_t recordNumber) {
  // The path serves one insert at most, as the stamp is cleared on the first try. It is followed
  // only if the store's change stamp, the root and the whole key are the same as in FindExactKey;
  // otherwise AddKey searches as usual.
  const uint64_t stamp = std::exchange(absent_.Stamp, 0);
  if (stamp == 0 || stamp != store_.ChangeStamp() || absent_.Root != store_.GetRootPage() ||
      std::memcmp(absent_.Key.data(), key, static_cast<size_t>(keys_.KeyLength)) != 0)
    return false;
  // Every page holds what the descent saw: AddKey's descent, without the
  // searches.
  for (level_ = 1;; ++level_) {
    const PathLevel step = absent_.Path[level_];
    PageRef page(store_, FetchForWrite(step.Page));
    const uint8_t type = page->GetPageType();
    path_[level_] = step;
    if (level_ == absent_.Levels) {
      if (!IsLeafType(type)) Corrupt();
      InsertIntoPage(level_, key, 0, recordNumber, 0, page.Take());
      return true;
    }
    if (!IsInnerType(type)) Corrupt();
    // The same steps as in AddKey: the clamped slot is followed and counted up, while a leaf keeps
    // its slot of 0.
    const int32_t slot = std::max(1, step.Slot);
    path_[level_].Slot = slot;
    page->AddToKeySubCount(slot, 1);
  }
}

// False means a page could not be fetched and the position is unset. An empty tree gives true with
// `found` false and no position. Only `length` bytes of the key are compared, so `found` can be
// true for a leading part of a key.
bool TIndexTree::Search(TTreeSearch kind, const uint8_t* key, int32_t length, bool after, TTreePosition& position,
                        bool& found, TLeafCopy* entry) {
  position = {};
  found = false;
  uint32_t number = store_.GetRootPage();
  if (number == 0) return true;
  int32_t ordinal = 0;
  // The leaf entries below the page, from its parent's sub-count.
  int32_t total = -1;
  for (int level = 1;; ++level) {
    if (level > kMaxTreeLevels) Corrupt();
    PageRef page(store_, Fetch(number));
    if (!page) return false;
    const int32_t count = page->GetKeyCount();
    if (count == 0) Corrupt();
    const uint8_t type = page->GetPageType();
    if (IsInnerType(type)) {
      const int32_t slot = std::max(1, LastNotGreater(*page, key, length));
      // Sums up the entries in the children passed over. With sub-counts 40, 35 and 50, slot 3
      // adds 75, and slot 4 in the leaf below gives the ordinal 79. The chosen child's own count
      // becomes the total for the next level, or -1 where counts are not kept.
      ordinal += CountBefore(*page, slot, count, total);
      total = keys_.NoCounts ? -1 : page->GetKeySubCount(slot);
      number = static_cast<uint32_t>(page->GetKeyRecord(slot));
      continue;
    }
    if (!IsLeafType(type)) Corrupt();
    int32_t slot;
    switch (kind) {
      case TTreeSearch::Exact:
      case TTreeSearch::UpperBound:
        slot = std::max(1, LastNotGreater(*page, key, length));
        break;
      case TTreeSearch::LowerBound:
        // Past the last entry, the slot falls back to the last one of this leaf. The position can
        // then be on an entry smaller than the key, which `found` being false shows.
        slot = std::min(count, FirstNotSmaller(*page, key, length));
        break;
      case TTreeSearch::Nearest:
      default: {
        // An equal entry wins, the first one if there are several. Without one `after` picks the
        // side: among 10, 20 and 30, the key 25 gives slot 3 with it and slot 2 without. Both are
        // kept within the leaf.
        const int32_t first = FirstNotSmaller(*page, key, length);
        if (first <= count && keys_.CompareKeys(page->GetKey(first), key, length) == 0) {
          slot = first;
        } else if (after) {
          slot = std::min(count, first);
        } else {
          slot = std::max(1, first - 1);
        }
        break;
      }
    }
    found = keys_.CompareKeys(page->GetKey(slot), key, length) == 0;
    position = {number, slot, ordinal + slot};
    // Copies just the entry found, not the leaf. Count is still that of the whole leaf and First
    // tells which entry was copied; Whole is true only when the leaf holds no other.
    if (entry != nullptr) {
      entry->Page = number;
      entry->PriorPage = page->GetPriorPage();
      entry->NextPage = page->GetNextPage();
      entry->Count = count;
      entry->KeyLength = keys_.KeyLength;
      entry->Stride = keys_.KeyLength + 4;
      entry->NumberOffset = keys_.KeyLength;
      entry->First = slot;
      entry->Whole = count == 1;
      entry->Entries.resize(static_cast<size_t>(entry->Stride));
      std::memcpy(entry->Entries.data(), page->GetKey(slot), keys_.KeyLength);
      StoreU32(entry->Entries.data() + entry->NumberOffset, static_cast<uint32_t>(page->GetKeyRecord(slot)));
      entry->Stamp = store_.ChangeStamp();
    }
    return true;
  }
}

bool TIndexTree::SeekOrdinal(int32_t ordinal, TTreePosition& position, bool& found) {
  position = {};
  found = false;
  uint32_t number = store_.GetRootPage();
  if (number == 0) return true;
  int32_t before = 0;
  for (int level = 1;; ++level) {
    if (level > kMaxTreeLevels) Corrupt();
    PageRef page(store_, Fetch(number));
    if (!page) return false;
    const int32_t count = page->GetKeyCount();
    if (count == 0) Corrupt();
    if (IsInnerType(page->GetPageType())) {
      int32_t slot = count;
      for (int32_t i = 1; i <= count; ++i) {
        const int32_t sub = page->GetKeySubCount(i);
        // Passes over children until the ordinal falls into one. With sub-counts 40, 35 and 50,
        // ordinal 60 leaves 40 behind and enters child 2, where slot 20 is the answer. The last
        // child is taken for anything beyond.
        if (before + sub >= ordinal || i == count) {
          slot = i;
          break;
        }
        before += sub;
      }
      number = static_cast<uint32_t>(page->GetKeyRecord(slot));
      continue;
    }
    // An ordinal out of range ends on the nearest entry, the first for 0 and the last for one too
    // large, and `found` is then false.
    const int32_t slot = std::clamp(ordinal - before, 1, count);
    found = before + slot == ordinal;
    position = {number, slot, before + slot};
    return true;
  }
}

bool TIndexTree::First(TTreePosition& position) {
  position = {};
  // An empty tree skips the loop and returns true with the position unset, which tells it from a
  // failed fetch.
  uint32_t number = store_.GetRootPage();
  for (int level = 1; number != 0; ++level) {
    if (level > kMaxTreeLevels) Corrupt();
    PageRef page(store_, Fetch(number));
    if (!page) return false;
    if (page->GetKeyCount() == 0) Corrupt();
    if (IsLeafType(page->GetPageType())) {
      position = {number, 1, 1};
      return true;
    }
    number = static_cast<uint32_t>(page->GetKeyRecord(1));
  }
  return true;
}

bool TIndexTree::Last(TTreePosition& position) {
  position = {};
  uint32_t number = store_.GetRootPage();
  int32_t before = 0;
  for (int level = 1; number != 0; ++level) {
    if (level > kMaxTreeLevels) Corrupt();
    PageRef page(store_, Fetch(number));
    if (!page) return false;
    const int32_t count = page->GetKeyCount();
    if (count == 0) Corrupt();
    if (IsLeafType(page->GetPageType())) {
      position = {number, count, before + count};
      return true;
    }
    // The last child is followed, so the counts of all children before it are added up on each
    // level to give the last entry's ordinal.
    before += CountBefore(*page, count);
    number = static_cast<uint32_t>(page->GetKeyRecord(count));
  }
  return true;
}

// True with `moved` false means there is no further entry. False means that the tree no longer
// fits the position; the position is then left unchanged.
bool TIndexTree::Next(TTreePosition& position, bool& moved) {
  moved = false;
  if (!position.IsSet()) return true;
  PageRef page(store_, Fetch(position.Page));
  if (!page || page->GetKeyCount() == 0) return false;
  if (position.Slot < page->GetKeyCount()) {
    ++position.Slot;
    ++position.Ordinal;
    moved = true;
    return true;
  }
  const uint32_t next = page->GetNextPage();
  if (next == 0) return true;
  // The last key is copied because its page is released before the next one is fetched, and the
  // check of the new page still needs it.
  TKeyBuffer last{};
  std::memcpy(last.data(), page->GetKey(page->GetKeyCount()), keys_.KeyLength);
  // Given back first: a fetch that finds the table changed drops the cache.
  page.Release();
  PageRef after(store_, Fetch(next));
  if (!after || after->GetKeyCount() == 0) return false;
  // A chain that leads back is taken for a change (the caller's restarts end
  // in the index error).
  if (after->GetPriorPage() != position.Page || Compare(last.data(), after->GetKey(1)) >= 0) return false;
  position = {next, 1, position.Ordinal + 1};
  moved = true;
  return true;
}

bool TIndexTree::Prior(TTreePosition& position, bool& moved) {
  moved = false;
  if (!position.IsSet()) return true;
  PageRef page(store_, Fetch(position.Page));
  if (!page || page->GetKeyCount() == 0) return false;
  if (position.Slot > 1) {
    --position.Slot;
    --position.Ordinal;
    moved = true;
    return true;
  }
  const uint32_t prior = page->GetPriorPage();
  if (prior == 0) return true;
  TKeyBuffer first{};
  std::memcpy(first.data(), page->GetKey(1), keys_.KeyLength);
  page.Release();
  PageRef before(store_, Fetch(prior));
  if (!before || before->GetKeyCount() == 0) return false;
  // The mirror of the check in Next: the page before must point on to this one, and its last key
  // must be smaller than the first key here.
  if (before->GetNextPage() != position.Page || Compare(before->GetKey(before->GetKeyCount()), first.data()) >= 0)
    return false;
  position = {prior, before->GetKeyCount(), position.Ordinal - 1};
  moved = true;
  return true;
}

bool TIndexTree::ReadEntry(const TTreePosition& position, uint8_t* key, int32_t& recordNumber) {
  PageRef page(store_, Fetch(position.Page));
  // The slot is checked against the page as it is now, since entries may have gone since the
  // position was taken. The caller's key buffer needs room for KeyLength bytes.
  if (!page || position.Slot < 1 || position.Slot > page->GetKeyCount()) return false;
  std::memcpy(key, page->GetKey(position.Slot), keys_.KeyLength);
  recordNumber = page->GetKeyRecord(position.Slot);
  return true;
}

bool TIndexTree::CopyLeaf(uint32_t pageNumber, TLeafCopy& copy) {
  copy.Clear();
  copy.KeyLength = keys_.KeyLength;
  PageRef page(store_, Fetch(pageNumber));
  if (!page) return false;
  copy.Page = pageNumber;
  copy.PriorPage = page->GetPriorPage();
  copy.NextPage = page->GetNextPage();
  // For an inner page only the number and links are filled in; the result is still true, with no
  // entries copied.
  if (!IsLeafType(page->GetPageType())) return true;
  const int32_t count = page->GetKeyCount();
  // One block copy when the page keeps its entries so, else entry by entry.
  int32_t stride = 0;
  int32_t numberOffset = 0;
  const uint8_t* block = page->EntryBlock(count, stride, numberOffset);
  // The block is taken over as it is only if each entry has the whole key first and the 4-byte
  // number behind it. A 10-byte key with its number at 12 and a stride of 16 passes, as 12 + 4 is
  // not above 16.
  if (block != nullptr && stride >= keys_.KeyLength && numberOffset >= keys_.KeyLength && numberOffset + 4 <= stride) {
    copy.Stride = stride;
    copy.NumberOffset = numberOffset;
    copy.Entries.assign(block, block + static_cast<size_t>(count) * stride);
  } else {
    copy.Stride = keys_.KeyLength + 4;
    copy.NumberOffset = keys_.KeyLength;
    copy.Entries.resize(static_cast<size_t>(count) * copy.Stride);
    for (int32_t i = 1; i <= count; ++i) {
      uint8_t* entry = copy.Entries.data() + static_cast<size_t>(i - 1) * copy.Stride;
      std::memcpy(entry, page->GetKey(i), keys_.KeyLength);
      StoreU32(entry + copy.NumberOffset, static_cast<uint32_t>(page->GetKeyRecord(i)));
    }
  }
  copy.Count = count;
  copy.Stamp = store_.ChangeStamp();
  return true;
}

bool TIndexTree::LinkedOn(const TLeafCopy& from, const TLeafCopy& to, bool forward) const {
  // Two leaf copies join up only if the link and the keys both agree, so a leaf that moved or
  // changed between the two reads is noticed. An empty copy has no key to compare and never joins.
  if (from.Count == 0 || to.Count == 0) return false;
  if (forward) return to.PriorPage == from.Page && Compare(from.Key(from.Count), to.Key(1)) < 0;
  return to.NextPage == from.Page && Compare(to.Key(to.Count), from.Key(1)) < 0;
}

bool TIndexTree::CountKeys(int32_t& count) {
  count = 0;
  const uint32_t root = store_.GetRootPage();
  if (root == 0) return true;
  PageRef page(store_, Fetch(root));
  if (!page) return false;
  // The root alone gives the number, from its sub-counts or, as a leaf, from its own entries; no
  // other page is read.
  count = TotalCount(*page);
  return true;
}

// Sets the bit of each record from the position through the last key not above endKey, leaf by
// leaf. The position ends on the last entry marked, or on the first entry beyond endKey if a page
// starts with one. False means that a page was missing, empty or out of line; bits set before that
// stay set.
bool TIndexTree::MarkKeysUpTo(TTreePosition& position, TRecordsBitmap& bitmap, const uint8_t* endKey) {
  uint32_t from = 0;  // the page walked before, with its last key
  TKeyBuffer last{};
  while (position.IsSet()) {
    PageRef page(store_, Fetch(position.Page));
    if (!page) return false;
    const int32_t count = page->GetKeyCount();
    if (count == 0) return false;
    // A chain that leads back would be walked for ever: taken for a change.
    if (from != 0 && (page->GetPriorPage() != from || Compare(last.data(), page->GetKey(1)) >= 0)) return false;
    if (position.Slot < 1) position.Slot = 1;
    if (position.Slot > count || Compare(page->GetKey(position.Slot), endKey) > 0) return true;
    // If the page's last key is still within the end, all of the page counts and no search is
    // needed.
    const bool wholePage = Compare(page->GetKey(count), endKey) <= 0;
    const int32_t end = wholePage ? count : std::max(1, LastNotGreater(*page, endKey, keys_.KeyLength));
    for (int32_t i = position.Slot; i <= end; ++i) bitmap.SetBit(page->GetKeyRecord(i));
    // Slot and ordinal move by the same amount: going from slot 3 to slot 10 adds 7, and stepping
    // to the next page adds 1 more.
    position.Ordinal += end - position.Slot;
    position.Slot = end;
    if (!wholePage) return true;
    const uint32_t next = page->GetNextPage();
    if (next == 0) return true;
    from = position.Page;
    std::memcpy(last.data(), page->GetKey(count), keys_.KeyLength);
    position = {next, 1, position.Ordinal + 1};
  }
  return true;
}

// Checks ------------------------------------------------------------------------

bool TIndexTree::VerifySubtree(uint32_t pageNumber, const uint8_t* separatorKey, int32_t expectedCount,
                               int32_t recordLimit) {
  // Checks a page and all below it: keys strictly ascending, the first key equal to the parent's
  // separator, and record numbers from 1 to the limit. The root is passed without a separator.
  if (pageNumber == 0 || pageNumber > store_.GetLastPageNumber()) return false;
  PageRef page(store_, Fetch(pageNumber));
  if (!page) return false;
  const int32_t count = page->GetKeyCount();
  if (count == 0) return false;
  if (separatorKey != nullptr && Compare(page->GetKey(1), separatorKey) != 0) return false;
  for (int32_t i = 2; i <= count; ++i) {
    if (Compare(page->GetKey(i - 1), page->GetKey(i)) >= 0) return false;
  }
  const uint8_t type = page->GetPageType();
  int32_t total = 0;
  if (IsLeafType(type)) {
    for (int32_t i = 1; i <= count; ++i) {
      const int32_t record = page->GetKeyRecord(i);
      if (record < 1 || record > recordLimit) return false;
    }
    total = count;
  } else if (IsInnerType(type)) {
    for (int32_t i = 1; i <= count; ++i) {
      const std::vector<uint8_t> separator = CopyKey(page->GetKey(i), keys_.KeyLength);
      // Where counts are not kept, -1 goes down as the expected number and the test at the end is
      // left out. Otherwise each child must hold what its entry says, and the sum must match the
      // entry one level up.
      const int32_t sub = keys_.NoCounts ? -1 : page->GetKeySubCount(i);
      if (!VerifySubtree(static_cast<uint32_t>(page->GetKeyRecord(i)), separator.data(), sub, recordLimit)) {
        return false;
      }
      total += sub;
    }
  } else {
    return false;
  }
  return keys_.NoCounts || expectedCount < 0 || total == expectedCount;
}

bool TIndexTree::VerifyKeyPath(const uint8_t* key, int32_t recordNumber) {
  uint32_t number = store_.GetRootPage();
  std::vector<uint8_t> separator;
  for (int level = 1; number != 0 && level <= kMaxTreeLevels; ++level) {
    PageRef page(store_, Fetch(number));
    if (!page || page->GetKeyCount() == 0) return false;
    // Each page below the root has to begin with exactly the separator that led to it. The
    // separator is a copy, because the parent is released by then.
    if (!separator.empty() && Compare(page->GetKey(1), separator.data()) != 0) return false;
    const int32_t slot = LastNotGreater(*page, key, keys_.KeyLength);
    if (IsLeafType(page->GetPageType())) {
      // The entry must match the whole key and carry this record number. A slot of 0, with all
      // keys greater, fails before entry 0 could be read.
      return slot > 0 && Compare(page->GetKey(slot), key) == 0 && page->GetKeyRecord(slot) == recordNumber;
    }
    const int32_t taken = std::max(1, slot);
    separator = CopyKey(page->GetKey(taken), keys_.KeyLength);
    number = static_cast<uint32_t>(page->GetKeyRecord(taken));
  }
  return false;
}

// Walks each level from its leftmost page along the next links, which VerifySubtree does not look
// at. Key order and prior links are checked across page borders, so a chain that leads back fails
// instead of going round for ever.
bool TIndexTree::VerifyLevels(int32_t rootCount) {
  uint32_t leftmost = store_.GetRootPage();
  for (int level = 1; leftmost != 0 && level <= kMaxTreeLevels; ++level) {
    uint32_t number = leftmost;
    uint32_t prior = 0;
    std::vector<uint8_t> last;
    int32_t entries = 0;
    bool leaves = false;
    uint32_t below = 0;
    while (number != 0) {
      PageRef page(store_, Fetch(number));
      if (!page || page->GetKeyCount() == 0 || page->GetPriorPage() != prior) return false;
      leaves = IsLeafType(page->GetPageType());
      // The first child of the leftmost page starts the next level down.
      if (number == leftmost && !leaves) below = static_cast<uint32_t>(page->GetKeyRecord(1));
      for (int32_t i = 1; i <= page->GetKeyCount(); ++i) {
        if (!last.empty() && Compare(last.data(), page->GetKey(i)) >= 0) return false;
        last = CopyKey(page->GetKey(i), keys_.KeyLength);
      }
      entries += page->GetKeyCount();
      prior = number;
      number = page->GetNextPage();
    }
    // The leaf level is the last one; its entries are added up over the whole chain and compared
    // with the count from the root.
    if (leaves) return keys_.NoCounts || entries == rootCount;
    leftmost = below;
  }
  return false;
}

bool TIndexTree::VerifyTree(int32_t recordLimit) {
  const uint32_t root = store_.GetRootPage();
  // An empty tree is sound. Otherwise the root needs a root type and no neighbours before its
  // subtree and the links of each level are checked, the second only if the first holds.
  if (root == 0) return true;
  int32_t count = 0;
  {
    PageRef page(store_, Fetch(root));
    if (!page) return false;
    const uint8_t type = page->GetPageType();
    if (type != ptRoot && type != ptRootLeaf) return false;
    if (page->GetPriorPage() != 0 || page->GetNextPage() != 0) return false;
    count = TotalCount(*page);
  }
  return VerifySubtree(root, nullptr, keys_.NoCounts ? -1 : count, recordLimit) && VerifyLevels(count);
}

}  // namespace korvex
