/*
 * Checks that a bookmark taken from a cursor leads back to its record in natural order, by primary
 * key and by a secondary index. The fixture fills one small table whose name order is the reverse
 * of its code order, so a position taken from the wrong order shows at once. GoTo and CodeAt place
 * a cursor and identify its record without using bookmarks. The tests then go through
 * SetToBookmark, SyncToBookmark and SetToCursor, with records that are still there and records
 * deleted since.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/values/byte_order.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

constexpr int kCodeField = 1;
constexpr int kNameField = 2;
constexpr uint8_t kByName = 1;

// Table "Tareas" (Code, Name) with a primary index on Code and a secondary
// index "PorNombre" on Name, holding codes 10, 20, ... 50 named "e" ... "a"
// (so the name order is the reverse of the code order).
class Bookmarks : public testing::CursorFolderTest {
 protected:
  void SetUp() override {
    CursorFolderTest::SetUp();
    TDataCursor& creator = NewCursor("Tareas");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0] = IndexOn("", kCodeField, true);
    indexes[1] = IndexOn("PorNombre", kNameField, false);
    creator.CreateTable({}, nullptr, {}, {}, false,
                        {Field(kCodeField, "Code", dtInteger), Field(kNameField, "Name", dtString, 20)}, 1, indexes);
    TDataCursor& writer = Open();
    // For i = 1 the name is 'f' - 1 = "e" with code 10, and for i = 5 it is "a" with code 50. By
    // name the codes therefore run 50, 40, 30, 20, 10.
    for (int i = 1; i <= 5; ++i) Append(writer, i * 10, std::string(1, static_cast<char>('f' - i)));
  }

  static TIndexDefinition IndexOn(const std::string& name, int16_t field, bool unique) {
    TIndexDefinition index;
    index.Name = name;
    index.Unique = unique;
    index.KeyFieldCount = 1;
    index.FieldNumbers[0] = field;
    return index;
  }

  // The index must be chosen before a bookmark is taken, because the size of a bookmark depends on
  // the active order.
  TDataCursor& Open(uint8_t index = 0) {
    TDataCursor& cursor = NewCursor("Tareas");
    cursor.OpenCursor();
    cursor.SetIndexNumber(index);
    return cursor;
  }

  static void Append(TDataCursor& cursor, int32_t code, const std::string& name) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetFieldData(kCodeField, record.data(), false, false, &code);
    cursor.SetFieldData(kNameField, record.data(), false, false, name.c_str());
    cursor.AppendRecord(record.data());
  }

  static void Delete(TDataCursor& cursor, int32_t code) {
    GoTo(cursor, code);
    std::vector<uint8_t> record = cursor.NewRecord();
    // A failed assertion leaves just this helper, not the test that called it.
    ASSERT_EQ(cursor.GetCurRecord(record.data(), false), 0);
    cursor.DeleteRecord(record.data(), true);
  }

  // Code of the current record; 0 without one.
  static int32_t CodeAt(TDataCursor& cursor) {
    // Bof and Eof together mean there is no record at all. The 0 cannot be taken for a code, since
    // those start at 10.
    if (cursor.Bof() && cursor.Eof()) return 0;
    int32_t code = 0;
    bool isNull = true;
    cursor.GetFieldData(kCodeField, cursor.GetCurrentRecordBuffer(), isNull, &code);
    return code;
  }

  // Walks the cursor's order to the record of that code.
  static void GoTo(TDataCursor& cursor, int32_t code) {
    // The cursor is brought up to date with the table first, and the read lock is given back
    // before the walk.
    cursor.SyncBeforeRead();
    cursor.ReadUnlockTable();
    cursor.GotoFirst();
    while (!(cursor.Bof() && cursor.Eof())) {
      // MoveBy changes the position, so the record has to be read into the cursor's buffer before
      // CodeAt can look at it.
      cursor.ReadCurrentRecord(kNoDirection);
      if (CodeAt(cursor) == code) return;
      cursor.MoveBy(1);
      if (cursor.Eof()) break;
    }
    FAIL() << "no record " << code;
  }

  static std::vector<uint8_t> BookmarkOf(TDataCursor& cursor) {
    std::vector<uint8_t> bookmark(cursor.GetBookmarkSize());
    cursor.GetBookmark(bookmark.data());
    return bookmark;
  }
};

// The by-name size of 26 is made up of 20 characters and a terminator, a null flag and the 4-byte
// RecordID that ends a non-unique key. The primary key takes 4 bytes and a flag.
struct OrderCase {
  const char* name;
  uint8_t index;
  int32_t bookmarkSize;
};

TEST_F(Bookmarks, ABookmarkLeadsBackToItsRecordInEveryOrder) {
  for (const OrderCase& order : {OrderCase{"natural", TDataCursor::kNaturalOrder, 4},
                                 OrderCase{"primary", 0, 5}, OrderCase{"by name", kByName, 26}}) {
    SCOPED_TRACE(order.name);
    TDataCursor& cursor = Open(order.index);
    EXPECT_EQ(cursor.GetBookmarkSize(), order.bookmarkSize);
    GoTo(cursor, 20);
    std::vector<uint8_t> twenty = BookmarkOf(cursor);
    GoTo(cursor, 40);
    std::vector<uint8_t> forty = BookmarkOf(cursor);

    // Ordered as the cursor walks: 20 before 40 except by name.
    const int expected = order.index == kByName ? 1 : -1;
    EXPECT_EQ(cursor.CompareBookmarks(twenty.data(), forty.data()), expected);
    EXPECT_EQ(cursor.CompareBookmarks(forty.data(), twenty.data()), -expected);
    EXPECT_EQ(cursor.CompareBookmarks(twenty.data(), twenty.data()), 0);

    // The cursor stands on 40 at this point, so reaching 20 proves that the bookmark moved it.
    EXPECT_TRUE(cursor.SetToBookmark(twenty.data(), false, false));
    EXPECT_EQ(CodeAt(cursor), 20);
    EXPECT_FALSE(cursor.Bof() || cursor.Eof());

    std::vector<uint8_t> cleared = twenty;
    cursor.ClearBookmark(cleared.data());
    EXPECT_EQ(cleared, std::vector<uint8_t>(order.bookmarkSize, 0));
    cursor.CloseCursor();
  }
}

TEST_F(Bookmarks, TheBookmarkOfADeletedRecordLeadsToTheNearestOne) {
  for (const OrderCase& order : {OrderCase{"natural", TDataCursor::kNaturalOrder, 4},
                                 OrderCase{"primary", 0, 5}, OrderCase{"by name", kByName, 26}}) {
    SCOPED_TRACE(order.name);
    TDataCursor& cursor = Open(order.index);
    GoTo(cursor, 30);
    std::vector<uint8_t> thirty = BookmarkOf(cursor);
    Delete(cursor, 30);
    // The next record in the cursor's order: 40, or 20 by name.
    const int32_t nearest = order.index == kByName ? 20 : 40;
    // The result is false because the record is gone, yet the cursor still lands on its neighbour.
    EXPECT_FALSE(cursor.SetToBookmark(thirty.data(), false, false));
    EXPECT_EQ(CodeAt(cursor), nearest);
    // Moves away first, so that the second attempt has to find the place again. With the second
    // argument true, landing on the neighbour counts as success.
    GoTo(cursor, 10);
    EXPECT_TRUE(cursor.SetToBookmark(thirty.data(), true, false));
    EXPECT_EQ(CodeAt(cursor), nearest);
    Append(cursor, 30, "c");  // back for the next order
    cursor.CloseCursor();
  }
}

TEST_F(Bookmarks, SyncToBookmarkRepositionsOnlyWhenOutOfStep) {
  TDataCursor& server = Open(kByName);
  TDataCursor& client = Open(kByName);
  GoTo(client, 20);
  std::vector<uint8_t> twenty = BookmarkOf(client);
  GoTo(client, 40);
  std::vector<uint8_t> forty = BookmarkOf(client);

  // The server starts on 50, a record neither bookmark names, so any move is visible.
  GoTo(server, 50);
  EXPECT_TRUE(server.InStep());  // as created: nothing to do
  server.SyncToBookmark(twenty.data(), false, false);
  EXPECT_EQ(CodeAt(server), 50);

  server.SetInStep(false);
  server.SyncToBookmark(twenty.data(), false, false);
  EXPECT_EQ(CodeAt(server), 20);
  EXPECT_TRUE(server.InStep());
  // A second call in a row does not move it again.
  server.SyncToBookmark(forty.data(), false, false);
  EXPECT_EQ(CodeAt(server), 20);

  // The client stands before its first record: the server takes its flags
  // (a next-record step from there gives the first record).
  client.SetToBegin();
  // This bookmark is taken while the client stands before its first record, so the flags passed
  // along with it have to carry that state.
  std::vector<uint8_t> first = BookmarkOf(client);
  server.SetInStep(false);
  server.SyncToBookmark(first.data(), client.Bof(), client.Eof());
  EXPECT_TRUE(server.Bof());
  EXPECT_EQ(CodeAt(server), 50);  // "a" sorts first

  // The same flags in natural order.
  TDataCursor& natural = Open(TDataCursor::kNaturalOrder);
  TDataCursor& naturalClient = Open(TDataCursor::kNaturalOrder);
  naturalClient.SetToBegin();
  GoTo(natural, 30);
  natural.SetInStep(false);
  natural.SyncToBookmark(BookmarkOf(naturalClient).data(), true, false);
  EXPECT_TRUE(natural.Bof());
  EXPECT_EQ(CodeAt(natural), 10);
}

TEST_F(Bookmarks, SetToCursorFindsTheOtherCursorsRecord) {
  TDataCursor& byName = Open(kByName);
  TDataCursor& byCode = Open(0);
  TDataCursor& natural = Open(TDataCursor::kNaturalOrder);
  // Each step crosses from one order to another, so the record has to be found by its identity and
  // not by its place in the index.
  GoTo(byName, 40);
  byCode.SetToCursor(byName);
  EXPECT_EQ(CodeAt(byCode), 40);
  natural.SetToCursor(byCode);
  EXPECT_EQ(CodeAt(natural), 40);

  // The other cursor's record went away meanwhile.
  TDataCursor& deleter = Open(0);
  Delete(deleter, 40);
  // Both source cursors still stand on 40, which is now deleted. A new cursor is told so with an
  // error and is not put on a neighbour, unlike with a bookmark.
  TDataCursor& fresh = Open(0);
  EXPECT_EQ(ErrorOf([&] { fresh.SetToCursor(byName); }), KORVEX_RECNOTFOUND);
  TDataCursor& freshNatural = Open(TDataCursor::kNaturalOrder);
  EXPECT_EQ(ErrorOf([&] { freshNatural.SetToCursor(byCode); }), KORVEX_RECNOTFOUND);
  // A cursor that was never opened has no record to offer and gives the same error.
  EXPECT_EQ(ErrorOf([&] { freshNatural.SetToCursor(NewCursor("Tareas")); }), KORVEX_RECNOTFOUND);
}

}  // namespace
}  // namespace korvex
