/*
 * Turns index pages between their disk form and an array of equal-sized entries in memory, and
 * orders keys. In memory an entry is the whole key, a 4-byte number, then the lead and trail
 * counts of a compressed leaf or the sub-count of a page with children. UnpackPageEntries rebuilds
 * shortened keys from the key before them; PackPageEntries reverses this from the stored counts,
 * without comparing keys. Both rely on PieceOf, so they agree on which bytes are left out.
 * TKeyOrder works out its parts at construction and then compares without looking up fields.
 */
#include "engine/values/index_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "engine/values/locale_compare.h"
#include "engine/values/short_copy.h"

namespace korvex {

namespace {

constexpr int32_t kMaxCompressedCount = 254;

bool Compressed(const TPageSetup& setup, uint8_t type) {
  return PageIsLeaf(type) && setup.Compression != kcNone;
}
bool UsesLead(const TPageSetup& setup) { return setup.Compression == kcLeading || setup.Compression == kcBoth; }
bool UsesTrail(const TPageSetup& setup) { return setup.Compression == kcTrailing || setup.Compression == kcBoth; }

// How the key bytes of a compressed leaf entry are stored: `head` bytes from
// `lead`, then the last 4 key bytes when `tail4`.
struct StoredPiece {
  int32_t head = 0;
  bool tail4 = false;
};

// False when lead and trail cannot belong to a key of this size.
bool PieceOf(const TPageSetup& setup, int32_t lead, int32_t trail, StoredPiece& piece) {
  const int32_t k = setup.KeySize;
  if (lead < 0 || trail < 0 || lead > std::min(k, kMaxCompressedCount) || trail > kMaxCompressedCount) return false;
  // A key that is not unique ends in 4 RecordID bytes, which are stored whole and kept out of the
  // zero count. With key size 14, lead 3 and trail 2, head is 14 - 4 - 3 - 2 = 5, so 9 key bytes
  // are stored.
  if (!setup.Unique && k - lead >= 5 && UsesTrail(setup)) {
    piece.head = k - 4 - lead - trail;
    piece.tail4 = true;
  } else {
    // Here the lead covers everything before the RecordID. TrailingZeros gives 0 in that case, so
    // any other trail cannot belong to such a key.
    if (!setup.Unique && trail != 0 && UsesTrail(setup)) return false;
    piece.head = k - lead - trail;
    piece.tail4 = false;
  }
  return piece.head >= 0;
}

}  // namespace

TPageSetup PageSetupOf(const TIndexDefinition& index) {
  return {index.KeySize, index.Unique, index.FullText, index.Compression};
}

TPageHeader LoadPageHeader(const uint8_t* page) {
  TPageHeader header;
  header.Type = page[0];
  header.KeyCount = LoadU16(page + 1);
  header.PriorPage = LoadU32(page + 3);
  header.NextPage = LoadU32(page + 7);
  header.UsedBytes = LoadU16(page + 11);
  return header;
}

void StorePageHeader(const TPageHeader& header, uint8_t* page) {
  page[0] = header.Type;
  StoreU16(page + 1, header.KeyCount);
  StoreU32(page + 3, header.PriorPage);
  StoreU32(page + 7, header.NextPage);
  StoreU16(page + 11, header.UsedBytes);
}

int32_t PageMaxKeys(const TPageSetup& setup, uint8_t type, int32_t pageSize) {
  const int32_t area = pageSize - kPageHeaderSize;
  if (area <= 0) return 0;
  // 8 is the 4-byte number plus the 4-byte sub-count, which full-text pages do not store.
  if (PageHasChildren(type)) return area / (setup.KeySize + (setup.FullText ? 4 : 8));
  // 5 is one count byte plus the 4-byte number, as when the lead covers the whole key. This is an
  // upper bound: an area of 4083 bytes gives 816.
  if (setup.Compression != kcNone) return area / 5;  // the smallest entry a compressed leaf can hold
  return area / (setup.KeySize + 4);
}

int32_t CommonPrefix(const uint8_t* previous, const uint8_t* key, int32_t keySize) {
  const int32_t limit = std::min(keySize, kMaxCompressedCount);
  int32_t n = 0;
  // Eight bytes at a time: the first differing byte is the lowest set byte
  // of the difference in memory order.
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= limit; n += 8) {
      uint64_t a = 0;
      uint64_t b = 0;
      std::memcpy(&a, previous + n, 8);
      std::memcpy(&b, key + n, 8);
      // The lowest set bit lies in the first byte that differs: a difference of 0x120000 has 17
      // zero bits below it, and 17 / 8 = 2 equal bytes.
      if (a != b) return n + std::countr_zero(a ^ b) / 8;
    }
  }
  while (n < limit && previous[n] == key[n]) ++n;
  return n;
}

