// Index pages on disk and their expanded form in memory; key compression and
// key order.
//
// A page of P bytes: type (1), key count (2), prior page (4), next page (4),
// bytes used by a compressed leaf's entries (2), then the entries packed one
// after another. In memory an entry is its key (K) and value (4: record
// number on leaves, child page above), then on pages with children its
// sub-count (4), on leaves its lead (1) and trail (1): K + 8 and K + 6
// bytes; the value and sub-count are little-endian.
//
// Disk entries for key size K:
//   pages with children  key, child (4), sub-count (4; none in full-text)
//   leaf, compression 0  key, record (4)
//   compression 1        lead, key[lead..K-1], record
//   compression 2        trail, key[0..K-1-trail], record; not unique:
//                        key[0..K-5-trail] and the last 4 key bytes
//   compression 3        lead, trail, key[lead..K-1-trail], record; not
//                        unique with K - lead >= 5: key[lead..K-5-trail]
//                        and the last 4 key bytes
// Removed bytes come back from the previous key (lead) and as zeros (trail).
// Lead is at most min(K, 254) and 0 for the first entry; trail at most 254.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/values/index_definition.h"

namespace korvex {

inline constexpr int kPageHeaderSize = 13;

// Page types.
inline constexpr uint8_t ptRoot = 0;      // root with child pages
inline constexpr uint8_t ptInner = 1;     // inner page below the root
inline constexpr uint8_t ptLeaf = 2;      // leaf below the root
inline constexpr uint8_t ptRootLeaf = 3;  // root that is also a leaf
inline constexpr uint8_t ptParams = 4;    // full-text parameter page

inline bool PageHasChildren(uint8_t type) { return type == ptRoot || type == ptInner; }
inline bool PageIsLeaf(uint8_t type) { return type == ptLeaf || type == ptRootLeaf; }

// What a page takes from the definition of its index slot.
struct TPageSetup {
  uint16_t KeySize = 0;  // K
  bool Unique = false;
  bool FullText = false;
  uint8_t Compression = kcNone;
};
TPageSetup PageSetupOf(const TIndexDefinition& index);

struct TPageHeader {
  uint8_t Type = 0;
  uint16_t KeyCount = 0;
  uint32_t PriorPage = 0;
  uint32_t NextPage = 0;
  uint16_t UsedBytes = 0;
};
TPageHeader LoadPageHeader(const uint8_t* page);
void StorePageHeader(const TPageHeader& header, uint8_t* page);

// Bytes of one expanded entry of a page of that type: key and number, then
// the sub-count on a page with children, the lead and trail counts on a
// compressed leaf. An uncompressed leaf's entries, and a counted inner
// page's, are laid out as on disk.
inline int32_t ExpandedEntrySize(const TPageSetup& setup, uint8_t type) {
  if (PageHasChildren(type)) return setup.KeySize + 8;
  return setup.KeySize + (setup.Compression != kcNone ? 6 : 4);
}
// Places in an expanded entry, after its key: the sub-count (pages with
// children), the lead and trail counts (compressed leaves).
inline constexpr int32_t kEntrySubCountAt = 4;
inline constexpr int32_t kEntryLeadAt = 4;
inline constexpr int32_t kEntryTrailAt = 5;

// Entries that fit in an area of P - 13 bytes: pages with children
// (P - 13) div (K + 8) (full-text K + 4); uncompressed leaves (P - 13) div
// (K + 4). A compressed leaf is full when its used bytes pass P - 13.
int32_t PageMaxKeys(const TPageSetup& setup, uint8_t type, int32_t pageSize);

// Leading bytes of `key` equal to `previous`, at most min(K, 254).
int32_t CommonPrefix(const uint8_t* previous, const uint8_t* key, int32_t keySize);
// Zero bytes at the end of the key part that follows `lead` (not unique: the
// part before the final 4 bytes, nothing when fewer than 5 bytes follow
// lead), at most 254.
int32_t TrailingZeros(const uint8_t* key, const TPageSetup& setup, int32_t lead);
// Bytes a compressed leaf entry takes on disk: compression 1 K - lead + 5,
// compression 2 K - trail + 5, compression 3 K - lead - trail + 6; K + 4
// uncompressed.
int32_t PackedLeafEntrySize(const TPageSetup& setup, int32_t lead, int32_t trail);

// Expands `keyCount` disk entries from an entry area of `areaSize` bytes into
// `entries` (keyCount x ExpandedEntrySize bytes). False when the entries do not fit in
// the area or a lead or trail byte is impossible for the key size: the page
// is damaged. A page of type 4 or with key count 0 expands to nothing here.
bool UnpackPageEntries(const TPageSetup& setup, uint8_t type, uint16_t keyCount, const uint8_t* area,
                       int32_t areaSize, std::vector<uint8_t>& entries);
// The bytes those entries expand to (0 for none), or -1 when the key count
// cannot fit the area: what the call below needs before it runs.
int64_t UnpackedEntriesBytes(const TPageSetup& setup, uint8_t type, uint16_t keyCount, int32_t areaSize);
// The same into `entries` of UnpackedEntriesBytes bytes (their old bytes
// do not matter).
bool UnpackPageEntries(const TPageSetup& setup, uint8_t type, uint16_t keyCount, const uint8_t* area,
                       int32_t areaSize, uint8_t* entries);
// Packs the expanded entries with their stored lead and trail into the area
// (zero-filling the rest); the bytes used, or -1 when they do not fit.
int32_t PackPageEntries(const TPageSetup& setup, uint8_t type, uint16_t keyCount, const uint8_t* entries,
                        uint8_t* area, int32_t areaSize);

// The key order of an index. Built once per index from its definition and
// the table's fields.
class TKeyOrder {
 public:
  TKeyOrder() = default;
  TKeyOrder(const TIndexDefinition& index, const TFieldLookup& fields, uint32_t locale);
  // -1, 0 or 1 over the first `length` bytes of two keys.
  int Compare(const uint8_t* a, const uint8_t* b, int32_t length) const;

 private:
  struct Part {
    int32_t Width = 0;  // marker byte included
    bool Descending = false;
    bool LocaleText = false;
  };
  std::vector<Part> parts_;
  bool fullText_ = false;
  uint32_t locale_ = 0;
};

}  // namespace korvex
