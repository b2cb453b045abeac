/*
 * Cuts, pads, searches, replaces and matches texts byte by byte, and supplies the default
 * character sets, stop words and plan wording. One group takes counted texts and returns new
 * strings; the other works on null-terminated texts, either in place or into a caller's buffer,
 * where a result that does not fit is cut and still ends with a null. Positions are counted from
 * 1, with 0 for "not found". The two pattern matchers are separate: one backtracks over
 * null-terminated text, the other fills a table over counted text, and both compare characters by
 * class tables.
 */
#include "engine/values/text_primitives.h"

#include <cstring>

#include "engine/values/locale_compare.h"
#include "engine/values/locale_string_list.h"

namespace korvex {
namespace {

// Copies `length` bytes and a null, cut to the buffer.
void CopyOut(const char* source, size_t length, char* destination, size_t destinationSize) {
  // A buffer of size 0 has no room even for the null, and destinationSize - 1 would wrap to a huge
  // length. The copy is a memmove because callers may pass a destination that overlaps the source.
  if (destinationSize == 0) return;
  if (length > destinationSize - 1) length = destinationSize - 1;
  std::memmove(destination, source, length);
  destination[length] = '\0';
}

// Appends to a buffer being filled, never past its end.
class BoundedWriter {
 public:
  BoundedWriter(char* destination, size_t size) : destination_(destination), size_(size) {}
  void Append(const char* text, size_t length) {
    if (size_ == 0) return;
    // used_ never exceeds size_ - 1, so this cannot wrap and one byte stays free for the null. The
    // text must not lie in the destination (memcpy), which is why callers append from their own
    // copies.
    const size_t room = size_ - 1 - used_;
    if (length > room) length = room;
    std::memcpy(destination_ + used_, text, length);
    used_ += length;
  }
  bool Full() const { return size_ == 0 || used_ == size_ - 1; }
  // Append writes no null, so the buffer is a valid text only after this call.
  void Finish() {
    if (size_ != 0) destination_[used_] = '\0';
  }

