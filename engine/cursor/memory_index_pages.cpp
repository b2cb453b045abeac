/*
 * Keeps the pages of one index as flat arrays of fixed-size entries and works out how much room
 * those entries would take in the packed page format. A caller gets pages by number from the
 * store, inserts or deletes keys, then fills in the record reference and, above the leaves, the
 * key count. On compressed leaves CompressKeys must run after InsertKey but before DeleteKey,
 * because it reads the entry concerned. IsFull then judges the packed size, not the memory used.
 */
#include "engine/cursor/memory_index_pages.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/session/data_engine.h"

namespace korvex {

namespace {

constexpr int32_t kPageHeader = 13;
// Each count is stored in a single byte of the entry, so a longer run of equal or zero bytes is
// cut off here.
constexpr int32_t kMaxCompressCount = 254;

}  // namespace

TMemoryIndexPage::TMemoryIndexPage(uint32_t number, const TKeyDescriptor& keys, int32_t pageSize)
    : number_(number),
      keyLength_(keys.KeyLength),
      unique_(keys.Unique),
      noCounts_(keys.NoCounts),
      compression_(keys.Compression),
      area_(pageSize - kPageHeader) {}

// The page number, key settings and area stay; the type goes back to ptRoot, so a leaf needs
// SetPageType afterwards.
void TMemoryIndexPage::ResetForIndex() {
  type_ = ptRoot;
  count_ = 0;
  prior_ = 0;
  next_ = 0;
  used_ = 0;
  entries_.clear();
}

// Lead, trail and used_ are left as they were, so a compressed leaf needs ComputeUsedBytes after a
// key is overwritten.
void TMemoryIndexPage::PutKey(int32_t n, const uint8_t* key) {
  if (n >= 1 && n <= count_) std::memmove(Entry(n), key, static_cast<size_t>(keyLength_));
}

int32_t TMemoryIndexPage::GetKeyRecord(int32_t n) const {
  if (n < 1 || n > count_) return 0;
  int32_t value;
  std::memcpy(&value, Entry(n) + keyLength_, 4);
  return value;
}

void TMemoryIndexPage::SetKeyRecord(int32_t n, int32_t value) {
  if (n >= 1 && n <= count_) std::memcpy(Entry(n) + keyLength_, &value, 4);
}

int32_t TMemoryIndexPage::GetKeySubCount(int32_t n) const {
  if (count_ == 0) return 0;
  // Each leaf key stands for one record, whatever n is; the stored count is not read.
  if (type_ == ptLeaf || type_ == ptRootLeaf) return 1;
  if (noCounts_ || n < 1 || n > count_) return 0;
  int32_t value;
  std::memcpy(&value, Entry(n) + keyLength_ + 4, 4);
  return value;
}

void TMemoryIndexPage::SetKeySubCount(int32_t n, int32_t count) {
  if (noCounts_ || type_ == ptLeaf || type_ == ptRootLeaf || n < 1 || n > count_) return;
  std::memcpy(Entry(n) + keyLength_ + 4, &count, 4);
}

// position is the number of entries that stay in front, so 0 inserts at the top and returns 1.
// Room is not checked here.
int32_t TMemoryIndexPage::InsertKey(const uint8_t* key, int32_t position) {
  position = std::clamp(position, 0, count_);
  const size_t size = static_cast<size_t>(EntrySize());
  // The key is copied into its own buffer first, so it may point into this page although the
  // insert can move the storage. Reference and count start at zero.
  std::vector<uint8_t> entry(size, 0);
  std::copy(key, key + keyLength_, entry.begin());
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position * size), entry.begin(), entry.end());
  ++count_;
  return position + 1;
}

void TMemoryIndexPage::DeleteKey(int32_t n) {
  if (n < 1 || n > count_) return;
  const size_t size = static_cast<size_t>(EntrySize());
  const auto start = entries_.begin() + static_cast<std::ptrdiff_t>((n - 1) * size);
  entries_.erase(start, start + static_cast<std::ptrdiff_t>(size));
  --count_;
}

int32_t TMemoryIndexPage::PackedSize(int32_t n) const {
  const uint8_t* entry = Entry(n);
  const int32_t lead = entry[keyLength_ + 8];
  const int32_t trail = entry[keyLength_ + 9];
  switch (compression_) {
    case 1: return keyLength_ - lead + 5;
    case 2: return keyLength_ - trail + 5;
    case 3: return keyLength_ - lead - trail + 6;
    default: return keyLength_ + 4;
  }
}

