/*
 * Holds one index page in the cache as expanded, fixed-size entries, and converts it from and to
 * the packed and perhaps enciphered disk image. Clear takes the set-up of an index slot from the
 * host, and LoadFromImage and every entry access rely on that set-up. Edits work on Data and the
 * header fields together; changes to them mark the page Dirty, and PackImage turns both back into
 * an image. On compressed leaves the stored lead and trail counts and the used bytes must follow
 * each key change, which the single-entry edits leave to CompressKeys. The bulk appends and
 * MoveTailTo keep that bookkeeping themselves.
 */
#include "engine/storage/index_page.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/values/byte_order.h"
#include "engine/values/short_copy.h"
#include "engine/storage/engine_core.h"

namespace korvex {

// Data starts empty: a page holds what its entries need, not a page's size.
TPage::TPage(TBufferedFile& file, TPageHost& host)
    : TBuffer(file), Data(host.PageRuns()), file_(file), host_(host) {}

// A buffer that is no TPage brings only its base part. The entries are copied into this page's own
// room; the kept disk image and UsedTurn are not taken over here.
void TPage::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  if (const auto* page = dynamic_cast<const TPage*>(&other)) {
    header_ = page->header_;
    setup_ = page->setup_;
    damaged_ = page->damaged_;
    Data.assign(page->Data.data(), page->Data.data() + page->Data.size());
  }
}

// Neither the header nor the number of bytes changes: `source` must hold at least Data.size()
// bytes, so the key count has to be set first.
void TPage::SetData(const void* source) {
  if (!Data.empty()) std::memcpy(Data.data(), source, Data.size());
  Dirty = true;
}

void TPage::GetData(void* dest) const {
  if (!Data.empty()) std::memcpy(dest, Data.data(), Data.size());
}

// Only entry bytes are compared, not the header. A longer `other` is equal when it begins with
// this page's bytes, so the order of the two operands matters.
bool TPage::EqualTo(const TBuffer& other) const {
  const auto* page = dynamic_cast<const TPage*>(&other);
  return page != nullptr && Data.size() <= page->Data.size() &&
         (Data.empty() || std::memcmp(Data.data(), page->Data.data(), Data.size()) == 0);
}

bool TPage::EqualToData(const void* p) const { return Data.empty() || std::memcmp(Data.data(), p, Data.size()) == 0; }

// The page comes out not Dirty, so nothing is due to be written until a setter or an insertion
// changes it.
void TPage::Clear(int32_t tag) {
  // The entries are dropped below: no zero fill of bytes about to go.
  header_ = TPageHeader{};
  // LoadFromImage does not choose a set-up: the one taken here decides how the image is expanded,
  // so the slot must be right before the load.
  setup_ = host_.PageSetupForSlot(tag);
  damaged_ = false;
  Data.clear();
  Dirty = false;
}

// The header is read first because its type and key count decide how many bytes the entries need.
// Bad entries raise nothing here; they leave an empty page with damaged_ set.
void TPage::LoadFromImage(const uint8_t* image) {
  const int32_t pageSize = static_cast<int32_t>(host_.PageSize());
  // A page read keeps no image: the journal reads it if the page changes.
  KeepDiskImage(nullptr);
  std::vector<uint8_t> deciphered;
  const uint8_t* plain = image;
  if (TCipherContext* key = host_.CipherKey()) {
    // Deciphering works in place, so it is done on a copy and the caller's image stays as read.
    deciphered.assign(image, image + pageSize);
    file_.Engine().DecryptBuffer(*key, deciphered.data(), pageSize);
    plain = deciphered.data();
  }
  header_ = LoadPageHeader(plain);
  damaged_ = false;
  if (header_.Type == ptParams) {
    Data.assign(plain + kPageHeaderSize, plain + pageSize);
  } else {
    const int32_t area = pageSize - kPageHeaderSize;
    const int64_t bytes = UnpackedEntriesBytes(setup_, header_.Type, header_.KeyCount, area);
    // A page taken from another keeps its room unless it is far larger.
    Data.clear();
    if (bytes >= 0 && Data.capacity() > SpareLimit(static_cast<size_t>(bytes))) Data.shrink_to_fit();
    // The new bytes have no defined content until UnpackPageEntries fills them; when that fails,
    // Data is cleared below so they are not read as entries.
    if (bytes > 0) Data.resize_for_overwrite(static_cast<size_t>(bytes));
    if (bytes < 0 ||
        !UnpackPageEntries(setup_, header_.Type, header_.KeyCount, plain + kPageHeaderSize, area, Data.data())) {
      damaged_ = true;
      // With a key count of 0, Held() is 0 and the accessors reach no entry. The type and the page
      // links stay as the image gave them.
      header_.KeyCount = 0;
      Data.clear();
    }
  }
  Dirty = false;
}

