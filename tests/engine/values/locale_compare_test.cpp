/*
 * Checks text ordering and case mapping for Windows-1252 bytes under a numeric locale id, and the
 * sorted string list and character order table built on them. Locale 0 orders by unsigned byte
 * value, while other ids go through a language collation in which accents do not count. Two tests
 * use ICU itself as the reference, to prove that the shortcut for ASCII names and the fixed case
 * table give the same answers as the library. The list tests then show the same ordering rules
 * deciding positions and duplicates.
 */
#include "engine/values/locale_compare.h"

#include <gtest/gtest.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cctype>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/values/data_locale.h"
#include "engine/values/locale_string_list.h"
#include "platform/os/codepage.h"

namespace korvex {
namespace {

constexpr uint32_t kSpanish = 0x0C0A;             // modern sort
constexpr uint32_t kSpanishTraditional = 0x040A;
constexpr uint32_t kGermanPhoneBook = 0x10407;

// Windows-1252 bytes of a few accented letters.
const std::string kResumeAccented = "r\xE9sum\xE9";  // résumé
// The literal is split because a hex escape takes in as many hex digits as follow it: \xDFe would
// be read as one escape, not as ß and e.
const std::string kStrasse = "stra\xDF" "e";         // straße

// Results are exactly -1, 0 or 1. Case order flips between the two kinds of locale: the collation
// puts "resume" before "Resume", while by bytes 'R' (0x52) comes before 'r' (0x72). A length of 0
// sets no limit.
TEST(LocaleCompare, SpanishIgnoresAccentsAndRespectsCaseUnlessAsked) {
  struct Case {
    uint32_t locale;
    std::string a, b;
    bool caseInsensitive;
    int expected;
  };
  const Case cases[] = {
      {kSpanish, kResumeAccented, "resume", false, 0},
      {kSpanish, kResumeAccented, "resume", true, 0},
      {kSpanish, "Resume", "resume", false, 1},  // lower case sorts first
      {kSpanish, "Resume", "resume", true, 0},
      {kSpanish, "\xC1rbol", "arbol", true, 0},  // Árbol
      {kSpanish, "\xF1u", "nz", false, 1},       // ñ sorts after n
      {kSpanish, "a-b", "ab", false, -1},        // punctuation counts
      {kSpanish, "chico", "cz", false, -1},
      {kSpanishTraditional, "chico", "cz", false, 1},  // ch is a letter of its own
      {kGermanPhoneBook, "M\xFCller", "Mueller", false, 0},  // ü as ue
      {0, kResumeAccented, "resume", false, 1},
      {0, kResumeAccented, "resume", true, 1},
      {0, "Resume", "resume", false, -1},
      {0, "Resume", "resume", true, 0},
      {0, "ab", "abc", false, -1},
      {0, "\xE9", "z", false, 1},  // unsigned bytes
      {0, "\xE9", "\xC9", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + " locale " + std::to_string(c.locale));
    EXPECT_EQ(LocaleCompare(c.locale, c.a, c.b, 0, c.caseInsensitive), c.expected);
    // Swapping the operands must negate the result; this also covers the overload for C strings.
    EXPECT_EQ(LocaleCompare(c.locale, c.b.c_str(), c.a.c_str(), 0, c.caseInsensitive), -c.expected);
  }
}

TEST(LocaleCompare, LengthLimitsTheCharactersCompared) {
  EXPECT_EQ(LocaleCompare(0, "ab", "abc", 2, false), 0);
  // A limit beyond the end of the shorter text does not read past it: "ab" simply ends first and
  // sorts before "abc".
  EXPECT_EQ(LocaleCompare(0, "ab", "abc", 3, false), -1);
  EXPECT_EQ(LocaleCompare(kSpanish, "ab", "abc", 2, false), 0);
  EXPECT_EQ(LocaleCompare(kSpanish, "abx", "aby", 2, false), 0);
  EXPECT_EQ(LocaleCompare(kSpanish, "ab", "abc", 0, false), -1);
  EXPECT_EQ(LocaleCompare(kSpanish, "", "", 0, false), 0);
}

TEST(LocaleCompare, CharPairs) {
  EXPECT_EQ(CompareCharPair(kSpanish, 'a', '\xE1'), 0);  // á
  EXPECT_EQ(CompareCharPair(kSpanish, 'a', 'A'), -1);
  EXPECT_EQ(CompareCharPair(kSpanish, 'b', 'A'), 1);
  EXPECT_EQ(CompareCharPair(0, 'b', 'A'), 1);
  // In locale 0 these are plain byte values, 0x61 before 0xE1, where Spanish treats the pair as
  // equal.
  EXPECT_EQ(CompareCharPair(0, 'a', 0xE1), -1);
  EXPECT_EQ(CompareCharsLocale(kSpanish, 'z', 0xF1), 1);  // z after ñ
}

TEST(LocaleCompare, ByteRuns) {
  const uint8_t a[] = {1, 2, 0x80};
  const uint8_t b[] = {1, 2, 0x7F};
  EXPECT_EQ(CompareByteRuns(a, b, 3, false), 1);
  // The last argument selects signed bytes: 0x80 is then -128 and sorts before 0x7F.
  EXPECT_EQ(CompareByteRuns(a, b, 3, true), -1);
  EXPECT_EQ(CompareByteRuns(b, a, 3, false), -1);
  EXPECT_EQ(CompareByteRuns(a, b, 2, false), 0);
  // A null run sorts after a run with data, on either side.
  EXPECT_EQ(CompareByteRuns(nullptr, b, 2, false), 1);
  EXPECT_EQ(CompareByteRuns(a, nullptr, 2, false), -1);
}

TEST(LocaleCompare, NamesCompareRegionallyIgnoringCase) {
  EXPECT_EQ(CompareShortText("BdClientes", "BDCLIENTES"), 0);
  EXPECT_EQ(CompareShortText("BdCliente", "BdClientes"), -1);
  // In Spanish ñ is a separate letter, not an accented n, so the difference counts here.
  EXPECT_NE(CompareShortText("a\xF1o", "ano"), 0);
  EXPECT_EQ(CompareShortText("\xD1" "andu", "\xF1" "andu"), 0);  // Ñ / ñ
  EXPECT_EQ(CompareRegionalText("abc", "ABC"), -1);
}

// Names of printable ASCII compare without the collator: the order must be
// the collator's (Spanish, ignoring case) for every character and prefix.
TEST(LocaleCompare, AsciiNamesCompareAsTheRegionalCollation) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("es"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  // Secondary strength leaves out the third level, where upper and lower case differ, so the
  // reference ignores case as CompareShortText does.
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  const auto expected = [&](const std::string& a, const std::string& b) {
    const icu::UnicodeString ua(a.data(), static_cast<int32_t>(a.size()), "US-ASCII");
    const icu::UnicodeString ub(b.data(), static_cast<int32_t>(b.size()), "US-ASCII");
    UErrorCode error = U_ZERO_ERROR;
    const UCollationResult r = collator->compare(ua, ub, error);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  };
  // The empty string and the 95 printable characters make 96 texts, and the loops compare all 9216
  // ordered pairs.
  std::vector<std::string> texts = {""};
  for (int c = 0x20; c < 0x7F; ++c) texts.emplace_back(1, static_cast<char>(c));
  const size_t singles = texts.size();
  for (size_t i = 0; i < singles; ++i) {
    for (size_t j = 0; j < singles; ++j) {
      ASSERT_EQ(CompareShortText(texts[i], texts[j]), expected(texts[i], texts[j]))
          << "'" << texts[i] << "' '" << texts[j] << "'";
    }
  }
  // Prefixes, case pairs and differences further in.
  std::mt19937 random(23);
  const auto pick = [&] { return static_cast<char>(0x20 + random() % 95); };
  for (int round = 0; round < 20000; ++round) {
    std::string a;
    // The length, 0 to 8, is drawn once when the loop starts, not at each step.
    for (size_t n = random() % 9; a.size() < n;) a += pick();
    std::string b = a;
    // The second text is the first with a character added, with one character replaced, in upper
    // case, or unrelated. The first three keep a long common start, which two independent random
    // texts would rarely have.
    switch (random() % 4) {
      case 0: b += pick(); break;
      case 1: if (!b.empty()) b[random() % b.size()] = pick(); break;
      case 2: for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); break;
      default: b.clear(); for (size_t n = random() % 9; b.size() < n;) b += pick(); break;
    }
    ASSERT_EQ(CompareShortText(a, b), expected(a, b)) << "'" << a << "' '" << b << "'";
  }
}

// Text is mapped in place, so a mapping that would need more room is not applied: ß stays ß
// instead of becoming "SS". The lower-case column is computed from the upper-case result, not from
// the original text.
TEST(LocaleCompare, CaseMappingKeepsTheLength) {
  struct Case {
    uint32_t locale;
    std::string text, upper, lower;
  };
  const Case cases[] = {
      {0, kStrasse, "STRA\xDF" "E", kStrasse},
      {0, "\xF1" "and\xFA", "\xD1" "AND\xDA", "\xF1" "and\xFA"},  // ñandú
      {0, "\xFF\x9A\x9C\x9E", "\x9F\x8A\x8C\x8E", "\xFF\x9A\x9C\x9E"},  // ÿ š œ ž
      {0, "\xB5\xAA", "\xB5\xAA", "\xB5\xAA"},  // µ ª have no case partner here
      {kSpanish, kStrasse, "STRA\xDF" "E", kStrasse},
      {kSpanish, "Mi\xE9rcoles", "MI\xC9RCOLES", "mi\xE9rcoles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string upper = c.text;
    LocaleUpperCase(c.locale, upper);
    EXPECT_EQ(upper, c.upper);
    std::string lower = upper;
    LocaleLowerCase(c.locale, lower);
    EXPECT_EQ(lower, c.lower);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s", c.text.c_str());
    // The overload for a C string works inside the caller's buffer, which is possible because the
    // length does not change.
    LocaleUpperCase(c.locale, buffer);
    EXPECT_EQ(std::string(buffer), c.upper);
  }
}

// Locale 0's fixed case table is ICU's simple mapping without a language, a
// result outside Windows-1252 or longer than one character leaving the byte.
TEST(LocaleCompare, AnsiCaseTableIsTheRootCaseMapping) {
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<uint8_t>(c);
    const UChar source = static_cast<UChar>(platform::os::Cp1252ToCodePoint(byte));
    for (const bool upper : {true, false}) {
      // Room for several units lets ß expand to "SS" without an error; the length of 2 then shows
      // that the byte must stay as it is.
      UChar target[4];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = upper ? u_strToUpper(target, 4, &source, 1, "", &status)
                              : u_strToLower(target, 4, &source, 1, "", &status);
      ASSERT_TRUE(U_SUCCESS(status));
      uint8_t expected = byte;
      if (n == 1) {
        const unsigned char mapped = platform::os::CodePointToCp1252(target[0]);
        // '?' is what the code page conversion returns for a character it lacks, such as the Greek
        // capital that µ maps to. It counts as a real result just for the question mark itself.
        if (mapped != '?' || target[0] == u'?') expected = mapped;
      }
      EXPECT_EQ(upper ? AnsiUpperChar(byte) : AnsiLowerChar(byte), expected)
          << (upper ? "upper " : "lower ") << c;
      std::string text(1, static_cast<char>(byte));
      if (upper) LocaleUpperCase(0, text);
      else LocaleLowerCase(0, text);
      // The general functions with locale 0 must agree with the table for each of the 256 bytes,
      // including 0, which a std::string can hold.
      EXPECT_EQ(static_cast<uint8_t>(text[0]), expected) << (upper ? "upper " : "lower ") << c;
    }
  }
}

// The low 10 bits of an id are the language, the bits above them the region, and the bits from 16
// up the sort order. So 0x7C0A is language 0x0A with region 31 and falls back to region 1, 0x040A.
// An empty name is returned for an unknown language as well as for locale 0, but the two compare
// differently: the unknown one ignores accents through the root collation.
TEST(LocaleCompare, LocaleIdsMapToCollations) {
  EXPECT_EQ(LocaleIdToIcuName(0), "");
  EXPECT_EQ(LocaleIdToIcuName(kSpanish), "es-ES");
  EXPECT_EQ(LocaleIdToIcuName(kSpanishTraditional), "es-ES-u-co-trad");
  EXPECT_EQ(LocaleIdToIcuName(kGermanPhoneBook), "de-DE-u-co-phonebk");
  EXPECT_EQ(LocaleIdToIcuName(0x7C0A), LocaleIdToIcuName(0x040A));  // unknown region: first one
  EXPECT_EQ(LocaleIdToIcuName(0x03FF), "");
  // An id of no known language still compares, with the root collation.
  EXPECT_EQ(LocaleCompare(0x03FF, kResumeAccented, "resume", 0, false), 0);
}

TEST(LocaleStringList, FindsInLocaleOrderIgnoringCase) {
  TLocaleStringList list;
  list.SetLocale(kSpanish);
  list.Add("BOB");
  list.Add("ANN*");
  list.Add("apple");
  // Adding a text equal to an existing one returns that item's index and leaves the list as it
  // was.
  EXPECT_EQ(list.Add("Apple"), 1);  // already there
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "ANN*");
  EXPECT_EQ(list[1], "apple");
  EXPECT_EQ(list[2], "BOB");

