// Bulk appends to a query's temporary answer table (see answer_bulk.h).
#include "engine/cursor/answer_bulk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <numeric>
#include <memory>
#include <utility>

#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/record_codec.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_headers.h"
#include "engine/values/byte_order.h"
#include "engine/values/index_keys.h"
#include "engine/values/short_copy.h"
#include "engine/values/value_conversion.h"

namespace korvex {

namespace {

// A page of the store, released when the holder goes.
class THeldPage {
 public:
  explicit THeldPage(TIndexPageStore& store) : store_(store) {}
  ~THeldPage() { Reset(nullptr); }
  THeldPage(const THeldPage&) = delete;
  THeldPage& operator=(const THeldPage&) = delete;

  void Reset(TIndexPage* page) {
    if (page_ != nullptr) store_.ReleaseIndexPage(page_);
    page_ = page;
  }
  void Swap(THeldPage& other) { std::swap(page_, other.page_); }
  TIndexPage* operator->() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  TIndexPageStore& store_;
  TIndexPage* page_ = nullptr;
};

// The pages of one level as the level above sees them: number, leaf
// entries below, first key.
struct TLevelPages {
  explicit TLevelPages(int32_t keyLength) : KeyLength(keyLength) {}
  void Add(uint32_t page, int32_t count, const uint8_t* firstKey) {
    Pages.push_back(page);
    Counts.push_back(count);
    FirstKeys.insert(FirstKeys.end(), firstKey, firstKey + KeyLength);
  }
  const uint8_t* FirstKey(size_t i) const { return FirstKeys.data() + i * static_cast<size_t>(KeyLength); }
  size_t Size() const { return Pages.size(); }

  int32_t KeyLength;
  std::vector<uint32_t> Pages;
  std::vector<int32_t> Counts;
  std::vector<uint8_t> FirstKeys;
};

// Builds one index bottom-up: the leaves in key order, then each level
// above from the pages of the level below.
class TTreeLoader {
 public:
  TTreeLoader(TIndexPageStore& store, const TKeyDescriptor& layout) : store_(store), layout_(layout) {}

  void Load(const uint8_t* keys, const int32_t* numbers, const TRowOrder& order) {
    const auto length = static_cast<size_t>(layout_.KeyLength);
    TLevelPages level = LoadLeaves(keys, numbers, order, length);
    while (level.Size() > 1) level = LoadInnerLevel(level);
    store_.SetRootPage(level.Pages.front());
  }

 private:
  // A page as the tree takes one: the free chain's head, else a new page.
  TIndexPage* TakePage(uint8_t type) {
    const uint32_t head = store_.GetFreeIndexPage();
    const bool appended = head > store_.GetLastPageNumber();
    TIndexPage* page = store_.GetIndexPage(head);
    if (page == nullptr) store_.RaiseIndexError(8965);
    if (!appended) store_.SetFreeIndexPage(page->GetNextPage());
    page->ResetForIndex();
    page->SetPageType(type);
    return page;
  }

  // Opens the level's next page after `prior` (none for the first) and
  // links the two.
  void OpenAfter(THeldPage& current, THeldPage& prior, uint8_t type) {
    current.Reset(TakePage(type));
    if (prior) {
      prior->SetNextPage(current->GetPageNumber());
      current->SetPriorPage(prior->GetPageNumber());
    }
    prior.Reset(nullptr);
  }

  TLevelPages LoadLeaves(const uint8_t* keys, const int32_t* numbers, const TRowOrder& order,
                         size_t length) {
    TLevelPages leaves(layout_.KeyLength);
    THeldPage current(store_);
    THeldPage prior(store_);
    // The appends keep each page's used bytes.
    const auto close = [&] {
      leaves.Add(current->GetPageNumber(), current->GetKeyCount(), current->GetKey(1));
      prior.Swap(current);
      current.Reset(nullptr);
    };
    constexpr size_t kMostPerCall = size_t{1} << 30;
    for (size_t next = 0; next < order.size();) {
      if (!current) OpenAfter(current, prior, ptLeaf);
      const auto left = static_cast<int32_t>(std::min(order.size() - next, kMostPerCall));
      const int32_t taken = current->AppendLeafKeys(keys, length, order.data() + next, numbers, left);
      next += static_cast<size_t>(taken);
      if (taken == left) continue;
      // The next key starts the next leaf (one that fits no page is an error).
      if (current->GetKeyCount() == 0) store_.RaiseIndexError(8965);
      close();
    }
    const bool alone = leaves.Size() == 0;
    if (alone) current->SetPageType(ptRootLeaf);
    close();
    return leaves;
  }

  // The pages above `below`, its entries spread evenly over as few pages
  // as hold them (each then at least half full).
  TLevelPages LoadInnerLevel(const TLevelPages& below) {
    TLevelPages level(layout_.KeyLength);
    THeldPage current(store_);
    THeldPage prior(store_);
    OpenAfter(current, prior, ptInner);
    const auto capacity = static_cast<size_t>(current->GetMaxKeys());
    if (capacity < 2) store_.RaiseIndexError(8965);
    const size_t total = below.Size();
    const size_t pages = (total + capacity - 1) / capacity;
    if (pages == 1) current->SetPageType(ptRoot);
    size_t next = 0;
    for (size_t page = 0; page < pages; ++page) {
      if (page > 0) {
        prior.Swap(current);
        OpenAfter(current, prior, ptInner);
      }
      const size_t take = total / pages + (page < total % pages ? 1 : 0);
      int32_t count = 0;
      for (size_t i = next; i < next + take; ++i) {
        const int32_t slot = current->InsertKey(below.FirstKey(i), current->GetKeyCount());
        current->SetKeyRecord(slot, static_cast<int32_t>(below.Pages[i]));
        current->SetKeySubCount(slot, below.Counts[i]);
        current->CompressKeys(slot, true);
        count += below.Counts[i];
      }
      level.Add(current->GetPageNumber(), count, below.FirstKey(next));
      next += take;
    }
    return level;
  }