void TPage::SaveToImage(uint8_t* image) {
  PackImage(image);
  Dirty = false;
}

// `image` must have room for a full page. Dirty stays as it is, so a caller may pack a page
// without counting it as written; SaveToImage is the one that clears it.
bool TPage::PackImage(uint8_t* image) {
  const int32_t pageSize = static_cast<int32_t>(host_.PageSize());
  const int32_t areaSize = pageSize - kPageHeaderSize;
  StorePageHeader(header_, image);
  uint8_t* area = image + kPageHeaderSize;
  if (header_.Type == ptParams) {
    // A stream shorter than the area is padded with zeros and a longer one is cut. With 1024-byte
    // pages the area is 1011 bytes, so 1000 bytes held are followed by 11 zeros.
    const size_t n = std::min(Data.size(), static_cast<size_t>(areaSize));
    std::memcpy(area, Data.data(), n);
    std::memset(area + n, 0, areaSize - n);
  } else if (PackPageEntries(setup_, header_.Type, static_cast<uint16_t>(Held()), Data.data(), area, areaSize) < 0 ||
             Held() != header_.KeyCount) {
    // Reached when the entries do not fit the area, or when the header counts more entries than
    // Data has bytes for. The image is partly written by then and must not be used.
    file_.RaiseBuffersCorrupt();
  }
  // Must come last: header and entries are enciphered together as one buffer of the page size.
  if (TCipherContext* key = host_.CipherKey()) file_.Engine().EncryptBuffer(*key, image, pageSize);
  return true;
}

// The image counts only while the buffer still stands for the unit it was kept for: once Number
// changes, the bytes belong to another page and nullptr is returned.
const uint8_t* TPage::DiskImage() const {
  return imageNumber_ != 0 && imageNumber_ == Number && image_.size() == host_.PageSize() ? image_.data() : nullptr;
}

void TPage::KeepDiskImage(const uint8_t* image) {
  if (image == nullptr) {
    if (image_.capacity() > 0) file_.GiveImageBuffer(std::move(image_));
    // The old vector may have been moved from, which leaves its content unspecified; a fresh one
    // makes sure that image_ is empty.
    image_ = std::vector<uint8_t>();
    imageNumber_ = 0;
    return;
  }
  const size_t size = host_.PageSize();
  if (image_.capacity() < size) image_ = file_.TakeImageBuffer();
  image_.assign(image, image + size);
  imageNumber_ = Number;
}

// A swap, not a copy: on success the caller's vector holds this page's former image buffer. With a
// size other than the page size both stay untouched.
bool TPage::AdoptDiskImage(std::vector<uint8_t>& bytes) {
  if (bytes.size() != host_.PageSize()) return false;
  image_.swap(bytes);
  imageNumber_ = Number;
  return true;
}

