// TPage: one index page in the cache, expanded to fixed-size entries.
//
// The page keeps its 13-byte header in fields and its entries expanded in
// Data (key, value, then a sub-count on pages with children, the lead and
// trail on leaves: see index_keys.h); it is unpacked once when loaded and
// packed once when written. A parameter page (type 4)
// keeps its P - 13 bytes of stream as they are. A page whose image cannot be
// expanded (an unknown type, entries that do not fit) is kept as Damaged with
// no entries; TIndexFile::GetPage refuses it with KORVEX_INDEXCORRUPT.
//
// Entry numbers are 1-based. The caller sets the value, sub-count and
// compression bookkeeping of an inserted entry and keeps pages within
// GetMaxKeys / IsFull.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/page_runs.h"
#include "engine/values/index_keys.h"

namespace korvex {

struct TCipherContext;

// What a page needs of the index file that caches it: the set-up of an
// index slot, the page size, the table's cipher key (nullptr when the
// table is not enciphered) and the runs its entries' rooms come from.
class TPageHost {
 public:
  virtual TPageSetup PageSetupForSlot(int32_t slot) const = 0;
  virtual uint32_t PageSize() const = 0;
  virtual TCipherContext* CipherKey() = 0;
  virtual TPageRuns& PageRuns() = 0;

 protected:
  ~TPageHost() = default;
};

// Tags of a page cleared for no index.
inline constexpr int32_t kNoIndexSlot = 128;
inline constexpr int32_t kNoIndexSlotAlt = 255;

class TPage : public TBuffer {
 public:
  // The file caches the page; the host is the same index file.
  TPage(TBufferedFile& file, TPageHost& host);

  // Also the header, the index set-up and the entries.
  void Assign(const TBuffer& other) override;
  // The entry bytes in or out (as many as are held).
  void SetData(const void* source) override;
  void GetData(void* dest) const override;
  bool EqualTo(const TBuffer& other) const override;
  bool EqualToData(const void* p) const override;
  // Zero header and entries; the set-up of index slot `tag` (none for 128 or 255).
  void Clear(int32_t tag) override;
  void LoadFromImage(const uint8_t* image) override;
  // Raises KORVEX_INDEXCORRUPT when the entries do not fit the page.
  void SaveToImage(uint8_t* image) override;
  bool PackImage(uint8_t* image) override;
  // The page as last written by a small flush, or as read when it became
  // dirty soon after (enciphered as on disk), kept for the journal: the
  // page is changed in place, so its old image cannot be packed again once
  // it is dirty. Other pages keep none.
  const uint8_t* DiskImage() const override;
  void KeepDiskImage(const uint8_t* image) override;
  bool AdoptDiskImage(std::vector<uint8_t>& bytes) override;
  bool ComparesBlocks() const override { return true; }

  const TPageSetup& Setup() const { return setup_; }
  bool Damaged() const { return damaged_; }

  uint8_t GetPageType() const { return header_.Type; }
  // Entries held move to the layout of the new type.
  void SetPageType(uint8_t type);
  uint16_t GetKeyCount() const { return header_.KeyCount; }
  // Resizes the entry area to n entries.
  void SetKeyCount(uint16_t n);
  uint32_t GetPriorPage() const { return header_.PriorPage; }
  void SetPriorPage(uint32_t page);
  uint32_t GetNextPage() const { return header_.NextPage; }
  void SetNextPage(uint32_t page);
  uint16_t GetUsedBytes() const { return header_.UsedBytes; }
  // An entry area of P - 13 bytes (parameter pages).
  void ResetSize();

  uint8_t* GetKey(int32_t n);
  // Inserts before the entry at 0-based `pos`; pos becomes the new entry's number.
  void InsertKey(const uint8_t* key, int32_t& pos);
  void PutKey(const uint8_t* key, int32_t n);
  // Removes entry n; n becomes the key count when it was past the end.
  void DeleteKey(int32_t& n);
  // DeleteKey(from), then InsertKey(key, pos) on the page without it, moving
  // only the entries between; pos becomes the new entry's number.
  void MoveKey(int32_t from, const uint8_t* key, int32_t& pos);
  uint32_t GetKeyRecord(int32_t n) const;
  void SetKeyRecord(int32_t n, uint32_t value);
  // Entries 1..count in place (nullptr unless that many are held): entry i
  // at (i - 1) * stride, its value at numberOffset.
  // Every descent asks, page by page: inline, the entry size taken once.
  const uint8_t* EntryBlock(int32_t count, int32_t& stride, int32_t& numberOffset) const {
    const int32_t size = EntrySize();
    if (count < 0 || count > HeldOf(size)) return nullptr;
    stride = size;
    numberOffset = setup_.KeySize;
    return Data.data();
  }