  TIndexPageStore& store_;
  const TKeyDescriptor& layout_;
};

// Whether the layout orders its keys by their bytes, descending segments
// inverted (no text compared by a locale).
bool OrdersByBytes(const TKeyDescriptor& layout) {
  if (layout.FullText) return false;
  if (layout.LocaleId == 0) return true;
  return std::none_of(layout.Fields.begin(), layout.Fields.end(),
                      [](const TKeyField& field) { return field.Definition.DataType == dtString; });
}

// Sorts items in place by their bytes `byte` down to 0 (byteOf(item, b),
// the highest first): a pass that counts and one that swaps each item
// into its bucket, then each bucket by the next byte. A few items, and
// items equal in every byte, are sorted by `less`, which orders them
// completely. No second buffer: the items are the sort's memory.
template <typename T, typename ByteOf, typename Less>
void RadixSortInPlace(T* items, size_t count, int byte, const ByteOf& byteOf, const Less& less) {
  constexpr size_t kFewItems = 64;
  for (;;) {
    if (count < 2) return;
    if (count <= kFewItems || byte < 0) {
      std::sort(items, items + count, less);
      return;
    }
    std::array<size_t, 256> counts{};
    for (size_t i = 0; i < count; ++i) ++counts[byteOf(items[i], byte)];
    if (counts[byteOf(items[0], byte)] == count) {
      --byte;
      continue;
    }
    std::array<size_t, 256> next{};
    std::array<size_t, 256> ends{};
    size_t total = 0;
    for (size_t b = 0; b < 256; ++b) {
      next[b] = total;
      total += counts[b];
      ends[b] = total;
    }
    for (size_t b = 0; b < 256; ++b) {
      while (next[b] < ends[b]) {
        T item = items[next[b]];
        size_t to = byteOf(item, byte);
        while (to != b) {
          std::swap(item, items[next[to]++]);
          to = byteOf(item, byte);
        }
        items[next[b]++] = item;
      }
    }
    size_t from = 0;
    for (size_t b = 0; b < 256; ++b) {
      RadixSortInPlace(items + from, counts[b], byte - 1, byteOf, less);
      from += counts[b];
    }
    return;
  }
}

// The keys' order under the layout's comparison of their first `compared`
// bytes; keys equal in those keep their append order, as the tree keeps
// equal keys (the rest of each key must follow the append order, e.g. a
// RecordID given in append order).
TRowOrder SortKeys(const TKeyDescriptor& layout, const uint8_t* keys, size_t count, size_t compared) {
  const size_t length = layout.KeyLength;
  const auto appendOrder = [count] {
    TRowOrder order(count);
    std::iota(order.begin(), order.end(), 0u);
    return order;
  };
  if (compared == 0 || count < 2) return appendOrder();
  const auto key = [&](uint32_t i) { return keys + i * length; };
  if (!OrdersByBytes(layout)) {
    TRowOrder order = appendOrder();
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int r = layout.CompareKeys(key(a), key(b), static_cast<int32_t>(compared));
      return r != 0 ? r < 0 : a < b;
    });
    return order;
  }
  // By bytes, descending segments inverted: the first eight bytes as one
  // number (inverted by a mask), the rest compared as bytes (inverted in a
  // copy of the keys when a descending segment reaches them).
  const size_t head = std::min<size_t>(8, compared);
  const size_t rest = compared - head;
  uint64_t invert = 0;
  bool restInverted = false;
  {
    size_t offset = 0;
    for (const TKeyField& field : layout.Fields) {
      const auto segment = static_cast<size_t>(field.KeySize + 1);
      for (size_t b = offset; field.Descending && b < offset + segment && b < compared; ++b) {
        if (b < head)
          invert |= uint64_t{0xFF} << (8 * (7 - b));
        else
          restInverted = true;
      }
      offset += segment;
    }
  }
  std::vector<uint8_t> inverted;
  const uint8_t* plain = keys;
  if (restInverted) {
    inverted.assign(keys, keys + count * length);
    size_t offset = 0;
    for (const TKeyField& field : layout.Fields) {
      const auto segment = static_cast<size_t>(field.KeySize + 1);
      if (field.Descending) {
        for (size_t i = 0; i < count; ++i) {
          uint8_t* bytes = inverted.data() + i * length + offset;
          for (size_t b = 0; b < segment; ++b) bytes[b] = static_cast<uint8_t>(~bytes[b]);
        }
      }
      offset += segment;
    }
    plain = inverted.data();
    invert = 0;
  }
  // Twelve bytes, not sixteen: the entries are the sort's memory.
  struct [[gnu::packed]] TSortKey {
    uint64_t Head;
    uint32_t Index;
  };
  static_assert(sizeof(TSortKey) == 12);
  // A few keys (a short answer) are sorted directly: the passes' fixed
  // costs would outweigh them.
  constexpr size_t kFewKeys = 256;
  const bool few = count <= kFewKeys;
  const size_t lowest = 8 - head;  // the bytes below it are masked off
  // Heads of at most five bytes leave room below them for the key's index
  // (up to 2^24 keys): an entry is then one word, sorted by its head bytes.
  const bool packed = !few && rest == 0 && lowest > 0 && ((count - 1) >> (8 * lowest)) == 0;
  // Left uninitialised: every entry is written before it is read.
  platform::os::TLargeVector<TSortKey> sorted(packed ? 0 : count);
  platform::os::TLargeVector<uint64_t> words(packed ? count : 0);
  // A head is read as eight bytes where eight remain in the buffer, the
  // bytes past it masked off.
  const uint64_t mask = head == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head));
  const bool wholeReads = std::endian::native == std::endian::little;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* bytes = plain + i * length;
    uint64_t value = 0;
    if (wholeReads && (count - i) * length >= 8) {
      std::memcpy(&value, bytes, 8);
      value = __builtin_bswap64(value) & mask;
    } else {
      for (size_t b = 0; b < 8; ++b) value = (value << 8) | (b < head ? bytes[b] : 0);
    }
    value ^= invert;
    if (packed)
      words[i] = value | i;
    else
      sorted[i] = {value, static_cast<uint32_t>(i)};
  }
  // Equal heads by the rest of their keys, then in append order.
  const auto less = [&](const TSortKey& a, const TSortKey& b) {
    if (a.Head != b.Head) return a.Head < b.Head;
    const int r = rest == 0 ? 0 : std::memcmp(plain + a.Index * length + head, plain + b.Index * length + head, rest);
    return r != 0 ? r < 0 : a.Index < b.Index;
  };
  TRowOrder order;
  if (few) {
    std::sort(sorted.data(), sorted.data() + count, less);
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = sorted[i].Index;
    return order;
  }
  if (packed) {
    // Every word differs (the index below the head keeps equal heads in
    // their order): the words' order is the keys'.
    RadixSortInPlace(
        words.data(), count, 7, [](uint64_t word, int byte) { return static_cast<size_t>((word >> (8 * byte)) & 0xFF); },
        std::less<uint64_t>());
    const uint64_t index = (uint64_t{1} << (8 * lowest)) - 1;
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(words[i] & index);
    return order;
  }
  // The heads' bytes from the highest to `lowest`; where nothing follows
  // the heads, the index's four bytes below them (equal heads in append
  // order without a comparison sort).
  const int indexBytes = rest == 0 ? 4 : 0;
  const int levels = static_cast<int>(8 - lowest) + indexBytes;
  RadixSortInPlace(
      sorted.data(), count, levels - 1,
      [lowest, indexBytes](const TSortKey& item, int level) {
        if (level < indexBytes) return static_cast<size_t>((item.Index >> (8 * level)) & 0xFF);
        const int byte = level - indexBytes + static_cast<int>(lowest);
        return static_cast<size_t>((item.Head >> (8 * byte)) & 0xFF);
      },
      less);
  order.resize(count);
  for (size_t i = 0; i < count; ++i) order[i] = sorted[i].Index;
  return order;
}

