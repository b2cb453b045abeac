// Comparators of the engine's sorted lists and binary searches (results -1,
// 0, 1), and the list copy.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvex {

// Both names trimmed, then compared regionally ignoring case: the registry
// of open files and a database directory's list of tables.
int CompareTrimmedName(std::string_view entryName, std::string_view name);
int CompareTrimmedTableName(std::string_view entryName, std::string_view name);

inline int CompareIntegers(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
// The 64-bit number at the start of an entry against a value (locked regions).
inline int CompareLargeIntKey(int64_t entryKey, int64_t value) {
  return entryKey < value ? -1 : (entryKey > value ? 1 : 0);
}
// An entry's 32-bit number against a value (buffers by number).
inline int CompareNumberField(int32_t entryNumber, int32_t value) { return CompareIntegers(entryNumber, value); }
// Entries by the number of their linked object; an entry without one (null)
// comes first.
inline int CompareByLinkedNumber(const int32_t* linkedA, const int32_t* linkedB) {
  if (linkedA == nullptr) return linkedB == nullptr ? 0 : -1;
  if (linkedB == nullptr) return 1;
  return CompareIntegers(*linkedA, *linkedB);
}
// An entry's key against a key through the owning cursor's comparison of
// its current index (Cursor provides CompareKeys(key1, key2, length)).
template <typename Cursor>
int CompareKeyEntry(Cursor& cursor, const void* entryKey, const void* key, int keyLength) {
  const int r = cursor.CompareKeys(entryKey, key, keyLength);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Destination cleared and given the source's capacity and items (pointers
// copied, not the objects).
template <typename T>
void CopyList(const std::vector<T*>& source, std::vector<T*>& destination) {
  destination.clear();
  destination.reserve(source.capacity());
  destination.assign(source.begin(), source.end());
}

}  // namespace korvex