 private:
  char* destination_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace

// Counted texts ---------------------------------------------------------------

std::string LeftChars(std::string_view text, int n) {
  // A negative n cast to size_t would become huge and return the whole text. An n beyond the end
  // is cut by substr.
  if (n <= 0) return std::string();
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

std::string RightChars(std::string_view text, int n) {
  if (n <= 0) return std::string();
  // Without this check text.size() - n would wrap for an n longer than the text.
  if (static_cast<size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - n));
}

std::string MidChars(std::string_view text, int start, int n) {
  // A start below 1 is moved to 1 without shortening n. For "abcdef", start 2 and n 3 give "bcd";
  // a start past the end gives an empty text, where substr could throw.
  if (start < 1) start = 1;
  if (n <= 0 || static_cast<size_t>(start) > text.size()) return std::string();
  return std::string(text.substr(start - 1, static_cast<size_t>(n)));
}

std::string PadLeft(std::string_view text, int length, char character) {
  // A text already long enough comes back whole, never cut. "7" padded to 3 with "0" becomes
  // "007".
  if (length <= 0 || text.size() >= static_cast<size_t>(length)) return std::string(text);
  return std::string(length - text.size(), character) + std::string(text);
}

std::string RepeatString(std::string_view text, int count) {
  std::string result;
  if (count <= 0) return result;
  result.reserve(text.size() * count);
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

int LastSubstrPos(std::string_view sub, std::string_view text) {
  // rfind would report an empty sub as found at the end; here it counts as not found. "ab" in
  // "abcab" is found at index 3, so the result is 4.
  if (sub.empty() || sub.size() > text.size()) return 0;
  const size_t found = text.rfind(sub);
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

void CutFirstPiece(std::string& text, std::string_view separator, std::string& piece) {
  // With an empty or absent separator the whole text becomes the piece and the text ends up empty.
  // Otherwise the separator is removed along with the piece, so each call shortens a non-empty
  // text.
  const size_t found = separator.empty() ? std::string::npos : text.find(separator);
  if (found == std::string::npos) {
    piece = text;
    text.clear();
    return;
  }
  piece = text.substr(0, found);
  text.erase(0, found + separator.size());
}

void SplitToStringList(std::string text, std::string_view separator, std::vector<std::string>& list) {
  list.clear();
  std::string piece;
  // The loop stops once nothing is left, so a separator at the very end adds no empty piece:
  // "a,b," gives "a" and "b", while ",a" gives an empty piece and "a". An empty text gives an
  // empty list.
  while (!text.empty()) {
    CutFirstPiece(text, separator, piece);
    list.push_back(piece);
  }
}

std::string StripLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') result += c;
  }
  return result;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
  // A quote argument other than the two quote characters makes both kinds count, but a pair must
  // still be two of the same kind.
  auto isQuote = [quote](char c) {
    if (quote == '"' || quote == '\'') return c == quote;
    return c == '"' || c == '\'';
  };
  std::string result(text);
  // Runs from the end so that an erase does not shift bytes still to be examined. After a pair is
  // reduced, i skips the quote that was kept, so it is not paired again: four quotes in a row
  // become two, and three also become two.
  for (ptrdiff_t i = static_cast<ptrdiff_t>(result.size()) - 1; i > 0;) {
    if (isQuote(result[i]) && result[i - 1] == result[i]) {
      result.erase(static_cast<size_t>(i), 1);
      i -= 2;
    } else {
      --i;
    }
  }
  return result;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  // The cast keeps bytes from 128 up from turning into negative indexes where char is signed.
  for (char c : text) set.set(static_cast<uint8_t>(c));
  return set;
}

std::string CharSetToString(const TCharSet& set) {
  std::string result;
  // Byte 0 is left out, and the others come in ascending order without repeats, so "cab" put
  // through StringToCharSet and back is "abc".
  for (int c = 1; c < 256; ++c) {
    if (set.test(c)) result += static_cast<char>(c);
  }
  return result;
}

// Null-terminated texts --------------------------------------------------------

void PCharTrimLeft(char* text, char character) {
  size_t start = 0;
  while (text[start] != '\0' && text[start] == character) ++start;
  // The ranges overlap, hence memmove; the + 1 moves the null as well.
  if (start > 0) std::memmove(text, text + start, std::strlen(text + start) + 1);
}

void PCharTrimRight(char* text, char character) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == character) --length;
  text[length] = '\0';
}

// Only the blank is trimmed, not tabs or line breaks. The result is a view into the caller's text
// and is valid only as long as that text.
std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool SameShortName(std::string_view a, std::string_view b) {
  return CompareShortText(TrimSpaces(a), TrimSpaces(b)) == 0;
}

void PCharTrimBoth(char* text, char character) {
  // Trimming the right end first leaves fewer bytes for the left trim to move.
  PCharTrimRight(text, character);
  PCharTrimLeft(text, character);
}

void PCharLeft(const char* text, int n, char* destination, size_t destinationSize) {
  const size_t length = std::strlen(text);
  const size_t count = n <= 0 ? 0 : (static_cast<size_t>(n) < length ? static_cast<size_t>(n) : length);
  CopyOut(text, count, destination, destinationSize);
}

void PCharRight(const char* text, int n, char* destination, size_t destinationSize) {
  const size_t length = std::strlen(text);
  const size_t count = n <= 0 ? 0 : (static_cast<size_t>(n) < length ? static_cast<size_t>(n) : length);
  // count is at most length, so the start never falls before the text. A small buffer keeps the
  // beginning of the right-hand part: the last 4 of "abcdef" in a buffer of 3 give "cd".
  CopyOut(text + length - count, count, destination, destinationSize);
}

void PCharRepeat(const char* text, int count, char* destination, size_t destinationSize) {
  const std::string source(text);  // the destination may overlap the text
  // Counts below 2 write the text once, unlike RepeatString, which returns nothing for 0. "ab"
  // three times in a buffer of 6 gives "ababa".
  if (count < 2) count = 1;
  BoundedWriter writer(destination, destinationSize);
  for (int i = 0; i < count && !writer.Full(); ++i) writer.Append(source.data(), source.size());
  writer.Finish();
}

int PCharPos(const char* sub, const char* text) {
  // strstr finds an empty sub at the start of any text; here that is reported as not found.
  if (sub[0] == '\0') return 0;
  const char* found = std::strstr(text, sub);
  return found == nullptr ? 0 : static_cast<int>(found - text) + 1;
}

int PCharOccurs(const char* sub, const char* text) {
  const size_t subLength = std::strlen(sub);
  // An empty sub would never advance the search below. Matches do not overlap: "aa" occurs once in
  // "aaa" and twice in "aaaa".
  if (subLength == 0) return 0;
  int count = 0;
  for (const char* p = std::strstr(text, sub); p != nullptr; p = std::strstr(p + subLength, sub)) ++count;
  return count;
}

int PCharReplacedLength(const char* oldText, const char* newText, const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (oldText[0] == '\0') return length;
  // The null is not counted, so a buffer for PCharReplace needs one byte more. Replacing "-" by
  // "--" in "a-b-c" gives 5 + 2 * (2 - 1) = 7. The lengths are signed because the difference is
  // negative when the new text is shorter.
  return length + PCharOccurs(oldText, text) *
                      (static_cast<int>(std::strlen(newText)) - static_cast<int>(std::strlen(oldText)));
}

void PCharReplace(const char* oldText, const char* newText, const char* text, char* destination,
                  size_t destinationSize) {
  const std::string source(text);  // the destination may be the text itself
  const std::string oldPart(oldText);
  const std::string newPart(newText);
  if (oldPart.empty() || oldPart == newPart) {
    CopyOut(source.data(), source.size(), destination, destinationSize);
    return;
  }
  BoundedWriter writer(destination, destinationSize);
  size_t position = 0;
  // The search runs over the copied source from just after the last match, so inserted text is
  // never searched again, even when it contains the old text.
  for (size_t found = source.find(oldPart); found != std::string::npos && !writer.Full();
       found = source.find(oldPart, position)) {
    writer.Append(source.data() + position, found - position);
    writer.Append(newPart.data(), newPart.size());
    position = found + oldPart.size();
  }
  // If the loop stopped on a full buffer, this append has no room and writes nothing.
  if (position < source.size()) writer.Append(source.data() + position, source.size() - position);
  writer.Finish();
}

// Matching ---------------------------------------------------------------------

namespace {

// True when the rest of the pattern is a run of one or more wildcard "%".
bool RestIsPercentRun(const char* p, char escape) {
  // With "%" itself as the escape, no "%" is a wildcard.
  if (*p != '%' || escape == '%') return false;
  while (*p == '%') ++p;
  return *p == '\0';
}

}  // namespace

// Walks both texts together and, on a mismatch, returns to the latest "%" only; earlier ones need
// no retry, since the latest can take up any further characters. For "aab" and "%ab", the first
// try fails at the second "a", the restart moves one character on, and "ab" then matches.
bool MatchLikePattern(uint32_t locale, const char* text, const char* pattern, char escape) {
  const std::array<uint8_t, 256>& classes = LocaleCharClasses(locale);
  const char* t = text;
  const char* p = pattern;
  const char* savedPattern = nullptr;  // just after the most recent run of "%"
  const char* savedText = nullptr;
  for (;;) {
    if (RestIsPercentRun(p, escape)) return true;
    bool mismatch = false;
    if (*t == '\0') {
      if (*p == '\0') return true;
      mismatch = true;
    } else {
      bool literal = false;
      if (escape != '\0' && *p == escape) {
        // The character after the escape is compared literally. An escape that ends the pattern
        // leaves p on the null, which matches no character and counts as a mismatch.
        ++p;
        literal = true;
      }
      if (!literal && *p == '%') {
        while (*p == '%' && escape != '%') ++p;
        savedPattern = p;
        savedText = t;
        continue;
      }
      if (*p != '\0' && ((!literal && *p == '_') ||
                         classes[static_cast<uint8_t>(*p)] == classes[static_cast<uint8_t>(*t)])) {
        ++p;
        NextChar(locale, t);
        continue;
      }
      mismatch = true;
    }
    if (mismatch) {
      // Let the most recent "%" take one more character, if any is left.
      if (savedPattern == nullptr || *savedText == '\0') return false;
      // Each retry moves the saved position forward by one character until the text is used up, so
      // the outer loop ends.
      NextChar(locale, savedText);
      t = savedText;
      p = savedPattern;
    }
  }
}

bool WildcardMatch(std::string_view text, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive) {
  const char star = sqlMode ? '%' : '*';
  const std::array<uint8_t, 256>& classes = RegionalCharClasses(!caseSensitive);
  auto equal = [&](char a, char b) {
    return classes[static_cast<uint8_t>(a)] == classes[static_cast<uint8_t>(b)];
  };
  // An escape that is not exactly one character long is ignored.
  const bool hasEscape = escape.size() == 1;
  const char escapeChar = hasEscape ? escape[0] : '\0';
  const size_t n = text.size();
  const size_t m = pattern.size();
  // match[i][j]: does text from i match pattern from j. Filled from the ends;
  // two rows suffice since row i only needs rows i and i + 1.
  std::vector<uint8_t> next(m + 2, 0), current(m + 2, 0);
  // Rows run from the end of the text to its start. While row i is filled, next holds row i + 1;
  // the swap then moves row i into next, which is why the answer is read from next[0].
  for (size_t ii = n + 1; ii-- > 0;) {
    const size_t i = ii;
    for (size_t jj = m + 1; jj-- > 0;) {
      const size_t j = jj;
      bool result;
      if (j + 1 == m && pattern[j] == star) {
        result = true;  // the rest of the pattern is one wildcard
      } else if (i == n) {
        result = j == m;
      } else if (j == m) {
        result = false;
      } else if (hasEscape && pattern[j] == escapeChar && m - j >= 2) {
        result = equal(pattern[j + 1], text[i]) && next[j + 2];
      } else if (pattern[j] == star) {
        // The wildcard either takes nothing (current[j + 1], already filled because j runs
        // downwards) or takes text[i] and stays in force (next[j]).
        result = current[j + 1] || next[j];
      } else if (sqlMode && pattern[j] == '_') {
        result = next[j + 1];
      } else {
        result = equal(pattern[j], text[i]) && next[j + 1];
      }
      current[j] = result ? 1 : 0;
    }
    std::swap(next, current);
  }
  return next[0] != 0;
}

void NextChar(uint32_t /*locale*/, const char*& position) {
  // Stays put on the null, so repeated steps cannot run past the end.
  if (*position != '\0') ++position;
}

int CompareCharsAt(uint32_t locale, const char* a, const char* b) {
  return CompareCharPair(locale, static_cast<uint8_t>(*a), static_cast<uint8_t>(*b));
}

bool SameLocaleStringLists(uint32_t locale, const std::vector<std::string>* a,
                           const std::vector<std::string>* b) {
  // Two null lists are the same, but a null list differs from an empty one. Entries are compared
  // by position, so order matters.
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if (LocaleCompare(locale, (*a)[i], (*b)[i], 0, true) != 0) return false;
  }
  return true;
}