// A whole number as key bytes: big-endian, the sign bit flipped (as
// IntegerToKeyBytes writes it).
inline void StoreKeyInteger(int32_t value, uint8_t* key) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint32_t bits = __builtin_bswap32(static_cast<uint32_t>(value) ^ 0x80000000u);
    std::memcpy(key, &bits, 4);
  } else {
    IntegerToKeyBytes(value, key);
  }
}

// The keys' order under the layout's comparison; equal keys (none where a
// RecordID ends the key) keep their append order, as the tree keeps them.
TRowOrder KeyOrder(const TKeyDescriptor& layout, const uint8_t* keys, size_t count) {
  const size_t length = layout.KeyLength;
  bool ascending = true;
  for (size_t i = 1; i < count && ascending; ++i)
    ascending = layout.CompareKeys(keys + (i - 1) * length, keys + i * length, layout.KeyLength) < 0;
  if (!ascending) return SortKeys(layout, keys, count, length);
  TRowOrder order(count);
  std::iota(order.begin(), order.end(), 0u);
  return order;
}

}  // namespace

namespace {

// The data file's header writes keep its last-updated time while this lives.
class TLastUpdatedKept {
 public:
  explicit TLastUpdatedKept(TDataFile& data) : data_(data) { data_.KeepLastUpdated(true); }
  ~TLastUpdatedKept() { data_.KeepLastUpdated(false); }
  TLastUpdatedKept(const TLastUpdatedKept&) = delete;
  TLastUpdatedKept& operator=(const TLastUpdatedKept&) = delete;

 private:
  TDataFile& data_;
};

// LoadIndexKeys with the keys' order known.
void LoadOrderedKeys(TIndexPageStore& store, const TKeyDescriptor& layout, const uint8_t* keys, const int32_t* numbers,
                     const TRowOrder& order) {
  if (order.empty()) return;
  if (store.GetRootPage() != 0) store.RaiseIndexError(8965);
  TTreeLoader(store, layout).Load(keys, numbers, order);
}

}  // namespace

void LoadIndexKeys(TIndexPageStore& store, const TKeyDescriptor& layout, const uint8_t* keys,
                   const int32_t* numbers, size_t count) {
  if (count == 0) return;
  LoadOrderedKeys(store, layout, keys, numbers, KeyOrder(layout, keys, count));
}

// ---- TAnswerBulkAppend ------------------------------------------------------------------

bool TAnswerBulkAppend::Fits(TAnswerHost& cursor, const TAppendOptions& options) {
  TDataTable* table = cursor.Table();
  const TCursorModes& modes = cursor.Modes();
  if (table == nullptr || cursor.IsRemote() || !modes.Exclusive || !modes.Answer ||
      !modes.NoTriggers || modes.BulkLoad || options.Reposition || !options.SkipUniqueCheck ||
      table->InTransaction() || table->DataFile().GetBlobFieldCount() != 0 || cursor.HasTextIndex() ||
      cursor.Navigator().FilterActive() || table->GetFreeRecord() <= table->DataFile().GetUnitCount()) {
    return false;
  }
  for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot)
    if (table->IndexFile().GetRootPage(slot) != 0) return false;
  return true;
}

TAnswerBulkAppend::TAnswerBulkAppend(TAnswerHost& cursor, const TAppendOptions& options, size_t maxKeyBytes,
                                     size_t maxHeldBytes)
    : cursor_(cursor), codec_(cursor.Codec()), modes_(cursor.Modes()), options_(options), maxKeyBytes_(maxKeyBytes), maxHeldBytes_(maxHeldBytes) {
  bulk_ = Fits(cursor, options);
  if (!bulk_) return;
  lastSlot_ = cursor.GetIndexCount();
  data_ = &cursor.Table()->DataFile();
  data_->KeepRecordsInRuns();
  before_ = TLiveRecordsState::Of(*cursor.Table());
  image_.assign(static_cast<size_t>(cursor.Codec().RecordSize()), 0);
  keys_.resize(static_cast<size_t>(lastSlot_) + 1);
  for (int slot = 0; slot <= lastSlot_; ++slot) layouts_.push_back(&cursor.Writer().IndexKeys(slot));
}

MD5Digest TAnswerBulkAppend::Hash(const uint8_t* record) const {
  return codec_.ComputeRecordHash(record, modes_.Answer);
}

TAnswerBulkAppend::~TAnswerBulkAppend() {
  Quietly([this] { Finish(); });
}