// Stops at lead, so no byte is left out twice: in a unique key of 10 bytes with lead 6 and zeros
// from byte 3 on, the result is 4, not 7.
int32_t TrailingZeros(const uint8_t* key, const TPageSetup& setup, int32_t lead) {
  int32_t end = setup.KeySize;  // one past the last byte counted
  if (!setup.Unique) {
    if (setup.KeySize - lead < 5) return 0;
    end -= 4;
  }
  int32_t n = 0;
  while (n < kMaxCompressedCount && end - 1 - n >= lead && key[end - 1 - n] == 0) ++n;
  return n;
}

// Adds the 4-byte number and one count byte for each compression in use. With both, key size 14,
// lead 3 and trail 2 give 14 - 3 - 2 + 6 = 15, the same total that PackPageEntries reaches.
int32_t PackedLeafEntrySize(const TPageSetup& setup, int32_t lead, int32_t trail) {
  const int32_t k = setup.KeySize;
  switch (setup.Compression) {
    case kcLeading: return k - lead + 5;
    case kcTrailing: return k - trail + 5;
    case kcBoth: return k - lead - trail + 6;
    default: return k + 4;
  }
}

int64_t UnpackedEntriesBytes(const TPageSetup& setup, uint8_t type, uint16_t keyCount, int32_t areaSize) {
  if (type == ptParams || keyCount == 0) return 0;
  if (type > ptParams) return -1;
  // Every entry takes at least 5 bytes: a cheap bound before allocating.
  if (int64_t{keyCount} * 5 > areaSize) return -1;
  if (!Compressed(setup, type)) {
    const int32_t step = setup.KeySize + 4 + (PageHasChildren(type) && !setup.FullText ? 4 : 0);
    if (int64_t{keyCount} * step > areaSize) return -1;
  }
  return int64_t{keyCount} * ExpandedEntrySize(setup, type);
}

// The caller provides room for UnpackedEntriesBytes bytes in entries. After false the entries may
// be partly filled and must not be used.
bool UnpackPageEntries(const TPageSetup& setup, uint8_t type, uint16_t keyCount, const uint8_t* area,
                       int32_t areaSize, uint8_t* entries) {
  const int32_t k = setup.KeySize;
  const int32_t size = ExpandedEntrySize(setup, type);
  if (UnpackedEntriesBytes(setup, type, keyCount, areaSize) <= 0) return type == ptParams || keyCount == 0;
  int32_t pos = 0;
  auto need = [&](int32_t n) { return n >= 0 && pos + n <= areaSize; };

  if (!Compressed(setup, type)) {
    const bool subCounts = PageHasChildren(type) && !setup.FullText;
    const int32_t step = k + 4 + (subCounts ? 4 : 0);
    if (step == size) {
      // Laid out as on disk: one copy.
      std::memcpy(entries, area, static_cast<size_t>(keyCount) * static_cast<size_t>(size));
      return true;
    }
    // Every byte of an entry is written: key, number and sub-count.
    for (int32_t i = 0; i < keyCount; ++i) {
      uint8_t* entry = entries + static_cast<size_t>(i) * size;
      std::memcpy(entry, area + pos, k);
      std::memcpy(entry + k, area + pos + k, 4);
      // Full-text pages have no sub-counts on disk, so each of their child entries gets 1 in
      // memory.
      if (PageHasChildren(type)) StoreU32(entry + k + kEntrySubCountAt, subCounts ? LoadU32(area + pos + k + 4) : 1u);
      pos += step;
    }
    return true;
  }

  // The trailing zeros a compressed entry leaves out come from the fill.
  std::memset(entries, 0, static_cast<size_t>(keyCount) * size);
  const uint8_t* previous = nullptr;
  for (int32_t i = 0; i < keyCount; ++i) {
    uint8_t* entry = entries + static_cast<size_t>(i) * size;
    int32_t lead = 0;
    int32_t trail = 0;
    if (UsesLead(setup)) {
      if (!need(1)) return false;
      lead = area[pos++];
      // There is no previous key to copy from; the byte is still consumed to keep pos in step.
      if (i == 0) lead = 0;  // the first entry's lead byte reads as 0
    }
    if (UsesTrail(setup)) {
      if (!need(1)) return false;
      trail = area[pos++];
    }
    StoredPiece piece;
    if (!PieceOf(setup, lead, trail, piece)) return false;
    if (!need(piece.head + (piece.tail4 ? 4 : 0) + 4)) return false;
    // Takes the prefix from the expanded previous key, so entries have to be unpacked in order.
    if (lead > 0) std::memcpy(entry, previous, lead);
    std::memcpy(entry + lead, area + pos, piece.head);
    pos += piece.head;
    if (piece.tail4) {
      std::memcpy(entry + k - 4, area + pos, 4);
      pos += 4;
    }
    std::memcpy(entry + k, area + pos, 4);
    pos += 4;
    // PackPageEntries takes these counts as given, so code that changes, inserts or removes
    // entries has to renew them, also for the entry that follows.
    entry[k + kEntryLeadAt] = static_cast<uint8_t>(lead);
    entry[k + kEntryTrailAt] = static_cast<uint8_t>(trail);
    previous = entry;
  }
  return true;
}