bool SameLocaleStringLists(uint32_t locale, const TLocaleStringList* a, const TLocaleStringList* b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  if (a->Count() != b->Count()) return false;
  for (int i = 0; i < a->Count(); ++i) {
    if (LocaleCompare(locale, (*a)[i], (*b)[i], 0, true) != 0) return false;
  }
  return true;
}

// Character classes --------------------------------------------------------------

bool IsWordDelimiterChar(uint8_t c) {
  // The blank is not among these; DefaultTextIndexSpaceChars adds it with the control characters.
  switch (c) {
    case '*': case '+': case ',': case '-': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '\\': case '`':
      return true;
    default:
      return false;
  }
}

TCharSet DefaultTextIndexSpaceChars() {
  TCharSet set;
  // Byte 0 stays out of the set.
  for (int c = 1; c <= 32; ++c) set.set(c);
  for (int c = 0; c < 256; ++c) {
    if (IsWordDelimiterChar(static_cast<uint8_t>(c))) set.set(c);
  }
  return set;
}

TCharSet DefaultTextIndexIncludeChars() {
  TCharSet set;
  // Starting at 33 keeps control characters and the blank out, whatever IsIdentChar says of them.
  for (int c = 33; c < 256; ++c) {
    if (IsIdentChar(static_cast<uint8_t>(c))) set.set(c);
  }
  return set;
}