void TPage::SetPageType(uint8_t type) {
  if (header_.Type == type) return;
  const uint8_t was = header_.Type;
  // The count and the old entry size depend on the type, so both are taken before header_.Type
  // changes.
  const int32_t held = Held();
  const size_t from = static_cast<size_t>(EntrySize());
  header_.Type = type;
  Dirty = true;
  const size_t to = static_cast<size_t>(EntrySize());
  if (was == ptParams || type == ptParams || held == 0 || from == to) return;
  // Entries held across a leaf's and an inner page's layouts: key and value
  // kept, a sub-count of 1 or the compression bookkeeping made anew.
  TPageBytes entries(host_.PageRuns());
  entries.assign(static_cast<size_t>(held) * to, 0);
  // The key and the 4-byte value behind it lie at the same place in both layouts; only what
  // follows them differs.
  const size_t kept = static_cast<size_t>(setup_.KeySize) + 4;
  for (size_t i = 0; i < static_cast<size_t>(held); ++i) {
    std::memcpy(entries.data() + i * to, Data.data() + i * from, kept);
    if (PageHasChildren(type)) StoreU32(entries.data() + i * to + setup_.KeySize + kEntrySubCountAt, 1);
  }
  Data.swap(entries);
  header_.KeyCount = static_cast<uint16_t>(held);
  // Judged by the new type, so this runs only for a page that has become a compressed leaf. Each
  // lead is found before its trail, because the trailing zeros are counted with the lead given.
  if (Compressed()) {
    const bool leading = setup_.Compression == kcLeading || setup_.Compression == kcBoth;
    const bool trailing = setup_.Compression == kcTrailing || setup_.Compression == kcBoth;
    for (int32_t n = 1; n <= held; ++n) {
      const int32_t lead = leading && n > 1 ? GetCommonPrefix(n - 1, n) : 0;
      SetLeadCount(n, static_cast<uint8_t>(lead));
      SetTrailCount(n, static_cast<uint8_t>(trailing ? GetTrailingZeros(n, lead) : 0));
    }
  }
  ComputeUsedBytes();
}

// The used bytes are not adjusted: on a compressed leaf ComputeUsedBytes has to follow. Data is
// resized even when the count is equal, which brings it back in line with the header.
void TPage::SetKeyCount(uint16_t n) {
  Data.resize(static_cast<size_t>(n) * EntrySize());
  ReleaseSpareBytes();
  if (header_.KeyCount == n) return;
  header_.KeyCount = n;
  Dirty = true;
}

// Setting the value already held leaves Dirty alone, so a page is not written for nothing.
void TPage::SetPriorPage(uint32_t page) {
  if (header_.PriorPage == page) return;
  header_.PriorPage = page;
  Dirty = true;
}

void TPage::SetNextPage(uint32_t page) {
  if (header_.NextPage == page) return;
  header_.NextPage = page;
  Dirty = true;
}

// Dirty is not set here, so a caller that wants the page written has to see to it.
void TPage::ResetSize() { Data.assign(static_cast<size_t>(host_.PageSize()) - kPageHeaderSize, 0); }

// The pointer goes into Data and holds only until entries are inserted, removed or moved.
uint8_t* TPage::GetKey(int32_t n) { return n >= 1 && n <= Held() ? Entry(n) : nullptr; }

// `pos` is clamped, so anything past the end appends. With 3 entries and pos 1, entries 2 and 3
// move up to 3 and 4, the key becomes entry 2 and pos returns 2. The value and bookkeeping start
// as zeros.
void TPage::InsertKey(const uint8_t* key, int32_t& pos) {
  if (header_.Type == ptParams) return;
  const int32_t held = Held();
  pos = std::clamp<int32_t>(pos, 0, held);
  const size_t size = EntrySize();
  const size_t used = static_cast<size_t>(held) * size;
  // A page grows one entry at a time: left to the vector's doubling, a
  // cached page would keep up to half its bytes unused.
  if (used + size > Data.capacity()) {
    // Cutting to the held entries first means that a move to larger room copies no stray bytes.
    // With 12-byte entries and 960 bytes used, the room asked for is 960 + 12 + max(48, 60) =
    // 1032.
    Data.resize(used);
    Data.reserve(used + size + std::max(4 * size, used / 16));
  }
  Data.resize(used + size);
  // Callers never insert a key of this very page (the insertion may move it).
  uint8_t* entry = Data.data() + static_cast<size_t>(pos) * size;
  std::memmove(entry + size, entry, used - static_cast<size_t>(pos) * size);
  std::memcpy(entry, key, setup_.KeySize);
  std::memset(entry + setup_.KeySize, 0, size - setup_.KeySize);
  header_.KeyCount = static_cast<uint16_t>(held + 1);
  pos += 1;
  Dirty = true;
}