void TAnswerBulkAppend::HoldRows() {
  if (!bulk_ || holding_ || !numbers_.empty()) return;
  TDataTable& table = *cursor_.Table();
  if (codec_.HasComputed() || cursor_.Navigator().ActiveIndex() != 0 || cursor_.Navigator().RangeActive() ||
      static_cast<int64_t>(table.DataFile().GetRecordSize()) != codec_.RecordSize())
    return;
  holding_ = true;
  firstRecord_ = table.DataFile().GetUnitCount() + 1;
  heldIds_ = data_->GetLastRecordID();
  // Rows whose records are known but for their fields keep only those.
  const size_t size = image_.size();
  size_t fieldsEnd = kRecordSystemSize;
  bool fieldsAfterSystem = true;
  std::vector<std::pair<uint32_t, uint32_t>> longFields;  // where each value lies
  for (int n = 1; n <= codec_.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor_.GetPhysicalFieldDef(n);
    fieldsAfterSystem = fieldsAfterSystem && field.Offset >= kRecordSystemSize;
    fieldsEnd = std::max(fieldsEnd, static_cast<size_t>(field.Offset) + field.PhysicalSize + 1);
    if (field.PhysicalSize >= TRowPacking::kLongField) longFields.emplace_back(field.Offset + 1u, field.PhysicalSize);
  }
  // The bytes of the last word past the fields (records are whole words).
  const size_t padding = size - fieldsEnd;
  compact_ = fieldsAfterSystem && fieldsEnd <= size &&
             ((fieldsEnd - kRecordSystemSize) * 2 <= size || !longFields.empty()) && !options_.KeepSlot &&
             !options_.ComputeHash && !modes_.KeepRecordIDs && !codec_.HasAutoInc() && !codec_.HasConstraints() &&
             size % 8 == 0 && padding < 8;
  if (compact_) packing_.Plan(longFields, fieldsEnd);
  heldSize_ = compact_ ? packing_.MostBytes : size;
  uint8_t mask[8] = {};
  for (size_t at = 8 - std::min<size_t>(padding, 8); at < 8; ++at) mask[at] = 0xFF;
  std::memcpy(&paddingMask_, mask, 8);
  const TKeyDescriptor& layout = *layouts_[0];
  size_t tail = 0;
  if (!layout.FullText && !layout.Unique) {
    tail = 4;
  } else if (!layout.FullText && !layout.Fields.empty() && layout.Fields.back().FieldNumber == kRecordIdFieldNumber &&
             !layout.Fields.back().Descending) {
    tail = static_cast<size_t>(layout.Fields.back().KeySize + 1);
  }
  ordered_ = layout.KeyLength - std::min<size_t>(tail, layout.KeyLength);
  // The whole-number layout, where the key is one (every byte is written:
  // the marker and four bytes a field).
  wholeNumberKey_ = {};
  TWholeNumberKey plan;
  size_t length = 0;
  bool fits = !layout.FullText && layout.Unique && !layout.Fields.empty() &&
              layout.Fields.size() <= TWholeNumberKey::kMostFields;
  for (size_t i = 0; fits && i < layout.Fields.size(); ++i) {
    const TKeyField& field = layout.Fields[i];
    const uint8_t type = field.Definition.DataType;
    if (field.FieldNumber == kRecordIdFieldNumber) {
      plan.Offsets[i] = -1;
    } else {
      fits = field.FieldNumber > 0 && (type == dtInteger || type == dtDate || type == dtTime) &&
             field.Definition.PhysicalSize == 4;
      plan.Offsets[i] = field.Definition.Offset;
    }
    fits = fits && field.KeySize == 4;
    plan.Descending[i] = field.Descending;
    length += 5;
  }
  plan.Fields = layout.Fields.size();
  plan.Ordered = ordered_ / 5;
  if (fits && length == layout.KeyLength && ordered_ % 5 == 0) wholeNumberKey_ = plan;
}

void TAnswerBulkAppend::ReserveRows(size_t rows) {
  if (!holding_ || rows == 0 || lent_) return;
  // Rows that may pass the limit even with their long fields cut are
  // likely written: they are held whole, as they are written, from the
  // first.
  if (compact_ && packing_.Varies() && heldCount_ == 0 && rows > maxHeldBytes_ / packing_.MostBytes) {
    compact_ = false;
    heldSize_ = image_.size();
  }
  const bool keys = ordered_ > 0 && wholeNumberKey_.Fields == 0;
  const size_t length = keys ? static_cast<size_t>(layouts_[0]->KeyLength) : 0;
  // Room up front stays on the heap: most answers are a few rows whatever
  // the table holds (a lookup by key), and a larger one grows by doubling,
  // a mapped block without its bytes being copied.
  rows = std::min({rows, maxHeldBytes_ / (heldSize_ + length) + 1, kReservedRowBytes / (heldSize_ + length) + 1});
  held_.Reserve(std::max(held_.capacity(), rows * heldSize_));
  if (keys) heldKeys_.Reserve(std::max(heldKeys_.capacity(), rows * length));
}

size_t TAnswerBulkAppend::HeldOffset(size_t i) const {
  if (!compact_ || !packing_.Varies()) return i * heldSize_;
  if (i * 4 >= heldStarts_.size()) return heldUsed_;  // past the rows kept
  uint32_t start;
  std::memcpy(&start, heldStarts_.data() + i * 4, 4);
  return start;
}

size_t TAnswerBulkAppend::HeldBytes() const {
  const bool varies = compact_ && packing_.Varies();
  return (varies ? heldUsed_ + static_cast<size_t>(heldCount_) * 4 : static_cast<size_t>(heldCount_) * heldSize_) +
         keysHeld_ * static_cast<size_t>(layouts_[0]->KeyLength);
}

void TAnswerBulkAppend::Append(uint8_t* record) {
  if (!bulk_) {
    cursor_.AppendRecord(record, options_);
    return;
  }
  if (holding_) {
    HoldRecord(record);
    AfterHeld();
    return;
  }
  StoreRecord(record);
  if (keyBytes_ > maxKeyBytes_) Finish();
}

void TAnswerBulkAppend::AfterHeld() {
  if (const size_t held = HeldBytes(); held > maxHeldBytes_) {
    StoreHeld();
  } else if (held > kManyHeldBytes && manyHeld_) {
    std::function<void()> call = std::move(manyHeld_);
    manyHeld_ = nullptr;
    call();
  }
}

void TAnswerBulkAppend::PrepareImage(uint8_t* image) {
  if (!options_.KeepSlot) TRecordCodec::SetRecordNumberSlot(image, 0);
  TRecordCodec::SetRecordStatus(image, rsInUse);
  if (codec_.HasAutoInc() && !options_.KeepAutoInc) cursor_.AssignAutoIncValues(image, false);
  if (codec_.HasConstraints()) codec_.CheckConstraints(image);
  if (!modes_.KeepRecordIDs) {
    uint32_t id;
    if (holding_) {
      id = heldIds_ = NextCounterValue(heldIds_);
    } else {
      id = data_->IncLastRecordID();
    }
    TRecordCodec::SetRecordID(image, static_cast<int32_t>(id));
  }
  if (options_.ComputeHash) TRecordCodec::SetRecordHash(image, Hash(image));
}

// A RecordID the engine gave is the counter's value already.
void TAnswerBulkAppend::AfterWrite(uint8_t* image) {
  if (codec_.HasAutoInc()) cursor_.AssignAutoIncValues(image, true);
  if (modes_.KeepRecordIDs) cursor_.AssignRecordID(image, true);
}

// Each slot holds one key per row so far; its bytes grow by doubling
// (what lies past the keys is spare room).
int32_t TAnswerBulkAppend::WriteImage() {
  TDataTable& table = *cursor_.Table();
  const uint8_t* image = image_.data();
  const auto n = static_cast<int32_t>(table.DataFile().AppendRecordImage(image));
  table.IncRecordCount();
  for (int slot = primary_ != nullptr ? 1 : 0; slot <= lastSlot_; ++slot) {
    const TKeyDescriptor& layout = *layouts_[static_cast<size_t>(slot)];
    TRecordBytes& keys = keys_[static_cast<size_t>(slot)];
    const size_t length = static_cast<size_t>(layout.KeyLength);
    const size_t at = numbers_.size() * length;
    if (at + length > keys.capacity()) keys.Reserve(std::max(2 * keys.capacity(), at + 64 * length));
    layout.BuildKey(image, keys.data() + at);
    keyBytes_ += length;
  }
  numbers_.push_back(n);
  return n;
}

