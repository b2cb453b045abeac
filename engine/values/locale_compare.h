// Locale-aware comparison and case mapping of engine texts.
//
// Every string comparison of the engine goes through a table's locale id (the
// operating system's 32-bit locale id: language in the low 16 bits, sort id
// above). Locale 0 ("ANSI Standard") compares bytes, unsigned, and maps case
// with the fixed Windows-1252 table. Any other id is compared with an ICU
// collator chosen by the id: string sort (punctuation counts as ordinary
// characters), non-spacing marks (accents) ignored, case respected unless the
// caller asks otherwise. Engine texts are Windows-1252 bytes; they are turned
// into UTF-16 for ICU one byte to one code unit, so positions and lengths are
// the same on both sides. Case mapping is one character to one character:
// a text keeps its length (the sharp s stays as it is).
//
// The routines keep no state besides a process-wide cache of collators
// (guarded by its own mutex); they may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// The locale name (BCP 47) whose collation and case rules serve an engine
// locale id: the system's name of the id ("es-ES-u-co-trad" for 0x040A), else
// that of the first sub-language of its language; empty for 0 and for ids of
// unknown languages, which compare with the root collation.
std::string LocaleIdToIcuName(uint32_t locale);

// -1, 0 or 1. `length` 0 compares the whole texts, otherwise the first
// `length` characters of each (never more than a text holds). With locale 0:
// unsigned bytes up to and including the terminating null, after upper-casing
// copies of both with the Windows-1252 table when caseInsensitive.
int LocaleCompare(uint32_t locale, const char* a, const char* b, int length, bool caseInsensitive);
int LocaleCompare(uint32_t locale, std::string_view a, std::string_view b, int length,
                  bool caseInsensitive);

// 0 when the first `count` bytes are equal; otherwise 1 when a's first
// differing byte is greater (unsigned) and -1 when smaller, the sign inverted
// when descending. A null `a` gives 1, a null `b` (with `a` set) -1.
int CompareByteRuns(const void* a, const void* b, uint16_t count, bool descending);

// Two single characters: with a locale its one-character comparison (accents
// ignored, case respected); with 0 bytewise.
int CompareCharPair(uint32_t locale, uint8_t x, uint8_t y);
inline int CompareCharsLocale(uint32_t locale, uint8_t x, uint8_t y) {
  return CompareCharPair(locale, x, y);
}

// Names of tables, files, indexes and fields: the regional (Spanish)
// comparison, ignoring case, accents significant.
int CompareShortText(std::string_view a, std::string_view b);

// The regional comparison respecting case (sorts display names).
int CompareRegionalText(std::string_view a, std::string_view b);

// In place, keeping the length. With a locale the character's simple case
// mapping (a character whose mapped form is not in Windows-1252 is left as it
// is); with 0 the Windows-1252 table (the same mapping, independent of any
// language).
void LocaleUpperCase(uint32_t locale, char* text);
void LocaleLowerCase(uint32_t locale, char* text);
void LocaleUpperCase(uint32_t locale, std::string& text);
void LocaleLowerCase(uint32_t locale, std::string& text);

// Equivalence classes of single characters, for matching without calling the
// collator per character: two bytes compare equal exactly when their entries
// are equal. LocaleCharClasses follows CompareCharPair (identity for 0);
// RegionalCharClasses follows the regional comparison, with or without case.
const std::array<uint8_t, 256>& LocaleCharClasses(uint32_t locale);
const std::array<uint8_t, 256>& RegionalCharClasses(bool caseInsensitive);

// The Windows-1252 case table of locale 0, one byte at a time.
uint8_t AnsiUpperChar(uint8_t c);
uint8_t AnsiLowerChar(uint8_t c);
std::string AnsiUpperCase(std::string_view text);

}  // namespace korvex