// The value and the lead and trail counts stay, so on a compressed leaf the caller must run
// CompressKeys before and after, as ReplaceEntry does.
void TPage::PutKey(const uint8_t* key, int32_t n) {
  if (n < 1 || n > Held()) return;
  std::memcpy(Entry(n), key, setup_.KeySize);
  Dirty = true;
}

// On a compressed leaf CompressKeys(n, false) must run first, as it still reads entry n. Deleting
// entry 2 of 5 leaves n at 2, now the former third entry; deleting entry 5 of 5 turns n into 4.
void TPage::DeleteKey(int32_t& n) {
  if (n >= 1 && n <= Held()) {
    const size_t size = EntrySize();
    Data.erase(static_cast<size_t>(n - 1) * size, static_cast<size_t>(n) * size);
    ReleaseSpareBytes();
    --header_.KeyCount;
    Dirty = true;
  }
  if (n > Held()) n = Held();
}

void TPage::MoveKey(int32_t from, const uint8_t* key, int32_t& pos) {
  const int32_t held = Held();
  // With `from` out of range DeleteKey removes nothing, so this is a plain insertion and the page
  // gains an entry. A parameter page stays unchanged.
  if (header_.Type == ptParams || from < 1 || from > held) {
    DeleteKey(from);
    InsertKey(key, pos);
    return;
  }
  // `pos` counts on the page without the old entry, hence the limit held - 1. For A B C D E, from
  // 2 and pos 3, C and D move down one place, the key lands between D and E, and pos returns 4.
  pos = std::clamp<int32_t>(pos, 0, held - 1);
  const size_t size = EntrySize();
  uint8_t* entries = Data.data();
  const size_t gone = static_cast<size_t>(from - 1);
  const size_t to = static_cast<size_t>(pos);
  if (to > gone) {
    std::memmove(entries + gone * size, entries + (gone + 1) * size, (to - gone) * size);
  } else if (to < gone) {
    std::memmove(entries + (to + 1) * size, entries + to * size, (gone - to) * size);
  }
  std::memset(entries + to * size, 0, size);
  std::memcpy(entries + to * size, key, setup_.KeySize);
  pos += 1;
  Dirty = true;
}

void TPage::ReleaseSpareBytes() {
  // A split moves half the entries away: the bytes they held go too. The
  // growth step of InsertKey stays (a page that lost a few entries keeps
  // its room).
  if (Data.capacity() > SpareLimit(Data.size())) Data.shrink_to_fit();
}

// With 12-byte entries, 960 bytes may keep room up to 960 + 120 + 96 = 1176. That lies above the
// 1032 InsertKey asks for at this size, so inserting and deleting in turn does not reallocate each
// time.
size_t TPage::SpareLimit(size_t bytes) const { return bytes + bytes / 8 + 8 * static_cast<size_t>(EntrySize()); }

uint32_t TPage::GetKeyRecord(int32_t n) const {
  if (n < 1 || n > Held()) return 0;
  return LoadU32(Entry(n) + setup_.KeySize);
}

void TPage::SetKeyRecord(int32_t n, uint32_t value) {
  if (n < 1 || n > Held()) return;
  StoreU32(Entry(n) + setup_.KeySize, value);
  Dirty = true;
}

// An entry without a stored sub-count stands for itself, hence 1 and not 0.
uint32_t TPage::GetKeySubCount(int32_t n) const {
  if (!PageHasChildren(header_.Type) || setup_.FullText || n < 1 || n > Held()) return 1;
  return LoadU32(Entry(n) + setup_.KeySize + kEntrySubCountAt);
}

void TPage::SetKeySubCount(int32_t n, uint32_t count) {
  if (!PageHasChildren(header_.Type) || setup_.FullText || n < 1 || n > Held()) return;
  StoreU32(Entry(n) + setup_.KeySize + kEntrySubCountAt, count);
  Dirty = true;
}

// The sum is modulo 2^32, so a delta of -1 turns 5 into 4. There is no stop at zero as in
// DecKeySubCount: the delta must not take off more than the count holds.
void TPage::AddToKeySubCount(int32_t n, int32_t delta) {
  if (!PageHasChildren(header_.Type) || setup_.FullText || n < 1 || n > Held()) return;
  uint8_t* count = Entry(n) + setup_.KeySize + kEntrySubCountAt;
  StoreU32(count, LoadU32(count) + static_cast<uint32_t>(delta));
  Dirty = true;
}