// The record as AppendOnce stores it, its keys kept for Finish.
void TAnswerBulkAppend::StoreRecord(uint8_t* record) {
  std::memcpy(image_.data(), record, image_.size());
  PrepareImage(image_.data());
  const int32_t n = WriteImage();
  AfterWrite(image_.data());
  TRecordCodec::SetRecordNumberSlot(record, n);
}

constexpr size_t kHeldStartBytes = 4096;

// The record made as StoreRecord makes it, kept in memory; the record
// number slot gets the number it will be stored under. A compact row is
// made in image_ and its fields' bytes kept.
void TAnswerBulkAppend::HoldRecord(uint8_t* record) {
  uint8_t* image = NextRecordBuffer();
  const bool inPlace = record == image;
  if (!inPlace) std::memcpy(image, record, image_.size());
  if (compact_) {
    // PrepareImage and AfterWrite for a compact row (no slot kept, no
    // counter but the RecordID, no hash: see HoldRows).
    TRecordCodec::SetRecordStatus(image, rsInUse);
    StoreI32(image + kRecordLinkOffset, 0);
    const uint32_t id = heldIds_ = NextCounterValue(heldIds_);
    StoreU32(image + kRecordIdOffset, id);
    if (heldCount_ == 0) firstId_ = id;
    if (FitsCompact(image)) {
      if (packing_.Varies()) {
        if (heldUsed_ + heldSize_ > held_.capacity()) GrowHeld();
        const size_t at = static_cast<size_t>(heldCount_) * 4;
        if (at + 4 > heldStarts_.capacity())
          heldStarts_.Reserve(std::bit_ceil(std::max(at + 4, std::max(kHeldStartBytes, 2 * heldStarts_.capacity()))));
        const auto start = static_cast<uint32_t>(heldUsed_);
        std::memcpy(heldStarts_.data() + at, &start, 4);
        heldStarts_.SetSize(at + 4);
        heldUsed_ += packing_.Pack(image, held_.data() + heldUsed_);
      } else {
        const size_t end = (static_cast<size_t>(heldCount_) + 1) * heldSize_;
        if (lent_ && (end > lent_->Walked * lent_->RowBytes || end > lent_->Block.size())) ReturnLent();
        if (!lent_ && end > held_.capacity()) GrowHeld();
        CopyFew(HeldData() + end - heldSize_, image + kRecordSystemSize, heldSize_);
      }
    } else {
      ExpandHeld();
      std::memcpy(held_.data() + static_cast<size_t>(heldCount_) * heldSize_, image, heldSize_);
    }
  } else {
    PrepareImage(image);
    AfterWrite(image);
  }
  HoldKey(image);
  if (!inPlace) TRecordCodec::SetRecordNumberSlot(record, static_cast<int32_t>(firstRecord_ + heldCount_));
  ++heldCount_;
}

[[gnu::always_inline]] inline bool TAnswerBulkAppend::FitsCompact(const uint8_t* image) const {
  static_assert(kRecordIdOffset == 5 && kRecordHashOffset == 9 && kRecordSystemSize == 25);
  const uint32_t id = LoadU32(image + kRecordIdOffset);
  if (heldCount_ > 0 && id != firstId_ + heldCount_) return false;
  // The state and link (bytes 0-4), the hash (9-24), the padding.
  uint32_t link;
  uint64_t hash[2];
  std::memcpy(&link, image + kRecordLinkOffset, 4);
  std::memcpy(hash, image + kRecordHashOffset, 16);
  // The padding lies in the record's last eight bytes.
  uint64_t tail;
  std::memcpy(&tail, image + image_.size() - 8, 8);
  return (image[kRecordStateOffset] | link | hash[0] | hash[1] | (tail & paddingMask_)) == 0;
}

void TAnswerBulkAppend::ExpandHeld() {
  const size_t size = image_.size();
  TRecordBytes full;
  full.Reserve(std::bit_ceil(std::max((static_cast<size_t>(heldCount_) + 1) * size, kHeldStartBytes)));
  for (uint32_t i = 0; i < heldCount_; ++i) HeldImage(i, full.data() + static_cast<size_t>(i) * size);
  held_ = std::move(full);
  lent_.reset();
  heldStarts_.Release();
  heldUsed_ = 0;
  compact_ = false;
  heldSize_ = size;
}

const uint8_t* TAnswerBulkAppend::HeldImage(size_t i, uint8_t* scratch) const {
  if (!compact_) return HeldData() + i * heldSize_;
  TPendingAnswer::ExpandCompact(HeldData() + HeldOffset(i), packing_, image_.size(),
                                firstId_ + static_cast<uint32_t>(i), scratch);
  return scratch;
}

void TAnswerBulkAppend::BorrowRows(std::shared_ptr<TLentRows> rows) {
  if (!holding_ || !compact_ || packing_.Varies() || heldCount_ != 0 || lent_ || rows == nullptr || heldSize_ == 0 ||
      heldSize_ > rows->RowBytes)
    return;
  held_.Release();
  lent_ = std::move(rows);
}

bool TAnswerBulkAppend::HoldLentRows() {
  if (!lent_ || heldCount_ != 0 || !holding_ || !compact_ || packing_.Varies() || heldSize_ != lent_->RowBytes)
    return false;
  const size_t rows = lent_->Block.size() / heldSize_;
  const auto keyLength = static_cast<size_t>(layouts_[0]->KeyLength);
  // The most the rows and their keys take; IDs that would wrap.
  if (rows == 0 || rows * (heldSize_ + keyLength) > maxHeldBytes_ || heldIds_ >= kMaxCounterValue - rows) return false;
  // Each row's record (its fields, RecordID) for its key and order.
  uint8_t* image = image_.data();
  std::memset(image, 0, image_.size());
  TRecordCodec::SetRecordStatus(image, rsInUse);
  const uint8_t* row = lent_->Block.data();
  lent_->Walked = rows;
  for (size_t i = 0; i < rows; ++i, row += heldSize_) {
    const uint32_t id = heldIds_ = NextCounterValue(heldIds_);
    if (i == 0) firstId_ = id;
    StoreU32(image + kRecordIdOffset, id);
    CopyFew(image + kRecordSystemSize, row, heldSize_);
    HoldKey(image);
    ++heldCount_;
  }
  AfterHeld();
  return true;
}

