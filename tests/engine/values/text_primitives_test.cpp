/*
 * Checks the text helpers on fixed inputs: cutting, padding and splitting strings, character sets,
 * in-place and bounded work on null-terminated buffers, and two pattern matchers. Positions are
 * counted from 1, with 0 for a search that finds nothing. The helpers on char buffers either edit
 * the buffer they get or write to a destination whose full size is passed in, terminator included.
 * The two matchers disagree on purpose-built edge cases, so their tables have to be read
 * separately.
 */
#include "engine/values/text_primitives.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/values/locale_string_list.h"

namespace korvex {
namespace {

// Passed where locale rules are wanted. MatchLikePattern with locale 0 keeps an accented letter
// distinct from the plain one.
constexpr uint32_t kSpanish = 0x0C0A;

TEST(TextPrimitives, CountedTexts) {
  EXPECT_EQ(LeftChars("abcdef", 2), "ab");
  EXPECT_EQ(LeftChars("ab", 5), "ab");
  EXPECT_EQ(RightChars("abcdef", 2), "ef");
  EXPECT_EQ(RightChars("ab", 5), "ab");
  EXPECT_EQ(MidChars("abcdef", 2, 3), "bcd");
  // Two characters remain from position 5, so the count of 10 is clipped; a start past the end
  // gives an empty text.
  EXPECT_EQ(MidChars("abcdef", 5, 10), "ef");
  EXPECT_EQ(MidChars("abcdef", 7, 1), "");
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  // Padding only lengthens: a text already wider than asked comes back whole.
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  EXPECT_EQ(RepeatString("ab", -2), "");
  // The last match starts at the fourth character.
  EXPECT_EQ(LastSubstrPos("ab", "abcab"), 4);
  EXPECT_EQ(LastSubstrPos("x", "abcab"), 0);
  EXPECT_EQ(StripLineBreaks("a\r\nb\nc\r"), "abc");
}

TEST(TextPrimitives, CuttingAndSplitting) {
  std::string text = "a;b", piece;
  CutFirstPiece(text, ";", piece);
  EXPECT_EQ(piece, "a");
  EXPECT_EQ(text, "b");
  // With no separator left, the whole rest becomes the piece and the text ends up empty, which is
  // how a cutting loop can tell it is done.
  CutFirstPiece(text, ";", piece);
  EXPECT_EQ(piece, "b");
  EXPECT_EQ(text, "");

  struct Case {
    std::string text, separator;
    std::vector<std::string> pieces;
  };
  // Leading and inner empty pieces are kept, but a separator at the very end adds none. An empty
  // text gives no pieces at all.
  const Case cases[] = {
      {"a;b;;c", ";", {"a", "b", "", "c"}},
      {"a;b;", ";", {"a", "b"}},
      {"", ";", {}},
      {";a", ";", {"", "a"}},
      {"a, b, c", ", ", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // The old entry must disappear, so splitting replaces the list and does not append to it.
    std::vector<std::string> list = {"old"};
    SplitToStringList(c.text, c.separator, list);
    EXPECT_EQ(list, c.pieces) << c.text;
  }
}

TEST(TextPrimitives, UndoublingQuotes) {
  EXPECT_EQ(UndoubleQuotes('\'', "O''Brien \"\"x\"\""), "O'Brien \"\"x\"\"");
  EXPECT_EQ(UndoubleQuotes('"', "say \"\"hi\"\" ''"), "say \"hi\" ''");
  // A quote character of 0 undoubles both kinds; a given one leaves the other kind as it is.
  EXPECT_EQ(UndoubleQuotes(0, "O''Brien \"\"x\"\""), "O'Brien \"x\"");
  EXPECT_EQ(UndoubleQuotes('\'', "''''"), "''");
  // The first two quotes collapse into one and the unpaired third is kept.
  EXPECT_EQ(UndoubleQuotes('\'', "'''"), "''");
}

TEST(TextPrimitives, CharSets) {
  EXPECT_EQ(CharSetToString(StringToCharSet("cab")), "abc");
  // The length is given because the text starts with a null character. The literal is split
  // because \xFFa would be read as one hex escape. The null is absent from the result, and the
  // rest comes out in unsigned byte order.
  EXPECT_EQ(CharSetToString(StringToCharSet(std::string("\0\xFF" "a", 3))), "a\xFF");
  const TCharSet spaces = DefaultTextIndexSpaceChars();
  EXPECT_TRUE(spaces.test(' '));
  EXPECT_TRUE(spaces.test(1));
  EXPECT_TRUE(spaces.test('`'));
  EXPECT_FALSE(spaces.test(0));
  EXPECT_FALSE(spaces.test('a'));
  const TCharSet words = DefaultTextIndexIncludeChars();
  EXPECT_TRUE(words.test('a'));
  EXPECT_TRUE(words.test('9'));
  EXPECT_TRUE(words.test(0xF1));
  EXPECT_FALSE(words.test(0xFF));
  EXPECT_FALSE(words.test('-'));
  ASSERT_EQ(DefaultStopWords().size(), 22u);
  EXPECT_EQ(DefaultStopWords().front(), "A");
  // Checking the count, both ends and one inner entry also pins the order of the list.
  EXPECT_EQ(DefaultStopWords()[16], "WAS");
  EXPECT_EQ(DefaultStopWords().back(), "WILL");
}

TEST(TextPrimitives, CharacterClasses) {
  EXPECT_TRUE(IsIdentStartChar('_'));
  EXPECT_TRUE(IsIdentStartChar(128));
  EXPECT_TRUE(IsIdentStartChar(254));
  // High bytes count as letters up to 254; 255 is excluded, as it is from the word characters
  // above.
  EXPECT_FALSE(IsIdentStartChar(255));
  EXPECT_FALSE(IsIdentStartChar('1'));
  EXPECT_TRUE(IsIdentChar('1'));
  EXPECT_TRUE(IsIdentSpecialChar('@'));
  EXPECT_FALSE(IsIdentSpecialChar('#'));
  for (char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsWordDelimiterChar(c)) << c;
  EXPECT_FALSE(IsWordDelimiterChar('!'));
}

TEST(TextPrimitives, NullTerminatedTrimsAndParts) {
  char text[32] = "xxabcxx";
  PCharTrimLeft(text, 'x');
  EXPECT_STREQ(text, "abcxx");
  PCharTrimRight(text, 'x');
  EXPECT_STREQ(text, "abc");
  std::strcpy(text, "  a b  ");
  PCharTrimBoth(text, ' ');
  EXPECT_STREQ(text, "a b");
  std::strcpy(text, "xxx");
  // When every character is trimmed the buffer must end up as an empty string, without running
  // past either end.
  PCharTrimBoth(text, 'x');
  EXPECT_STREQ(text, "");

  char out[8];
  PCharLeft("abcdef", 2, out, sizeof out);
  EXPECT_STREQ(out, "ab");
  PCharRight("abcdef", 2, out, sizeof out);
  EXPECT_STREQ(out, "ef");
  // Asking for more characters than there are copies the whole text.
  PCharRight("ab", 9, out, sizeof out);
  EXPECT_STREQ(out, "ab");
  PCharRepeat("ab", 3, out, sizeof out);
  EXPECT_STREQ(out, "ababab");
  // A count of 0 still writes one copy, unlike RepeatString, which returns an empty text.
  PCharRepeat("ab", 0, out, sizeof out);
  EXPECT_STREQ(out, "ab");
}

TEST(TextPrimitives, NullTerminatedSearchAndReplace) {
  EXPECT_EQ(PCharPos("cd", "abcdcd"), 3);
  EXPECT_EQ(PCharPos("x", "abc"), 0);
  // Matches do not overlap: after a hit the scan resumes behind it, so four letters hold two pairs
  // and three hold one.
  EXPECT_EQ(PCharOccurs("aa", "aaaa"), 2);
  EXPECT_EQ(PCharOccurs("aa", "aaa"), 1);
  EXPECT_EQ(PCharOccurs("", "aaa"), 0);
  EXPECT_EQ(PCharReplacedLength("aa", "b", "aaa"), 2);
  // Three hits each grow the text by two characters: 6 + 3 * 2 = 12.
  EXPECT_EQ(PCharReplacedLength("a", "xyz", "banana"), 12);

  char out[64];
  // The scan runs left to right, so the first two letters are replaced and the third is left over.
  PCharReplace("aa", "b", "aaa", out, sizeof out);
  EXPECT_STREQ(out, "ba");
  PCharReplace("a", "xyz", "banana", out, sizeof out);
  EXPECT_STREQ(out, "bxyznxyznxyz");
  // An empty search text matches nothing and the source is copied unchanged.
  PCharReplace("", "x", "abc", out, sizeof out);
  EXPECT_STREQ(out, "abc");
  PCharReplace("b", "b", "abc", out, sizeof out);
  EXPECT_STREQ(out, "abc");
  // In place.
  std::strcpy(out, "a-b-c");
  // Source and destination are the same buffer and the text grows from 5 to 7 characters, so
  // output written too early would overwrite input not yet read.
  PCharReplace("-", "--", out, out, sizeof out);
  EXPECT_STREQ(out, "a--b--c");
}

TEST(TextPrimitives, WritersStopAtTheEndOfTheDestination) {
  char out[8];
  std::memset(out, '#', sizeof out);
  char guarded[12];
  std::memset(guarded, '#', sizeof guarded);
  // The buffer is larger than the size passed, so the # at index 8 reveals a write past the limit.
  // Eight bytes hold seven characters and the terminator.
  PCharReplace("a", "xyz", "banana", guarded, 8);
  EXPECT_STREQ(guarded, "bxyznxy");
  EXPECT_EQ(guarded[8], '#');
  std::memset(guarded, '#', sizeof guarded);
  PCharRepeat("abc", 100, guarded, 8);
  EXPECT_STREQ(guarded, "abcabca");
  EXPECT_EQ(guarded[8], '#');
  std::memset(guarded, '#', sizeof guarded);
  PCharLeft("abcdefghijkl", 12, guarded, 5);
  EXPECT_STREQ(guarded, "abcd");
  EXPECT_EQ(guarded[5], '#');
  // With no room at all, not even a terminator may be written.
  PCharLeft("abc", 2, out, 0);  // nothing written
  EXPECT_EQ(out[0], '#');
}

TEST(MatchLikePattern, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    char escape;
    bool expected;
  };
  // An escape of 0 means there is none, and a run of % may match nothing. A lone escape at the end
  // of a pattern never matches, not even its own character: ab! needs ab!! as its pattern. When %
  // is itself the escape, %% stands for one literal percent sign.
  const Case cases[] = {
      {"abc", "a%c", 0, true},     {"abc", "a_c", 0, true},    {"abc", "a_", 0, false},
      {"abc", "%b%", 0, true},     {"", "%", 0, true},         {"", "_", 0, false},
      {"10%", "10!%", '!', true},  {"100", "10!%", '!', false}, {"a", "a%", 0, true},
      {"a", "a%%", 0, true},       {"", "%%", 0, true},        {"abc", "a%%c", 0, true},
      {"abc", "ABC", 0, false},    {"abc", "abc", 0, true},    {"abc", "ab", 0, false},
      {"ab", "abc", 0, false},     {"a", "a%x", 0, false},     {"axbxc", "a%b%c", 0, true},
      {"axbxd", "a%b%c", 0, false}, {"abc", "abc!", '!', false}, {"ab!", "ab!", '!', false},
      {"ab!", "ab!!", '!', true},  {"a_c", "a!_c", '!', true}, {"abc", "a!_c", '!', false},
      {"mississippi", "%sip%", 0, true}, {"mississippi", "m%ss%pi", 0, true},
      {"%", "%%", '%', true},      {"x", "%%", '%', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, c.escape), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

TEST(MatchLikePattern, LocaleIgnoresAccentsButNotCase) {
  EXPECT_TRUE(MatchLikePattern(kSpanish, "Canci\xF3n", "Cancion", 0));  // Canción
  // The underscore takes the place of the single accented byte.
  EXPECT_TRUE(MatchLikePattern(kSpanish, "Canci\xF3n", "%ci_n", 0));
  EXPECT_FALSE(MatchLikePattern(kSpanish, "Canci\xF3n", "cancion", 0));
  // The same pair as the first line fails here, which shows that the match there came from the
  // locale.
  EXPECT_FALSE(MatchLikePattern(0, "Canci\xF3n", "Cancion", 0));
}

TEST(WildcardMatch, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    bool sqlMode;
    const char* escape;
    bool caseSensitive;
    bool expected;
  };
  // The mode picks the wildcards: * without SQL mode, % and _ with it, and the other mode's signs
  // are ordinary characters. An empty escape text means none. Ignoring case folds accented
  // capitals too, but never drops the accent.
  const Case cases[] = {
      {"TABLE1", "TAB*", false, "", true, true},
      {"table1", "TAB*", false, "", false, true},
      {"table1", "TAB*", false, "", true, false},
      {"TABLE1", "TAB*", true, "", true, false},
      {"TABLE1", "TAB%", true, "", true, true},
      {"TABLE1", "T_BLE_", true, "", true, true},
      {"TABLE1", "T_BLE_", false, "", true, false},
      {"T_BLE_", "T_BLE_", false, "", true, true},
      {"anything", "*", false, "", true, true},
      {"", "*", false, "", true, true},
      {"", "", false, "", true, true},
      {"", "a", false, "", true, false},
      {"a", "", false, "", true, false},
      {"abc", "*c", false, "", true, true},
      {"abc", "a*b*c", false, "", true, true},
      {"abc", "a*d", false, "", true, false},
      {"a", "a*", false, "", true, true},
      {"ab", "a**", false, "", true, true},
      {"a", "a**", false, "", true, false},  // a final run of wildcards needs a character
      {"a*", "a!*", false, "!", true, true},
      {"ab", "a!*", false, "!", true, false},
      {"a!", "a!", false, "!", true, true},  // a lone escape at the end is a character
      {"a%b", "a\\%b", true, "\\", true, true},
      {"axb", "a\\%b", true, "\\", true, false},
      {"192.168.1.7", "192.168.*", false, "", true, true},
      {"\xC1rbol", "\xE1rbol", false, "", false, true},   // Árbol / árbol
      {"\xC1rbol", "arbol", false, "", false, false},     // accents count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern, c.sqlMode, c.escape, c.caseSensitive), c.expected)
        << "'" << c.text << "' against '" << c.pattern << "'";
  }
}

TEST(WildcardMatch, ManyWildcardsAgainstALongText) {
  // A matcher that retries every split of the text per wildcard never ends here.
  const std::string text(200, 'a');
  std::string pattern;
  // Builds 40 wildcards, each followed by a letter that the text repeats 200 times. With no b in
  // the text, the number of ways to spread the letters over the wildcards is astronomical.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  EXPECT_FALSE(WildcardMatch(text, pattern + "*b", false, "", true));
  EXPECT_TRUE(WildcardMatch(text, pattern + "*", false, "", true));
  // The other matcher uses % as its wildcard, so the same pattern is translated and checked for
  // the same blow-up.
  std::string like = pattern + "%b";
  for (char& c : like) {
    if (c == '*') c = '%';
  }
  EXPECT_FALSE(MatchLikePattern(0, text.c_str(), like.c_str(), 0));
}

TEST(TextPrimitives, SameLocaleStringLists) {
  const std::vector<std::string> a = {"Uno", "dos"};
  const std::vector<std::string> b = {"uno", "DOS"};
  const std::vector<std::string> c = {"uno"};
  // Entries are compared pair by pair, ignoring case. A different length or one missing list makes
  // the lists unequal, while two missing lists are equal.
  EXPECT_TRUE(SameLocaleStringLists(0, &a, &b));
  EXPECT_FALSE(SameLocaleStringLists(0, &a, &c));
  // The cast gives the null pointer a list type, since the function is called with more than one
  // kind of list.
  EXPECT_FALSE(SameLocaleStringLists(0, &a, static_cast<const std::vector<std::string>*>(nullptr)));
  EXPECT_TRUE(SameLocaleStringLists(0, static_cast<const std::vector<std::string>*>(nullptr),
                                    static_cast<const std::vector<std::string>*>(nullptr)));
  TLocaleStringList x, y;
  x.Add("uno");
  y.Add("UNO");
  EXPECT_TRUE(SameLocaleStringLists(kSpanish, &x, &y));
}

TEST(TextPrimitives, PlanTexts) {
  EXPECT_EQ(OptimizationLevelText(1), "PARTIALLY-OPTIMIZED");
  // Codes without a text give an empty string instead of failing, here 3 for the level, -1 for the
  // join type and 0 for the set operation.
  EXPECT_EQ(OptimizationLevelText(3), "");
  EXPECT_EQ(JoinTypeText(2), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinTypeText(-1), "");
  EXPECT_EQ(SetOperationText(4), "INTERSECT ALL");
  EXPECT_EQ(SetOperationText(0), "");
}

}  // namespace
}  // namespace korvex