void TPage::IncKeySubCount(int32_t n) { SetKeySubCount(n, GetKeySubCount(n) + 1); }
void TPage::DecKeySubCount(int32_t n) {
  const uint32_t count = GetKeySubCount(n);
  if (count > 0) SetKeySubCount(n, count - 1);
}

uint32_t TPage::GetTotalCount() const {
  if (PageIsLeaf(header_.Type)) return header_.KeyCount;
  return GetCountBefore(Held() + 1);
}

namespace {

// The 32-bit counts at `count`, `count + stride`, ... (`entries` of them)
// added up, four a step: a positioning adds up half an inner page.
uint32_t AddCounts(const uint8_t* count, size_t stride, int32_t entries) {
  // Four separate sums keep one addition from waiting for the one before. Ten counts take two
  // rounds of four, and the loop below adds the last two to `a`.
  uint32_t a = 0, b = 0, c = 0, d = 0;
  int32_t i = 0;
  for (; i + 4 <= entries; i += 4, count += 4 * stride) {
    a += LoadU32(count);
    b += LoadU32(count + stride);
    c += LoadU32(count + 2 * stride);
    d += LoadU32(count + 3 * stride);
  }
  for (; i < entries; ++i, count += stride) a += LoadU32(count);
  return a + b + c + d;
}

}  // namespace

// With sub-counts 5, 7 and 9, n = 3 gives 12, n = 1 gives 0 and any n past the end gives 21. A
// leaf answers n - 1 without looking at its key count.
uint32_t TPage::GetCountBefore(int32_t n) const {
  if (PageIsLeaf(header_.Type)) return n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  const int32_t last = std::min(n - 1, Held());
  if (last <= 0) return 0;
  if (!PageHasChildren(header_.Type) || setup_.FullText) return static_cast<uint32_t>(last);
  return AddCounts(Data.data() + setup_.KeySize + kEntrySubCountAt, static_cast<size_t>(EntrySize()), last);
}

// The counterpart of GetCountBefore, with entry n included: sub-counts 5, 7 and 9 give 16 for n =
// 2, 21 for n = 0 and 0 for n = 4.
uint32_t TPage::GetCountFrom(int32_t n) const {
  const int32_t first = std::max(n, 1);
  const int32_t held = Held();
  if (first > held) return 0;
  if (PageIsLeaf(header_.Type) || !PageHasChildren(header_.Type) || setup_.FullText) {
    return static_cast<uint32_t>(held - first + 1);
  }
  const size_t stride = static_cast<size_t>(EntrySize());
  return AddCounts(Data.data() + static_cast<size_t>(first - 1) * stride + setup_.KeySize + kEntrySubCountAt, stride,
                   held - first + 1);
}

int32_t TPage::GetMaxKeys() const { return PageMaxKeys(setup_, header_.Type, static_cast<int32_t>(host_.PageSize())); }

// Full means over full: the caller inserts, then asks, and splits on true. With 24-byte entries
// and an area of 1011 bytes, 42 entries (1008) are not full and 43 (1032) are.
bool TPage::IsFull() const {
  const int32_t area = static_cast<int32_t>(host_.PageSize()) - kPageHeaderSize;
  if (Compressed()) return header_.UsedBytes > area;
  // KeyCount > GetMaxKeys() (area div the bytes of one entry) without the division.
  if (area <= 0) return header_.KeyCount > 0;
  // Compressed leaves have returned above, so the 5 applies only to a page that is neither a leaf
  // nor has children.
  const int32_t entry = PageHasChildren(header_.Type) ? setup_.KeySize + (setup_.FullText ? 4 : 8)
                        : setup_.Compression != kcNone ? 5
                                                        : setup_.KeySize + 4;
  return int64_t{header_.KeyCount} * entry > area;
}