bool UnpackPageEntries(const TPageSetup& setup, uint8_t type, uint16_t keyCount, const uint8_t* area,
                       int32_t areaSize, std::vector<uint8_t>& entries) {
  const int64_t bytes = UnpackedEntriesBytes(setup, type, keyCount, areaSize);
  entries.clear();
  if (bytes <= 0) return bytes == 0;
  entries.resize(static_cast<size_t>(bytes));
  if (UnpackPageEntries(setup, type, keyCount, area, areaSize, entries.data())) return true;
  entries.clear();
  return false;
}

int32_t PackPageEntries(const TPageSetup& setup, uint8_t type, uint16_t keyCount, const uint8_t* entries,
                        uint8_t* area, int32_t areaSize) {
  const int32_t k = setup.KeySize;
  const int32_t size = ExpandedEntrySize(setup, type);
  // Has to come before finish, whose memset would turn a negative size into a huge one.
  if (areaSize < 0) return -1;
  // The entries are written from the start; the rest of the area is zeroed
  // at the end (a refused page is zeroed whole).
  int32_t pos = 0;
  const auto finish = [&](int32_t result) {
    const int32_t written = result < 0 ? 0 : result;
    std::memset(area + written, 0, static_cast<size_t>(areaSize - written));
    return result;
  };
  if (type == ptParams || keyCount == 0) return finish(0);
  if (!Compressed(setup, type)) {
    const bool subCounts = PageHasChildren(type) && !setup.FullText;
    const int32_t step = k + 4 + (subCounts ? 4 : 0);
    if (int64_t{keyCount} * step > areaSize) return finish(-1);
    if (step == size) {
      pos = keyCount * step;
      std::memcpy(area, entries, static_cast<size_t>(pos));
      return finish(pos);
    }
    for (int32_t i = 0; i < keyCount; ++i) {
      const uint8_t* entry = entries + static_cast<size_t>(i) * size;
      CopyFew(area + pos, entry, static_cast<size_t>(k) + 4);
      if (subCounts) std::memcpy(area + pos + k + 4, entry + k + kEntrySubCountAt, 4);
      pos += step;
    }
    return finish(pos);
  }
  const bool leads = UsesLead(setup);
  const bool trails = UsesTrail(setup);
  for (int32_t i = 0; i < keyCount; ++i) {
    const uint8_t* entry = entries + static_cast<size_t>(i) * size;
    // The first key is stored without a lead, whatever count its entry holds, because unpacking
    // reads that lead as 0.
    const int32_t lead = i == 0 || !leads ? 0 : entry[k + kEntryLeadAt];
    const int32_t trail = trails ? entry[k + kEntryTrailAt] : 0;
    StoredPiece piece;
    if (!PieceOf(setup, lead, trail, piece)) return finish(-1);
    const int32_t bytes = (leads ? 1 : 0) + (trails ? 1 : 0) + piece.head + (piece.tail4 ? 4 : 0) + 4;
    if (pos + bytes > areaSize) return finish(-1);
    if (leads) area[pos++] = static_cast<uint8_t>(lead);
    if (trails) area[pos++] = static_cast<uint8_t>(trail);
    CopyFew(area + pos, entry + lead, static_cast<size_t>(piece.head));
    pos += piece.head;
    if (piece.tail4) {
      std::memcpy(area + pos, entry + k - 4, 4);
      pos += 4;
    }
    std::memcpy(area + pos, entry + k, 4);
    pos += 4;
  }
  return finish(pos);
}