void TAnswerBulkAppend::ReturnLent() {
  if (!lent_) return;
  const size_t bytes = HeldOffset(heldCount_);
  TRecordBytes own;
  own.Reserve(std::bit_ceil(std::max(bytes + heldSize_, kHeldStartBytes)));
  if (bytes > 0) std::memcpy(own.data(), lent_->Block.data(), bytes);
  held_ = std::move(own);
  lent_.reset();
}

void TAnswerBulkAppend::GrowHeld() {
  const size_t wanted = HeldOffset(heldCount_) + heldSize_;
  held_.Reserve(std::bit_ceil(std::max(wanted, std::max(kHeldStartBytes, 2 * held_.capacity()))));
}

uint64_t TAnswerBulkAppend::TWholeNumberKey::Value(const uint8_t* image, size_t i) const {
  const int32_t offset = Offsets[i];
  int32_t value = 0;
  uint64_t marker = 1;
  if (offset < 0) {
    std::memcpy(&value, image + kKeyRecordIdOffset, 4);
  } else {
    marker = image[offset] != 0 ? 1 : 0;
    std::memcpy(&value, image + offset + 1, 4);
  }
  return marker << 32 | (static_cast<uint32_t>(value) ^ 0x80000000u);
}

void TAnswerBulkAppend::TWholeNumberKey::Build(const uint8_t* image, uint8_t* key) const {
  int32_t recordId = 0;
  std::memcpy(&recordId, image + kKeyRecordIdOffset, 4);
  uint8_t* segment = key;
  for (size_t i = 0; i < Fields; ++i, segment += 5) {
    const int32_t offset = Offsets[i];
    int32_t value = recordId;
    segment[0] = 1;
    if (offset >= 0) {
      segment[0] = image[offset] != 0 ? 1 : 0;
      std::memcpy(&value, image + offset + 1, 4);
    }
    StoreKeyInteger(value, segment + 1);
  }
}

void TAnswerBulkAppend::BuildHeldKeys(size_t rows) {
  const TKeyDescriptor& layout = *layouts_[0];
  const size_t length = layout.KeyLength;
  if (rows * length > heldKeys_.capacity())
    heldKeys_.Reserve(std::bit_ceil(std::max(rows * length, std::max(kHeldStartBytes, 2 * heldKeys_.capacity()))));
  std::vector<uint8_t> scratch(compact_ ? image_.size() : 0);
  for (size_t i = keysHeld_; i < rows; ++i) {
    const uint8_t* image = HeldImage(i, scratch.data());
    uint8_t* key = heldKeys_.data() + i * length;
    if (wholeNumberKey_.Fields > 0)
      wholeNumberKey_.Build(image, key);
    else
      layout.BuildKey(image, key);
  }
  keysHeld_ = std::max(keysHeld_, rows);
}

[[gnu::always_inline]] inline void TAnswerBulkAppend::HoldKey(const uint8_t* image) {
  const int32_t id = LoadI32(image + kRecordIdOffset);
  if (heldCount_ > 0 && id <= lastId_) idsRise_ = false;
  lastId_ = id;
  if (ordered_ == 0) return;
  const TWholeNumberKey& plan = wholeNumberKey_;
  if (plan.Fields > 0 && inOrder_) {
    // The first field that differs from the row before decides.
    int order = 0;
    if (plan.Ordered == 1) {
      const uint64_t value = plan.Value(image, 0);
      if (value != lastValues_[0] && heldCount_ > 0) order = (value < lastValues_[0]) != plan.Descending[0] ? -1 : 1;
      lastValues_[0] = value;
    } else {
      for (size_t i = 0; i < plan.Ordered; ++i) {
        const uint64_t value = plan.Value(image, i);
        if (order == 0 && heldCount_ > 0 && value != lastValues_[i])
          order = (value < lastValues_[i]) != plan.Descending[i] ? -1 : 1;
        lastValues_[i] = value;
      }
    }
    if (order >= 0) return;
    // Out of order: the sort needs every key, this row's included.
    inOrder_ = false;
    BuildHeldKeys(static_cast<size_t>(heldCount_) + 1);
    return;
  }
  const TKeyDescriptor& layout = *layouts_[0];
  const size_t length = layout.KeyLength;
  const size_t at = static_cast<size_t>(heldCount_) * length;
  if (at + length > heldKeys_.capacity())
    heldKeys_.Reserve(std::bit_ceil(std::max(at + length, std::max(kHeldStartBytes, 2 * heldKeys_.capacity()))));
  uint8_t* key = heldKeys_.data() + at;
  if (plan.Fields > 0)
    plan.Build(image, key);
  else
    layout.BuildKey(image, key);
  keysHeld_ = static_cast<size_t>(heldCount_) + 1;
  if (inOrder_ && heldCount_ > 0) inOrder_ = layout.CompareKeys(key - length, key, static_cast<int32_t>(ordered_)) <= 0;
}

void TAnswerBulkAppend::TakeHeldIds() {
  if (!modes_.KeepRecordIDs) data_->SetLastRecordID(heldIds_);
}

void TAnswerBulkAppend::StoreHeld() {
  TakeHeldIds();
  holding_ = false;
  // The keys are built again as the rows are written.
  heldKeys_.Release();
  keysHeld_ = 0;
  const size_t size = image_.size();
  std::vector<uint8_t> scratch(size);
  // Rows past what the answer's cache keeps are given back by Finish and
  // read back from the file anyway: written, they keep a small share of
  // it rather than fill it whole next to the rows and keys still held.
  if (heldCount_ > static_cast<uint32_t>(data_->GroupCapacity()) * data_->RecordsPerGroup()) data_->CapGroups();
  // The rows written give their memory back as the file's cache fills,
  // rather than both holding them at once.
  constexpr size_t kGiveBackStep = size_t{2} << 20;
  size_t givenBack = 0;
  for (uint32_t i = 0; i < heldCount_; ++i) {
    std::memcpy(image_.data(), HeldImage(i, scratch.data()), size);
    if (WriteImage() != static_cast<int32_t>(firstRecord_ + i)) cursor_.Table()->DataFile().RaiseBuffersCorrupt();
    const size_t written = HeldOffset(static_cast<size_t>(i) + 1);
    if (!lent_ && written - givenBack >= kGiveBackStep) {
      held_.GiveBackFront(written);
      givenBack = written;
    }
  }
  held_.Release();
  lent_.reset();
  heldStarts_.Release();
  heldUsed_ = 0;
  heldCount_ = 0;
}