// Compressed leaves only: the entries of pages with children hold a
// sub-count there, an uncompressed leaf's end with their number.
uint8_t TPage::GetLeadCount(int32_t n) const {
  return Compressed() && n >= 1 && n <= Held() ? Entry(n)[setup_.KeySize + kEntryLeadAt] : 0;
}
void TPage::SetLeadCount(int32_t n, uint8_t lead) {
  if (!Compressed() || n < 1 || n > Held() || Entry(n)[setup_.KeySize + kEntryLeadAt] == lead) return;
  Entry(n)[setup_.KeySize + kEntryLeadAt] = lead;
  Dirty = true;
}
uint8_t TPage::GetTrailCount(int32_t n) const {
  return Compressed() && n >= 1 && n <= Held() ? Entry(n)[setup_.KeySize + kEntryTrailAt] : 0;
}
void TPage::SetTrailCount(int32_t n, uint8_t trail) {
  if (!Compressed() || n < 1 || n > Held() || Entry(n)[setup_.KeySize + kEntryTrailAt] == trail) return;
  Entry(n)[setup_.KeySize + kEntryTrailAt] = trail;
  Dirty = true;
}

int32_t TPage::GetCommonPrefix(int32_t a, int32_t b) const {
  if (a < 1 || b < 1 || a > Held() || b > Held()) return 0;
  return CommonPrefix(Entry(a), Entry(b), setup_.KeySize);
}

int32_t TPage::GetTrailingZeros(int32_t n, int32_t lead) const {
  if (n < 1 || n > Held()) return 0;
  return TrailingZeros(Entry(n), setup_, lead);
}

// Works from the stored lead and trail, so an entry's old size must be taken before those counts
// are changed.
int32_t TPage::UsedBytesOf(int32_t n) const { return PackedLeafEntrySize(setup_, GetLeadCount(n), GetTrailCount(n)); }

// The header field has 16 bits; clamping keeps a value out of range from wrapping to a small one
// that would make the page look roomy.
void TPage::SetUsed(int32_t value) {
  const uint16_t used = static_cast<uint16_t>(std::clamp(value, 0, 65535));
  if (header_.UsedBytes == used) return;
  header_.UsedBytes = used;
  Dirty = true;
}

bool TPage::ReplaceEntry(int32_t n, const uint8_t* key, const uint8_t* oldKey, uint32_t number) {
  if (Compressed()) {
    // The old entry's size is taken off while its key and counts are still in place; the call
    // after the new key is set adds the new size and corrects the next entry.
    CompressKeys(n, false);
    PutKey(key, n);
    SetKeyRecord(n, number);
    CompressKeys(n, true);
    if (!IsFull()) return true;
    CompressKeys(n, false);
    PutKey(oldKey, n);
    CompressKeys(n, true);
    return false;
  }
  // An uncompressed entry keeps its size: one look at the entry. The page
  // is as full as before, and no page of a tree is over full (an insert that
  // overfills one splits it): no fullness to look at.
  SetUsed(0);
  const int32_t size = EntrySize();
  if (n >= 1 && n <= HeldOf(size)) {
    uint8_t* entry = Data.data() + static_cast<size_t>(n - 1) * static_cast<size_t>(size);
    const auto keySize = static_cast<size_t>(setup_.KeySize);
    // Two 8-byte words cover any key of 8 to 16 bytes, overlapping when it is shorter than 16.
    if (keySize >= 8 && keySize <= 16) {
      CopyTwoWords<uint64_t>(entry, key, keySize);
    } else {
      std::memcpy(entry, key, keySize);
    }
    StoreU32(entry + keySize, number);
    Dirty = true;
  }
  return true;
}