TKeyOrder::TKeyOrder(const TIndexDefinition& index, const TFieldLookup& fields, uint32_t locale)
    : fullText_(index.FullText), locale_(locale) {
  // Full-text keys need no parts: Compare splits them at the fixed positions 3 and 64.
  if (fullText_) return;
  const int count = std::min<int>(index.KeyFieldCount, kMaxKeyFields);
  for (int i = 0; i < count && index.FieldNumbers[i] != 0; ++i) {
    const TFieldDefinition* field = fields(index.FieldNumbers[i]);
    // An unknown field ends the list; the key bytes from there on are compared as plain bytes at
    // the end of Compare.
    if (field == nullptr) break;
    Part part;
    part.Width = KeyFieldWidth(*field) + 1;
    part.Descending = index.FieldDescending[i] != 0;
    part.LocaleText = locale != 0 && field->DataType == dtString;
    parts_.push_back(part);
  }
}

namespace {
int Bytes(const uint8_t* a, const uint8_t* b, int32_t n) {
  if (n <= 0) return 0;
  int r = std::memcmp(a, b, static_cast<size_t>(n));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int Text(uint32_t locale, const uint8_t* a, const uint8_t* b, int32_t n) {
  if (n <= 0) return 0;
  const char* ca = reinterpret_cast<const char*>(a);
  const char* cb = reinterpret_cast<const char*>(b);
  // Ends the text at its first zero byte, so padding takes no part in the locale comparison.
  std::string_view va(ca, strnlen(ca, static_cast<size_t>(n)));
  std::string_view vb(cb, strnlen(cb, static_cast<size_t>(n)));
  return LocaleCompare(locale, va, vb, 0, false);
}
}  // namespace

// With a length shorter than the key only that many bytes count, and keys equal that far give 0,
// so a caller can compare by prefix.
int TKeyOrder::Compare(const uint8_t* a, const uint8_t* b, int32_t length) const {
  if (fullText_) {
    int r = Bytes(a, b, std::min(length, 3));
    if (r != 0 || length <= 3) return r;
    // With length 68 this compares the 61 bytes 3 to 63, and the last 4 follow as plain bytes.
    r = locale_ != 0 ? Text(locale_, a + 3, b + 3, std::min(length, 64) - 3) : Bytes(a + 3, b + 3, std::min(length, 64) - 3);
    if (r != 0 || length <= 64) return r;
    return Bytes(a + 64, b + 64, length - 64);
  }
  int32_t offset = 0;
  for (const Part& part : parts_) {
    if (offset >= length) return 0;
    const int32_t n = std::min(part.Width, length - offset);
    int r;
    if (part.LocaleText) {
      // The marker byte is not text: left in, a zero marker would end the strnlen scan at once and
      // hide the text.
      r = Bytes(a + offset, b + offset, 1);
      if (r == 0) r = Text(locale_, a + offset + 1, b + offset + 1, n - 1);
    } else {
      r = Bytes(a + offset, b + offset, n);
    }
    if (r != 0) return part.Descending ? -r : r;
    offset += part.Width;
  }
  // What remains is, for example, the RecordID that ends the keys of an index that is not unique;
  // it decides between otherwise equal keys, in ascending order.
  return offset < length ? Bytes(a + offset, b + offset, length - offset) : 0;
}

}  // namespace korvex