// Lead against entry `previous` (0: none) and trail after it, by the rules of
// the page format.
void TMemoryIndexPage::SetCounts(int32_t n, int32_t previous) {
  uint8_t* entry = Entry(n);
  int32_t lead = 0;
  if ((compression_ == 1 || compression_ == 3) && previous >= 1) {
    const uint8_t* prior = Entry(previous);
    const int32_t limit = std::min(keyLength_, kMaxCompressCount);
    while (lead < limit && prior[lead] == entry[lead]) ++lead;
  }
  int32_t trail = 0;
  if (compression_ == 2 || compression_ == 3) {
    int32_t end = keyLength_;
    int32_t span = keyLength_ - lead;
    // In a non-unique index the last four key bytes never count as trail. With K = 8, compression
    // 3 and lead 3, one byte (index 3) is left to test; if it is zero, the packed size is 8 - 3 -
    // 1 + 6 = 10.
    if (!unique_) {
      end -= 4;
      span = keyLength_ - lead < 5 ? 0 : keyLength_ - lead - 4;
    }
    while (trail < span && trail < kMaxCompressCount && entry[end - 1 - trail] == 0) ++trail;
  }
  entry[keyLength_ + 8] = static_cast<uint8_t>(lead);
  entry[keyLength_ + 9] = static_cast<uint8_t>(trail);
}

void TMemoryIndexPage::CompressKeys(int32_t n, bool inserted) {
  if (!CompressedLeaf()) {
    used_ = 0;
    return;
  }
  if (n < 1 || n > count_) return;
  if (inserted) {
    SetCounts(n, n - 1);
    used_ += PackedSize(n);
  } else {
    used_ -= PackedSize(n);
  }
  // The following entry's lead depends on its neighbour, so its old size is taken off before its
  // counts change. On a delete it is measured against n - 1, as entry n is about to go.
  if ((compression_ == 1 || compression_ == 3) && n + 1 <= count_) {
    used_ -= PackedSize(n + 1);
    SetCounts(n + 1, inserted ? n : n - 1);
    used_ += PackedSize(n + 1);
  }
}

void TMemoryIndexPage::ComputeUsedBytes() {
  used_ = 0;
  if (!CompressedLeaf()) return;
  for (int32_t i = 1; i <= count_; ++i) {
    SetCounts(i, i - 1);
    used_ += PackedSize(i);
  }
}

int32_t TMemoryIndexPage::GetMaxKeys() const {
  const bool children = type_ == ptRoot || type_ == ptInner;
  // With a 4096-byte page and K = 20 the area is 4083: 170 keys at 24 bytes, or 145 at 28 with
  // counts.
  return area_ / (keyLength_ + (children && !noCounts_ ? 8 : 4));
}

bool TMemoryIndexPage::IsFull() const {
  // True only once the limit is passed, so a page holds the overflowing key before it reports
  // full.
  if (CompressedLeaf()) return used_ > area_;
  return count_ > GetMaxKeys();
}

TMemoryIndexPages::TMemoryIndexPages(const TKeyDescriptor& keys, int32_t pageSize, std::string tableName)
    : keys_(keys), pageSize_(pageSize), tableName_(std::move(tableName)) {}

TIndexPage* TMemoryIndexPages::GetIndexPage(uint32_t number) {
  // Asking for the number just past the end creates that page, which is what GetFreeIndexPage
  // hands out when the chain is empty.
  if (number == pages_.size() + 1) {
    pages_.push_back(std::make_unique<TMemoryIndexPage>(number, keys_, pageSize_));
  }
  if (number == 0 || number > pages_.size()) RaiseIndexError(8965);
  return pages_[number - 1].get();
}

uint32_t TMemoryIndexPages::GetFreeIndexPage() const {
  return freeHead_ != 0 ? freeHead_ : GetLastPageNumber() + 1;
}

int32_t TMemoryIndexPages::CountFreePages() const {
  int32_t count = 0;
  // The bound on count ends the walk if the chain loops; the result is then one more than the
  // number of pages.
  for (uint32_t page = freeHead_; page != 0 && count <= static_cast<int32_t>(pages_.size()); ++count) {
    page = pages_[page - 1]->GetNextPage();
  }
  return count;
}

void TMemoryIndexPages::RaiseIndexError(uint16_t code) {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw std::runtime_error("index error " + std::to_string(code));
  engine->RaiseError(code, TErrorNames{.TableName = tableName_});
}

}  // namespace korvex
