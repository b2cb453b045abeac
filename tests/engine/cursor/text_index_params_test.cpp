/*
 * Checks how the stop words, space characters and include characters of a text index are set,
 * stored and read back. The first test works on a cursor's settings alone; the others create or
 * write a table, look at or patch bytes of its .idx file, and open it through a new cursor. The
 * stored parameters form one byte stream laid over a chain of index pages: a word count, each word
 * behind its length, then the two character sets behind theirs. A root slot in the file gives the
 * first page, and a cursor reports page 0 for a table without such a chain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/values/byte_order.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

class TextIndexParams : public testing::CursorFolderTest {};

TEST_F(TextIndexParams, NewTablesStartFromTheDefaults) {
  std::vector<std::string> defaults;
  TCharSet space, include;
  engine_.GetDefaultTextIndexParams(defaults, space, include);
  ASSERT_EQ(defaults.size(), 22u);

  TDataCursor& cursor = NewCursor("T");
  // A null list and empty sets stand for the defaults here, so the cursor ends up with the 22
  // default words and both default sets.
  cursor.SetNewTableTextIndexParams(nullptr, TCharSet{}, TCharSet{});
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 22);
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);
  EXPECT_TRUE(cursor.TextIndexParamsChanged());

  std::vector<std::string> none;
  TCharSet comma;
  comma.set(',');
  cursor.SetNewTableTextIndexParams(&none, comma, TCharSet{});
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 0);  // an empty list clears them
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), comma);
  // The empty include set selects the default again, although an empty word list clears the words.
  // SetTextIndexParams treats an empty set differently: a later test stores one and reads it back
  // empty.
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);

  std::vector<std::string> mine = {"el", "la", "EL"};
  cursor.SetTextIndexParams(&mine, comma, comma);
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 2);  // equal words ignoring case count once
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

using testing::Field;

class StoredTextIndexParams : public testing::CursorFolderTest {
 protected:
  static constexpr size_t kPageSize = 4096;
  // Byte offset of the slot that holds the first parameter page; slots are four bytes wide, hence
  // the factor, and are read with LoadU32.
  static constexpr size_t kSecondRootOfTextSlot = 162 + kFullTextSlot * 4;

  void Create(const std::string& table, const std::vector<std::string>& words, const TCharSet& space,
              const TCharSet& include) {
    TDataCursor& creator = NewCursor(table);
    creator.Modes().Exclusive = true;
    creator.CreateTable({}, &words, space, include, false, {Field(1, "Text", dtString, 40)}, 0, TIndexDefinitions{});
  }

  // The exclusive flag is set before OpenCursor so that it applies to this open. The tests that
  // change a stored table pass true, those that only read it leave it false.
  TDataCursor& Open(const std::string& table, bool exclusive = false) {
    TDataCursor& cursor = NewCursor(table);
    cursor.Modes().Exclusive = exclusive;
    cursor.OpenCursor();
    return cursor;
  }

  static std::vector<std::string> WordsOf(const TLocaleStringList& list) {
    std::vector<std::string> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back(list[i]);
    return words;
  }

  // Stream buffer iterators deliver every byte unchanged, whitespace included. A file that cannot
  // be opened yields an empty vector, which must not be indexed.
  std::vector<uint8_t> IndexBytes(const std::string& table) const {
    std::ifstream in(FileOf(table + ".idx"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Opening with both in and out keeps the existing contents; out alone would truncate the index
  // and leave nothing but the patch.
  void PatchIndex(const std::string& table, size_t offset, const std::vector<uint8_t>& bytes) const {
    std::fstream io(FileOf(table + ".idx"), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Pages are numbered from 1, so page 1 lies at kIndexPagesOffset and page 3 lies 8192 bytes
  // after it. Page 0 must not be passed: the unsigned subtraction would wrap to a huge offset.
  static size_t PageOffset(uint32_t page) { return kIndexPagesOffset + (page - 1) * kPageSize; }
};

TEST_F(StoredTextIndexParams, CreatedTableKeepsItsParametersAcrossCloseAndReopen) {
  TCharSet space, include;
  space.set(' ').set(';');
  for (int c = 'a'; c <= 'z'; ++c) include.set(c);
  include.set(0xF1);  // n with tilde
  // The words are given out of order on purpose, since the list is expected back sorted as de, la,
  // y.
  Create("Notes", {"y", "de", "la"}, space, include);

  TDataCursor& cursor = Open("Notes");
  EXPECT_NE(cursor.GetTextIndexParamPage(), 0u);
  EXPECT_EQ(WordsOf(cursor.GetTextIndexStopWords()), (std::vector<std::string>{"de", "la", "y"}));
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);
  EXPECT_FALSE(cursor.TextIndexParamsChanged());
  cursor.CloseCursor();

  // A change is written back at close over the same chain.
  TDataCursor& changer = Open("Notes", true);
  // Taken before the change, so that the comparison after reopening shows the chain was reused
  // rather than a new one started.
  const uint32_t first = changer.GetTextIndexParamPage();
  std::vector<std::string> fewer = {"el"};
  changer.SetTextIndexParams(&fewer, TCharSet{}.set(','), TCharSet{});
  changer.CloseCursor();
  TDataCursor& again = Open("Notes");
  EXPECT_EQ(again.GetTextIndexParamPage(), first);
  EXPECT_EQ(WordsOf(again.GetTextIndexStopWords()), fewer);
  EXPECT_EQ(again.GetTextIndexSpaceChars(), TCharSet{}.set(','));
  EXPECT_EQ(again.GetTextIndexIncludeChars(), TCharSet{});
}

TEST_F(StoredTextIndexParams, TableWithoutAChainReportsTheDefaults) {
  WriteEmptyTable("Plain", {Field(1, "Text", dtString, 40)});
  std::vector<std::string> defaults;
  TCharSet space, include;
  engine_.GetDefaultTextIndexParams(defaults, space, include);
  TDataCursor& cursor = Open("Plain");
  EXPECT_EQ(cursor.GetTextIndexParamPage(), 0u);
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), static_cast<int>(defaults.size()));
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);
  cursor.CloseCursor();
  // The file ends where its first page would begin, so opening the table and asking for the
  // defaults allocated no page.
  EXPECT_EQ(IndexBytes("Plain").size(), kIndexPagesOffset);  // reading writes nothing
}

TEST_F(StoredTextIndexParams, StreamBytesOnTheParameterPage) {
  Create("Raw", {"el", "de"}, TCharSet{}.set(' '), TCharSet{}.set('a').set(0xFF));
  const std::vector<uint8_t> file = IndexBytes("Raw");
  const uint32_t first = LoadU32(&file[kSecondRootOfTextSlot]);
  // A root of 0 would make PageOffset wrap, so the test has to stop here instead of going on to
  // read the page.
  ASSERT_GE(first, 1u);
  ASSERT_GE(file.size(), PageOffset(first) + kPageSize);
  const uint8_t* page = &file[PageOffset(first)];
  EXPECT_EQ(page[0], 4);             // parameter page
  EXPECT_EQ(LoadU32(page + 7), 0u);  // last of its chain
  // The sorted list comes first: count 2, then length 2 and "de", length 2 and "el". The final 32
  // is the byte length of the space set that follows; with both sets the stream is 88 bytes long.
  std::vector<uint8_t> expected = {2, 0, 0, 0, 2, 0, 0, 0, 'd', 'e', 2, 0, 0, 0, 'e', 'l', 32, 0, 0, 0};
  std::vector<uint8_t> spaceSet(32, 0), includeSet(32, 0);
  spaceSet[' ' / 8] = 1;  // bit c % 8 of byte c / 8
  // 'a' is 97, so it lands in byte 12 as bit 1, value 2. 0xFF is 255 and lands in byte 31 as bit
  // 7, value 0x80.
  includeSet['a' / 8] = 1 << ('a' % 8);
  includeSet[31] = 0x80;
  expected.insert(expected.end(), spaceSet.begin(), spaceSet.end());
  expected.insert(expected.end(), {32, 0, 0, 0});
  expected.insert(expected.end(), includeSet.begin(), includeSet.end());
  EXPECT_EQ(std::vector<uint8_t>(page + 13, page + 13 + expected.size()), expected);
  // The rest of the page has to be zero, so no stray memory contents reach the file.
  EXPECT_TRUE(std::all_of(page + 13 + expected.size(), page + kPageSize, [](uint8_t b) { return b == 0; }));
}

TEST_F(StoredTextIndexParams, LongListsContinueOnTheNextPageOfTheChain) {
  // 63 words of 60 characters end at 4036; the 64th word's length still fits
  // in the 4083 usable bytes, its characters start the next page.
  std::vector<std::string> words;
  // Each word is 4 characters of head plus 56 of filling, 60 in all, and takes 64 bytes with its
  // length: 4 + 63 * 64 = 4036. The zero-padded number makes creation order equal sorted order,
  // which the comparison with the loaded list relies on.
  for (int i = 0; i < 100; ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "w%03d", i);
    words.push_back(std::string(head) + std::string(56, 'x'));
  }
  Create("Long", words, TCharSet{}.set(' '), TCharSet{}.set('x'));
  const std::vector<uint8_t> file = IndexBytes("Long");
  const uint32_t first = LoadU32(&file[kSecondRootOfTextSlot]);
  const uint32_t second = LoadU32(&file[PageOffset(first) + 7]);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(file[PageOffset(second)], 4);
  // Stream offset 4036 holds the length of the 64th word. After it 43 usable bytes remain, too few
  // for 60 characters, so the word moves on whole instead of being split.
  EXPECT_EQ(LoadU32(&file[PageOffset(first) + 13 + 4036]), 60u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[PageOffset(second) + 13]), 4), "w063");

  TDataCursor& cursor = Open("Long");
  EXPECT_EQ(WordsOf(cursor.GetTextIndexStopWords()), words);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), TCharSet{}.set('x'));
}

TEST_F(StoredTextIndexParams, EmptyTableKeepsTheStoredParameters) {
  Create("Kept", {"de", "la"}, TCharSet{}.set(' '), TCharSet{}.set('q'));
  TDataCursor& cursor = Open("Kept", true);
  cursor.EmptyTable();
  cursor.CloseCursor();
  TDataCursor& reopened = Open("Kept");
  EXPECT_NE(reopened.GetTextIndexParamPage(), 0u);
  EXPECT_EQ(WordsOf(reopened.GetTextIndexStopWords()), (std::vector<std::string>{"de", "la"}));
  EXPECT_EQ(reopened.GetTextIndexSpaceChars(), TCharSet{}.set(' '));
  EXPECT_EQ(reopened.GetTextIndexIncludeChars(), TCharSet{}.set('q'));
}

TEST_F(StoredTextIndexParams, DamagedChainIsReportedAsCorruptIndexPages) {
  struct Case {
    const char* name;
    size_t pageOffset;  // within the first parameter page
    std::vector<uint8_t> bytes;
  };
  // The offsets follow the stream layout: byte 0 is the page type, 13 the word count, 17 the
  // length of the first word. The patches write type 2 instead of 4, a count of -1, and a length
  // of 0x1000 = 4096, more than the 4083 usable bytes.
  const Case cases[] = {
      {"not a parameter page", 0, {2}},
      {"negative word count", 13, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"word longer than a page", 17, {0x00, 0x10, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable must stay a reference, since its distance from the array start gives the
    // index. Each case gets its own table, Bad0 to Bad2, so damage does not carry over.
    const std::string table = std::string("Bad") + std::to_string(&c - cases);
    Create(table, {"de"}, TCharSet{}.set(' '), TCharSet{}.set('a'));
    // The temporary vector lives until the end of this statement, long enough for LoadU32 to read
    // from it.
    const uint32_t first = LoadU32(&IndexBytes(table)[kSecondRootOfTextSlot]);
    PatchIndex(table, PageOffset(first) + c.pageOffset, c.bytes);
    TDataCursor& cursor = Open(table);
    // The open happens outside ErrorOf, so the damage must surface when the parameters are loaded
    // and not before.
    EXPECT_EQ(ErrorOf([&] { cursor.LoadTextIndexParams(); }), 8965);
  }
}

}  // namespace
}  // namespace korvex
