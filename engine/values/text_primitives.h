// Text primitives of the engine: counted texts (names, patterns, at most 255
// characters, held in std::string), null-terminated value texts (at most 512
// characters plus the null, worked on in place or copied into a caller
// buffer), LIKE and wildcard matching, character sets and classes, the
// default full-text stop words and the optimiser's plan texts.
//
// Routines that write into a caller buffer take its size and never write
// past it: a result that does not fit is cut, and the buffer always ends with
// a null (a size of 0 writes nothing).
//
// Engine text is Windows-1252, which has no double-byte characters: every
// character is one byte.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TLocaleStringList;

using TCharSet = std::bitset<256>;

// Counted texts -----------------------------------------------------------

std::string LeftChars(std::string_view text, int n);
std::string RightChars(std::string_view text, int n);
// n characters from the 1-based start, clipped to the text.
std::string MidChars(std::string_view text, int start, int n);
// `character` put in front until the text has `length` characters.
std::string PadLeft(std::string_view text, int length, char character);
std::string RepeatString(std::string_view text, int count);
// 1-based position of the last occurrence of sub, 0 when none.
int LastSubstrPos(std::string_view sub, std::string_view text);
// When the separator occurs: piece = the text before it, text = the rest
// after it. Otherwise piece = the whole text and text becomes empty.
void CutFirstPiece(std::string& text, std::string_view separator, std::string& piece);
// Clears the list and adds the pieces; an empty text adds nothing and a
// trailing separator adds no empty last piece.
void SplitToStringList(std::string text, std::string_view separator, std::vector<std::string>& list);
std::string StripLineBreaks(std::string_view text);
// Every two adjacent quote characters become one, scanning from the end. The
// quote is '"' or '\'', any other value stands for both kinds.
std::string UndoubleQuotes(char quote, std::string_view text);
TCharSet StringToCharSet(std::string_view text);
// Members 1 to 255 in ascending order (byte 0 is never written).
std::string CharSetToString(const TCharSet& set);

// The part of the text between the runs of spaces at both ends.
std::string_view TrimSpaces(std::string_view text);
// Equal by CompareShortText once the spaces at both ends are dropped.
bool SameShortName(std::string_view a, std::string_view b);

// Null-terminated texts ------------------------------------------------------

// Remove leading, trailing or both runs of `character`, in place.
void PCharTrimLeft(char* text, char character);
void PCharTrimRight(char* text, char character);
void PCharTrimBoth(char* text, char character);
// The first n or the last n characters (the whole text when n exceeds it).
void PCharLeft(const char* text, int n, char* destination, size_t destinationSize);
void PCharRight(const char* text, int n, char* destination, size_t destinationSize);
// The text count times; a count below 2 gives one copy.
void PCharRepeat(const char* text, int count, char* destination, size_t destinationSize);
// 1-based position of the first occurrence, 0 when absent or sub is empty.
int PCharPos(const char* sub, const char* text);
// Non-overlapping occurrences counted left to right; 0 for an empty sub.
int PCharOccurs(const char* sub, const char* text);
// Length of the text once every occurrence of oldText is replaced.
int PCharReplacedLength(const char* oldText, const char* newText, const char* text);
// Every non-overlapping occurrence of oldText, left to right, replaced by
// newText; an empty oldText, or equal old and new texts, copy the text.
void PCharReplace(const char* oldText, const char* newText, const char* text, char* destination,
                  size_t destinationSize);

// Matching ---------------------------------------------------------------

// SQL LIKE: "%" any run of characters (a run of several "%" counts as one),
// "_" one character, the escape byte (0 for none) makes the next pattern
// character literal. Characters compare with CompareCharPair: case
// respected; with a locale accents are ignored. Linear backtracking to the
// most recent "%" only.
bool MatchLikePattern(uint32_t locale, const char* text, const char* pattern, char escape);

// Name masks: "*" (or "%" and "_" in sqlMode) with an optional one-character
// escape (empty for none); characters compare with the regional comparison,
// with or without case. A final run of several wildcards needs at least one
// character. Runs in time proportional to text length x pattern length.
bool WildcardMatch(std::string_view text, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive);

// Windows-1252 has no lead bytes: one character is always one byte.
inline bool IsLeadByte(uint8_t) { return false; }
// Advances past one character.
void NextChar(uint32_t locale, const char*& position);
// Compares the characters at two positions (CompareCharPair).
int CompareCharsAt(uint32_t locale, const char* a, const char* b);

// True when both lists are absent, or both present with the same count and
// items equal place by place (LocaleCompare, case-insensitive).
bool SameLocaleStringLists(uint32_t locale, const std::vector<std::string>* a,
                           const std::vector<std::string>* b);
bool SameLocaleStringLists(uint32_t locale, const TLocaleStringList* a, const TLocaleStringList* b);

// Character classes ------------------------------------------------------

// A to Z, a to z, '_' and 128 to 254.
inline bool IsIdentStartChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
inline bool IsDigitChar(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsIdentChar(uint8_t c) { return IsIdentStartChar(c) || IsDigitChar(c); }
inline bool IsIdentSpecialChar(uint8_t c) { return c == '!' || c == '$' || c == '@'; }
bool IsWordDelimiterChar(uint8_t c);

// Full-text index defaults: delimiters are bytes 1 to 32 and the word
// delimiter characters; word characters are bytes 33 to 255 that are
// identifier characters.
TCharSet DefaultTextIndexSpaceChars();
TCharSet DefaultTextIndexIncludeChars();
// A, AN, AND, ... WILL: 22 words in this order.
const std::vector<std::string>& DefaultStopWords();

// Plan texts ---------------------------------------------------------------

std::string OptimizationLevelText(int level);
std::string JoinTypeText(int joinType);
std::string SetOperationText(int operation);

}  // namespace korvex