// Changing entry n also changes the predecessor of entry n + 1, so that one is measured again.
// Deleting a 10-byte entry whose successor grows from 8 to 12 bytes takes 600 used bytes to 600 -
// 10 - 8 + 12 = 594.
void TPage::CompressKeys(int32_t n, bool inserted) {
  if (!Compressed()) {
    SetUsed(0);
    return;
  }
  const bool lead = setup_.Compression == kcLeading || setup_.Compression == kcBoth;
  const bool trail = setup_.Compression == kcTrailing || setup_.Compression == kcBoth;
  int32_t used = header_.UsedBytes;
  if (inserted) {
    const int32_t l = lead && n > 1 ? GetCommonPrefix(n - 1, n) : 0;
    SetLeadCount(n, static_cast<uint8_t>(l));
    SetTrailCount(n, static_cast<uint8_t>(trail ? GetTrailingZeros(n, l) : 0));
    used += UsedBytesOf(n);
  } else {
    used -= UsedBytesOf(n);
  }
  if (lead && n + 1 <= Held()) {
    used -= UsedBytesOf(n + 1);
    // Before a deletion entry n is still on the page, so the next entry is compared with n - 1.
    // When the first entry goes, its successor gets a lead of 0.
    const int32_t before = inserted ? n : n - 1;
    const int32_t l = before >= 1 ? GetCommonPrefix(before, n + 1) : 0;
    SetLeadCount(n + 1, static_cast<uint8_t>(l));
    // The trail depends on the lead, so it follows a changed lead; with leading compression alone
    // there is no trail to keep.
    if (setup_.Compression == kcBoth) SetTrailCount(n + 1, static_cast<uint8_t>(GetTrailingZeros(n + 1, l)));
    used += UsedBytesOf(n + 1);
  }
  SetUsed(used);
}

// The size is worked out before anything is changed, so a full page can refuse with its entries
// intact. The key order is not checked, and `key` must not point into this page, whose bytes may
// move.
bool TPage::AppendLeafKey(const uint8_t* key, uint32_t record) {
  if (!PageIsLeaf(header_.Type)) return false;
  const int32_t held = Held();
  const int32_t keySize = setup_.KeySize;
  uint8_t lead = 0;
  uint8_t trail = 0;
  int32_t used = 0;
  bool full = false;
  if (Compressed()) {
    const bool leading = setup_.Compression == kcLeading || setup_.Compression == kcBoth;
    const bool trailing = setup_.Compression == kcTrailing || setup_.Compression == kcBoth;
    if (leading && held >= 1) lead = static_cast<uint8_t>(CommonPrefix(Entry(held), key, keySize));
    if (trailing) trail = static_cast<uint8_t>(TrailingZeros(key, setup_, lead));
    used = header_.UsedBytes + PackedLeafEntrySize(setup_, lead, trail);
    full = used > static_cast<int32_t>(host_.PageSize()) - kPageHeaderSize;
  } else {
    full = held + 1 > GetMaxKeys();
  }
  const size_t size = EntrySize();
  if (full) {
    // The page is complete: it keeps only the bytes of its entries.
    Data.resize(static_cast<size_t>(held) * size);
    Data.shrink_to_fit();
    return false;
  }
  // Filled to the end: the entry area grows by doubling, not entry by entry.
  Data.resize(static_cast<size_t>(held) * size);
  // With 12-byte entries an empty page asks for room for 8 entries (96 bytes), and once those are
  // used for 192.
  if (Data.size() + size > Data.capacity()) Data.reserve(std::max(2 * Data.capacity(), Data.size() + 8 * size));
  Data.resize(Data.size() + size);
  uint8_t* entry = Entry(held + 1);
  std::memcpy(entry, key, keySize);
  StoreU32(entry + keySize, record);
  if (Compressed()) {
    entry[keySize + kEntryLeadAt] = lead;
    entry[keySize + kEntryTrailAt] = trail;
  }
  header_.KeyCount = static_cast<uint16_t>(held + 1);
  SetUsed(used);
  Dirty = true;
  return true;
}