  int index = -1;
  // The entry "ANN*" works as a wildcard here, while Find below compares it literally and reports
  // where "ANNETTE" would be inserted.
  EXPECT_TRUE(list.FindMatchingEntry("ANNETTE", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find("ANNETTE", index));
  EXPECT_EQ(index, 1);  // where it would go
  EXPECT_TRUE(list.Find("bob", index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.IndexOf("BoB"), 2);
  EXPECT_EQ(list.IndexOf("carl"), -1);

  index = 1;
  // `index` is also an input, the position where the search starts, and 5 limits the comparison to
  // "APPLE".
  EXPECT_TRUE(list.FindPrefix("APPLESAUCE", index, 5));
  EXPECT_EQ(index, 1);
  index = 2;
  EXPECT_FALSE(list.FindPrefix("APPLESAUCE", index, 5));  // search starts past it
}

TEST(LocaleStringList, AccentsAndSpanishOrder) {
  TLocaleStringList list;
  list.SetLocale(kSpanish);
  for (const char* name : {"zorro", "\xF1" "u", "nube", "\xC1rbol", "arbol"}) list.Add(name);
  ASSERT_EQ(list.Count(), 4);  // árbol and arbol are one item
  // The first of two equal texts stays, so the accented spelling added earlier is kept.
  EXPECT_EQ(list[0], "\xC1rbol");
  EXPECT_EQ(list[1], "nube");
  EXPECT_EQ(list[2], "\xF1" "u");
  EXPECT_EQ(list[3], "zorro");
  TLocaleStringList bytes;
  for (const char* name : {"zorro", "\xF1" "u", "nube", "\xC1rbol", "arbol"}) bytes.Add(name);
  // By bytes all five differ, and 0xF1 is above every plain letter, which puts ñu last, after
  // zorro.
  EXPECT_EQ(bytes.Count(), 5);
  EXPECT_EQ(bytes[4], "\xF1" "u");
}

TEST(LocaleStringList, DuplicatesPolicy) {
  TLocaleStringList list;
  // Even with locale 0 the list ignores case, so "b" and "B" are equal items, and accepting
  // duplicates keeps both.
  list.SetDuplicates(dupAccept);
  list.Add("b");
  list.Add("B");
  list.Add("a");
  EXPECT_EQ(list.Count(), 3);
  int index = -1;
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 1);  // first of the equal items
  list.SetDuplicates(dupError);
  EXPECT_ANY_THROW(list.Add("A"));
  // Inserting at a given position is refused although "x" is not in the list.
  EXPECT_ANY_THROW(list.Insert(0, "x"));
}

TEST(DataLocale, CharOrderTableIsAPermutation) {
  TDataLocale ansi(nullptr);
  const auto& identity = ansi.GetCharOrderTable();
  // Locale 0 orders by byte value, so its table maps every position to itself.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(identity[i], i);

  TDataLocale spanish(nullptr);
  spanish.LocaleId = kSpanish;
  const auto& table = spanish.GetCharOrderTable();
  for (int i = 0; i < 31; ++i) EXPECT_EQ(table[i], i);
  // The table gives the byte at each sort position. The first 31 stay in place; the other 225
  // values being distinct and lying between 31 and 255 proves that none of the remaining bytes is
  // missing or repeated.
  std::set<int> seen(table.begin() + 31, table.end());
  EXPECT_EQ(seen.size(), 225u);
  EXPECT_EQ(*seen.begin(), 31);
  EXPECT_EQ(*seen.rbegin(), 255);
  // Inverts the table by searching for the position of a byte, so that the checks below can
  // compare places in the order.
  auto position = [&](uint8_t c) {
    for (int i = 0; i < 256; ++i) {
      if (table[i] == c) return i;
    }
    return -1;
  };
  EXPECT_LT(position('a'), position('b'));
  EXPECT_LT(position('n'), position(0xF1));  // ñ
  EXPECT_LT(position(0xF1), position('o'));
  EXPECT_LT(position('9'), position('a'));
}

TEST(DataLocale, NamesSortCaseSensitively) {
  TDataLocale a(nullptr), b(nullptr);
  a.Name = "German (German Phone Book)";
  b.Name = "German (Germany)";
  // The names first differ after "German (German", where a space meets 'y' and sorts before it.
  EXPECT_EQ(CompareLocaleNames(a, b), -1);
  b.Name = a.Name;
  EXPECT_EQ(CompareLocaleNames(a, b), 0);
}

}  // namespace
}  // namespace korvex