// The held rows become the cursor's pending answer, ordered by the primary
// index's keys as LoadIndexKeys orders them.
void TAnswerBulkAppend::HandOverHeld() {
  TakeHeldIds();
  holding_ = false;
  bulk_ = false;
  if (lent_) {
    // The walk's block becomes the rows' own once the walk has let it go,
    // unless most of it would lie unused.
    if (heldCount_ > 0 && lent_.use_count() == 1 && 2 * HeldOffset(heldCount_) >= lent_->Block.capacity()) {
      held_ = std::move(lent_->Block);
      lent_.reset();
    } else {
      ReturnLent();
    }
  }
  if (heldCount_ == 0) return;
  auto rows = std::make_unique<TPendingAnswer>();
  rows->RecordSize = image_.size();
  rows->HeldSize = heldSize_;
  rows->Compact = compact_;
  if (compact_) rows->Packing = packing_;
  rows->FirstId = firstId_;
  rows->Count = heldCount_;
  rows->FirstRecord = firstRecord_;
  rows->Options = options_;
  rows->KeyLayout = layouts_[0];
  const TKeyDescriptor& layout = *layouts_[0];
  const auto length = static_cast<size_t>(layout.KeyLength);
  // Whole-number keys in order, with rising IDs, are built when stored.
  const bool keysLeft = wholeNumberKey_.Fields > 0 && inOrder_ && idsRise_;
  if ((ordered_ > 0 || !idsRise_) && !keysLeft) {
    BuildHeldKeys(heldCount_);
    keysHeld_ = 0;
    TRecordBytes keys = std::move(heldKeys_);
    keys.Reserve(static_cast<size_t>(heldCount_) * length);
    keys.SetSize(static_cast<size_t>(heldCount_) * length);
    // IDs that do not rise (given, or the counter wrapped) are compared too.
    TRowOrder order;
    if (!idsRise_)
      order = KeyOrder(layout, keys.data(), heldCount_);
    else if (!inOrder_)
      order = SortKeys(layout, keys.data(), heldCount_, ordered_);
    for (uint32_t i = 0; i < order.size(); ++i) {
      if (order[i] != i) {
        rows->Order = std::move(order);
        break;
      }
    }
    rows->Keys = std::move(keys);
  }
  held_.SetSize(HeldOffset(heldCount_));
  rows->Records = std::move(held_);
  if (compact_ && packing_.Varies()) {
    rows->Starts = std::move(heldStarts_);
    heldUsed_ = 0;
  }
  // Storing adds the rows' records and count; the RecordID counter took
  // their IDs already and the last-updated time stays (an answer is
  // exclusive: its header is written when it closes).
  rows->Counters = RemoteCountersOf(*cursor_.Table());
  rows->Counters.LastRecord = firstRecord_ + heldCount_ - 1;
  rows->Counters.RecordCount += heldCount_;
  heldCount_ = 0;
  cursor_.HoldPendingAnswer(std::move(rows));
}

void TAnswerBulkAppend::Finish() {
  if (!bulk_) return;
  if (holding_) {
    HandOverHeld();
    return;
  }
  bulk_ = false;
  if (numbers_.empty()) return;
  TDataTable& table = *cursor_.Table();
  // Rows past what the cache keeps are read back from the file anyway: the
  // cache's memory goes back before the keys are sorted and loaded.
  if (data_->GetUnitCount() > static_cast<uint32_t>(data_->GroupCapacity()) * data_->RecordsPerGroup())
    data_->GiveBackGroups();
  data_->LiftGroupCap();
  // Each page is written once: the keys take no room of the records'.
  struct TBorrowingHeld {
    TIndexFile& Index;
    explicit TBorrowingHeld(TIndexFile& index) : Index(index) { Index.HoldBorrowing(true); }
    ~TBorrowingHeld() { Index.HoldBorrowing(false); }
  } held(table.IndexFile());
  if (primary_ != nullptr) {
    // An empty order is the append order.
    TRowOrder appended;
    if (primary_->Order.empty()) {
      appended.resize(numbers_.size());
      std::iota(appended.begin(), appended.end(), 0u);
    }
    LoadOrderedKeys(cursor_.Writer().IndexPages(0), *layouts_[0], primary_->Keys.data(), numbers_.data(),
                    primary_->Order.empty() ? appended : primary_->Order);
  }
  for (int slot = primary_ != nullptr ? 1 : 0; slot <= lastSlot_; ++slot) {
    TRecordBytes& keys = keys_[static_cast<size_t>(slot)];
    LoadIndexKeys(cursor_.Writer().IndexPages(slot), *layouts_[static_cast<size_t>(slot)], keys.data(), numbers_.data(),
                  numbers_.size());
    keys.Release();
  }
  const int32_t last = numbers_.back();
  decltype(numbers_)().swap(numbers_);
  cursor_.Locks().FlushBuffers(TFlush::DataChanged | TFlush::IndexChanged);
  TLiveRecordSets::Instance().NoteWrite(table, before_, TLiveRecordsState::Of(table), last, true);
  // The cursor as the last row-by-row append leaves it.
  std::memcpy(cursor_.Navigator().CurrentRecord(), image_.data(), image_.size());
  cursor_.Navigator().TakeWrittenRecord(last);
  cursor_.Navigator().RefreshAfterModify(last, image_.data(), nullptr);
  cursor_.Navigator().FollowOwnWrite(before_);
}

void TAnswerBulkAppend::StorePending(TAnswerHost& cursor, const TPendingAnswer& rows) {
  TAnswerBulkAppend bulk(cursor, rows.Options);
  TDataFile& data = cursor.Table()->DataFile();
  // A header written meanwhile (a full cache) keeps the time the rows show.
  const TLastUpdatedKept stamp(data);
  if (!bulk.bulk_ || data.GetUnitCount() + 1 != rows.FirstRecord || bulk.image_.size() != rows.RecordSize ||
      (rows.Starts.empty() ? rows.Records.size() != static_cast<size_t>(rows.Count) * rows.HeldSize
                           : rows.Starts.size() != static_cast<size_t>(rows.Count) * 4 || !rows.Compact) ||
      (!rows.Keys.empty() &&
       rows.Keys.size() != static_cast<size_t>(rows.Count) * static_cast<size_t>(bulk.layouts_[0]->KeyLength)) ||
      (rows.Keys.empty() && !rows.Order.empty()))
    data.RaiseBuffersCorrupt();
  // The primary index's keys and order are the ones the walk used (keys
  // not kept are built as the rows are written).
  if (!rows.Keys.empty()) bulk.primary_ = &rows;
  for (uint32_t i = 0; i < rows.Count; ++i) {
    rows.CopyAppended(i, bulk.image_.data());
    if (bulk.WriteImage() != static_cast<int32_t>(rows.FirstRecord + i)) data.RaiseBuffersCorrupt();
  }
  bulk.Finish();
  // A server may have sent them with the held rows.
  if (!(RemoteCountersOf(*cursor.Table()) == rows.Counters)) data.RaiseBuffersCorrupt();
  switch (rows.Walk) {
    case TPendingAnswer::TWalk::AsWritten:
      break;
    case TPendingAnswer::TWalk::Begin:
      cursor.Navigator().SetToBegin();
      break;
    case TPendingAnswer::TWalk::OnRow: {
      TKeyBuffer key{};
      std::vector<uint8_t> record(rows.RecordSize);
      rows.CopyRecord(rows.Row, record.data());
      cursor.Navigator().BuildKey(record.data(), key.data());
      cursor.Navigator().SetToBookmark(key.data(), false, true);
      break;
    }
    case TPendingAnswer::TWalk::End:
      cursor.Navigator().SetToEnd();
      break;
  }
}