const std::vector<std::string>& DefaultStopWords() {
  // Built on the first call and shared by later ones, so the reference stays valid until the
  // program ends. The words are in capitals, which a byte-by-byte lookup must match.
  static const std::vector<std::string> words = {
      "A",  "AN", "AND", "BE",   "FOR", "HOW",  "IN",   "IS",    "IT",  "OF",   "ON",
      "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return words;
}

// Plan texts ------------------------------------------------------------------------

std::string OptimizationLevelText(int level) {
  switch (level) {
    case 0: return "UN-OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    case 2: return "OPTIMIZED";
    default: return std::string();
  }
}

std::string JoinTypeText(int joinType) {
  switch (joinType) {
    case 0: return "CARTESIAN JOIN";
    case 1: return "INNER JOIN";
    case 2: return "LEFT OUTER JOIN";
    default: return std::string();
  }
}

std::string SetOperationText(int operation) {
  // Each even code is the ALL form of the odd code before it. Numbering starts at 1, so 0 gives an
  // empty text, unlike the join and optimization codes.
  switch (operation) {
    case 1: return "UNION";
    case 2: return "UNION ALL";
    case 3: return "INTERSECT";
    case 4: return "INTERSECT ALL";
    case 5: return "EXCEPT";
    case 6: return "EXCEPT ALL";
    default: return std::string();
  }
}

}  // namespace korvex