// Returns how many keys went in: if 42 of 100 fit, the caller goes on with order + 42 on another
// page. 0 also means that this is no leaf.
int32_t TPage::AppendLeafKeys(const uint8_t* keys, size_t keyStride, const uint32_t* order, const int32_t* records,
                              int32_t count) {
  if (!PageIsLeaf(header_.Type) || count <= 0) return 0;
  const int32_t keySize = setup_.KeySize;
  const auto size = static_cast<size_t>(EntrySize());
  int32_t held = Held();
  const bool compressed = Compressed();
  const bool leading = compressed && (setup_.Compression == kcLeading || setup_.Compression == kcBoth);
  const bool trailing = compressed && (setup_.Compression == kcTrailing || setup_.Compression == kcBoth);
  const int32_t room = static_cast<int32_t>(host_.PageSize()) - kPageHeaderSize;
  const int32_t maxKeys = compressed ? 0 : GetMaxKeys();
  int32_t used = compressed ? header_.UsedBytes : 0;
  // Room for twice the entries that fit uncompressed (more as needed).
  const int32_t likely = room / PackedLeafEntrySize(setup_, 0, 0) * 2 + 8;
  Data.resize(static_cast<size_t>(held) * size);
  Data.resize((static_cast<size_t>(held) + static_cast<size_t>(std::min(count, likely))) * size);
  int32_t taken = 0;
  for (; taken < count; ++taken) {
    const uint8_t* key = keys + order[taken] * keyStride;
    uint8_t lead = 0;
    uint8_t trail = 0;
    if (compressed) {
      if (leading && held >= 1) {
        // The page's last entry (the area has not grown yet), then the key
        // appended before.
        const uint8_t* prior = taken == 0 ? Entry(held) : keys + order[taken - 1] * keyStride;
        lead = static_cast<uint8_t>(CommonPrefix(prior, key, keySize));
      }
      if (trailing) trail = static_cast<uint8_t>(TrailingZeros(key, setup_, lead));
      const int32_t next = used + PackedLeafEntrySize(setup_, lead, trail);
      // `used` is raised only once the key fits, so after the break it still matches the entries
      // taken.
      if (next > room) break;
      used = next;
    } else if (held + 1 > maxKeys) {
      break;
    }
    // The entry area is zero-filled (no sub-count on a leaf).
    if ((static_cast<size_t>(held) + 1) * size > Data.size()) Data.resize(2 * Data.size());
    uint8_t* entry = Data.data() + static_cast<size_t>(held) * size;
    std::memcpy(entry, key, keySize);
    StoreU32(entry + keySize, static_cast<uint32_t>(records[order[taken]]));
    if (compressed) {
      entry[keySize + kEntryLeadAt] = lead;
      entry[keySize + kEntryTrailAt] = trail;
    }
    ++held;
  }
  // Cuts off the room that was not filled, so that Data ends with the last entry held.
  Data.resize(static_cast<size_t>(held) * size);
  // A complete page keeps only the bytes of its entries.
  if (taken < count) Data.shrink_to_fit();
  if (taken > 0) {
    header_.KeyCount = static_cast<uint16_t>(held);
    SetUsed(used);
    Dirty = true;
  }
  return taken;
}

// With 10 entries and first = 6, entries 6 to 10 go over and 5 stay; first = 1 empties this page.
// All checks come before the first change, so false leaves both pages as they were.
bool TPage::MoveTailTo(int32_t first, TPage& to) {
  const int32_t held = Held();
  if (&to == this || header_.Type == ptParams || to.header_.Type == ptParams || first < 1 || first > held ||
      held != header_.KeyCount || to.Held() != to.header_.KeyCount || to.setup_.KeySize != setup_.KeySize ||
      PageIsLeaf(to.header_.Type) != PageIsLeaf(header_.Type)) {
    return false;
  }
  const size_t size = EntrySize();
  const int32_t moved = held - first + 1;
  const int32_t start = to.header_.KeyCount;
  // Drops bytes past the target's last entry, so the appended ones follow it directly.
  to.Data.resize(static_cast<size_t>(start) * size);
  to.Data.append(Data.data() + static_cast<size_t>(first - 1) * size, Data.data() + static_cast<size_t>(held) * size);
  to.header_.KeyCount = static_cast<uint16_t>(start + moved);
  to.Dirty = true;
  Data.resize(static_cast<size_t>(first - 1) * size);
  ReleaseSpareBytes();
  header_.KeyCount = static_cast<uint16_t>(first - 1);
  Dirty = true;
  // The first entry moved has a new predecessor (none on an empty page);
  // the ones after keep theirs.
  to.CompressKeys(start + 1, true);
  ComputeUsedBytes();
  to.ComputeUsedBytes();
  return true;
}

// Adds up the stored lead and trail counts without renewing them, so they must be right before the
// call.
void TPage::ComputeUsedBytes() {
  if (!Compressed()) {
    SetUsed(0);
    return;
  }
  int32_t used = 0;
  for (int32_t n = 1; n <= Held(); ++n) used += UsedBytesOf(n);
  SetUsed(used);
}

}  // namespace korvex