int32_t TPendingAnswer::KeyLength() const { return KeyLayout == nullptr ? 0 : KeyLayout->KeyLength; }

void TPendingAnswer::CopyAppended(uint32_t i, uint8_t* to) const {
  const uint8_t* held = HeldAppended(i);
  if (Compact)
    ExpandCompact(held, Packing, RecordSize, FirstId + i, to);
  else
    std::memcpy(to, held, RecordSize);
}

void TPendingAnswer::ExpandCompact(const uint8_t* held, const TRowPacking& packing, size_t recordSize, uint32_t id,
                                   uint8_t* to) {
  // The padding is in the last word, cleared before the fields go in.
  std::memset(to, 0, kRecordSystemSize);
  std::memset(to + recordSize - 8, 0, 8);
  StoreU32(to + kRecordIdOffset, id);
  if (packing.Varies())
    packing.Expand(held, to);
  else
    CopyFew(to + kRecordSystemSize, held, packing.MostBytes);
}

void TRowPacking::Plan(const std::vector<std::pair<uint32_t, uint32_t>>& longFields, size_t fieldsEnd) {
  Pieces.clear();
  MostBytes = 0;
  std::vector<std::pair<uint32_t, uint32_t>> fields = longFields;
  std::sort(fields.begin(), fields.end());
  auto at = static_cast<uint32_t>(kRecordSystemSize);
  for (const auto& [from, bytes] : fields) {
    if (from < at || from + bytes > fieldsEnd) continue;  // kept in its run
    Pieces.push_back({at, from - at, from, bytes});
    MostBytes += (from - at) + (bytes > 255 ? 2 : 1) + bytes;
    at = from + bytes;
  }
  Pieces.push_back({at, static_cast<uint32_t>(fieldsEnd) - at, 0, 0});
  MostBytes += fieldsEnd - at;
}

namespace {

struct TBytes16 {
  uint8_t Bytes[16];
};
struct TBytes32 {
  uint8_t Bytes[32];
};

// n bytes (up to 64 without a call): a field's value or a run of fields.
[[gnu::always_inline]] inline void CopyRun(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
  } else if (n > 32) {
    CopyTwoWords<TBytes32>(to, from, n);
  } else if (n > 16) {
    CopyTwoWords<TBytes16>(to, from, n);
  } else if (n >= 8) {
    CopyTwoWords<uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyTwoWords<uint32_t>(to, from, n);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

constexpr uint8_t kZeros[64] = {};

// The bytes of `value` up to its last nonzero one.
size_t BytesInUse(const uint8_t* value, size_t size) {
  static_assert(std::endian::native == std::endian::little);
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, value + size - 8, 8);
    if (word != 0) return size - static_cast<size_t>(std::countl_zero(word) / 8);
    size -= 8;
  }
  while (size > 0 && value[size - 1] == 0) --size;
  return size;
}

}  // namespace

// A long field is copied whole and the next run written over its zeros.
size_t TRowPacking::Pack(const uint8_t* record, uint8_t* to) const {
  uint8_t* at = to;
  for (const TPiece& piece : Pieces) {
    CopyRun(at, record + piece.From, piece.Bytes);
    at += piece.Bytes;
    if (piece.LongBytes == 0) continue;
    const uint8_t* value = record + piece.LongFrom;
    const size_t used = BytesInUse(value, piece.LongBytes);
    if (piece.LongBytes > 255) {
      StoreU16(at, static_cast<uint16_t>(used));
      at += 2;
    } else {
      *at++ = static_cast<uint8_t>(used);
    }
    CopyRun(at, value, piece.LongBytes);
    at += used;
  }
  return static_cast<size_t>(at - to);
}

// Each long field's bytes past what it keeps are zeroed.
void TRowPacking::Expand(const uint8_t* held, uint8_t* record) const {
  for (const TPiece& piece : Pieces) {
    CopyRun(record + piece.From, held, piece.Bytes);
    held += piece.Bytes;
    if (piece.LongBytes == 0) continue;
    size_t used;
    if (piece.LongBytes > 255) {
      used = LoadU16(held);
      held += 2;
    } else {
      used = *held++;
    }
    CopyRun(record + piece.LongFrom, held, used);
    uint8_t* rest = record + piece.LongFrom + used;
    for (size_t left = piece.LongBytes - used; left > 0;) {
      const size_t n = std::min(left, sizeof kZeros);
      CopyRun(rest, kZeros, n);
      rest += n;
      left -= n;
    }
    held += used;
  }
}

bool TPendingAnswer::Position(TPosition& at, uint8_t* bookmark) const {
  const auto length = static_cast<size_t>(KeyLength());
  if (Walk == TWalk::AsWritten || Count == 0 || length == 0) return false;
  const uint32_t k = Walk == TWalk::Begin ? 0 : Walk == TWalk::End ? Count - 1 : Row;
  at.RecordNumber = static_cast<int32_t>(k + 1);
  at.PhysicalRecordNumber = static_cast<int32_t>(FirstRecord + Appended(k));
  at.Bof = Walk == TWalk::Begin;
  at.Eof = Walk == TWalk::End;
  if (Keys.size() == static_cast<size_t>(Count) * length) {
    std::memcpy(bookmark, Keys.data() + Appended(k) * length, length);
  } else {
    std::vector<uint8_t> record(RecordSize);
    CopyRecord(k, record.data());
    KeyLayout->BuildKey(record.data(), bookmark);
  }
  return true;
}

}  // namespace korvex