  uint32_t GetKeySubCount(int32_t n) const;
  void SetKeySubCount(int32_t n, uint32_t count);
  // SetKeySubCount(n, GetKeySubCount(n) + delta) with one check.
  void AddToKeySubCount(int32_t n, int32_t delta);
  void IncKeySubCount(int32_t n);
  void DecKeySubCount(int32_t n);
  uint32_t GetTotalCount() const;
  uint32_t GetCountBefore(int32_t n) const;
  // The sub-counts of entries n to the last added up (a page with
  // children; on others the entries from n).
  uint32_t GetCountFrom(int32_t n) const;

  int32_t GetMaxKeys() const;
  bool IsFull() const;

  // Bookkeeping of a compressed leaf after inserting entry n (inserted) or
  // before deleting it.
  void CompressKeys(int32_t n, bool inserted);
  // Entry n's key and number replaced in place, as PutKey, SetKeyRecord and
  // CompressKeys leave them; false, with the old key back, when the page
  // would then be full.
  bool ReplaceEntry(int32_t n, const uint8_t* key, const uint8_t* oldKey, uint32_t number);
  // A leaf filled in key order: the key as a last entry with its record
  // number, as InsertKey, SetKeyRecord and CompressKeys leave it, unless
  // the page would then be full (IsFull); false then, the entries unchanged
  // (and held in no more bytes than they need).
  bool AppendLeafKey(const uint8_t* key, uint32_t record);
  // AppendLeafKey for keys + order[i] * keyStride with records[order[i]],
  // i from 0, until one does not fit; how many were appended.
  int32_t AppendLeafKeys(const uint8_t* keys, size_t keyStride, const uint32_t* order, const int32_t* records,
                         int32_t count);
  // Entries first..count, in order, after the last entry of `to` (a page
  // of the same index and type) in one copy, the first one's compression
  // bookkeeping made anew; both pages' used bytes computed. False, nothing
  // changed, for a parameter page, another key size, a page of the other
  // kind or entries not all held.
  bool MoveTailTo(int32_t first, TPage& to);
  void ComputeUsedBytes();
  uint8_t GetLeadCount(int32_t n) const;
  void SetLeadCount(int32_t n, uint8_t lead);
  uint8_t GetTrailCount(int32_t n) const;
  void SetTrailCount(int32_t n, uint8_t trail);
  int32_t GetCommonPrefix(int32_t a, int32_t b) const;
  int32_t GetTrailingZeros(int32_t n, int32_t lead) const;

  // The expanded entries (the P - 13 bytes of a parameter page).
  TPageBytes Data;
  // The file's turn (TIndexFile::NextTurn) when the page was last got.
  uint32_t UsedTurn = 0;

 private:
  uint8_t* Entry(int32_t n) { return Data.data() + static_cast<size_t>(n - 1) * EntrySize(); }
  const uint8_t* Entry(int32_t n) const { return Data.data() + static_cast<size_t>(n - 1) * EntrySize(); }
  int32_t EntrySize() const { return ExpandedEntrySize(setup_, header_.Type); }
  bool Compressed() const { return PageIsLeaf(header_.Type) && setup_.Compression != kcNone; }
  // Entries actually expanded (none on a parameter page).
  int32_t Held() const { return HeldOf(EntrySize()); }
  // Held for an entry size the caller already has. Every accessor asks: a
  // product settles the usual case without a division.
  int32_t HeldOf(int32_t entrySize) const {
    if (header_.Type == ptParams || entrySize <= 0) return 0;
    const auto size = static_cast<size_t>(entrySize);
    if (size_t{header_.KeyCount} * size <= Data.size()) return header_.KeyCount;
    return static_cast<int32_t>(Data.size() / size);
  }
  int32_t UsedBytesOf(int32_t n) const;
  // Gives back the entry bytes a shrunken page no longer needs.
  void ReleaseSpareBytes();
  // The room above which a page of `bytes` gives the rest back.
  size_t SpareLimit(size_t bytes) const;
  void SetUsed(int32_t value);

  TBufferedFile& file_;
  TPageHost& host_;
  TPageHeader header_;
  TPageSetup setup_;
  bool damaged_ = false;
  std::vector<uint8_t> image_;
  uint32_t imageNumber_ = 0;  // the unit image_ belongs to (0: none)
};

}  // namespace korvex
