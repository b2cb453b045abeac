// ORDER BY in the exact reverse of an index: a live result walks the index
// backwards. Each case is run live and as a sorted copy of the same query,
// and the two must give the same order of the ORDER BY columns (NULLs
// where the copy puts them) over the same rows; the walk itself is checked
// both ways, by record number, by bookmark, within a range and by Locate.
#include <algorithm>
#include <cstring>
#include <optional>

#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::Field;
using testing::SqlTest;
using TRows = std::vector<std::string>;

// There are far more rows than distinct names (ten stems times eight digits, 80 at most), so many
// rows share a key and their order among themselves is left open by the ORDER BY.
constexpr int kRows = 600;

// Fills one table, Items, whose indexes differ in direction, case and number of fields, and turns
// cursor rows into text so that results from different statements can be compared as plain string
// lists.
class ReversedOrder : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    const std::vector<TFieldDefinition> fields = {Field(1, "Id", dtInteger),   Field(2, "Name", dtString, 12),
                                                  Field(3, "Qty", dtInteger),  Field(4, "Cat", dtSmallInt),
                                                  Field(5, "Price", dtFloat),  Field(6, "Note", dtString, 8)};
    TIndexDefinitions indexes{};
    // Fills one index slot and returns it, so that the call can go on to set Unique or
    // CaseInsensitive. Fields without an entry in `down` are ascending, and one descending field
    // marks the whole index as Descending: {4, 5} with {0, 1} gives Cat up, Price down and
    // Descending true.
    const auto index = [&](int slot, const char* name, std::vector<int16_t> numbers, std::vector<uint8_t> down = {}) {
      TIndexDefinition& definition = indexes[static_cast<size_t>(slot)];
      definition.Name = name;
      definition.KeyFieldCount = static_cast<uint8_t>(numbers.size());
      for (size_t i = 0; i < numbers.size(); ++i) {
        definition.FieldNumbers[i] = numbers[i];
        definition.FieldDescending[i] = i < down.size() ? down[i] : 0;
        definition.Descending = definition.Descending || definition.FieldDescending[i] != 0;
      }
      return &definition;
    };
    index(0, "", {1})->Unique = true;
    index(1, "ByName", {2});
    index(2, "ByNameNoCase", {2})->CaseInsensitive = true;
    // Cat up and Price down, so its exact reverse is Cat DESC, Price. Turning round only one of
    // the two fields gives an order this index cannot serve.
    index(3, "ByCatPrice", {4, 5}, {0, 1});
    index(4, "ByQtyDown", {3}, {1});
    index(5, "ByNote", {6});
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Items");
    cursor.Modes().Exclusive = true;
    cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, fields, 5, indexes);
    cursor.OpenCursor();
    // Stems that differ only in case, such as "ana" and "ANA", keep the orders of ByName and
    // ByNameNoCase apart.
    static const char* const kNames[] = {"ana", "Bea", "carlos", "Dora", "eva", "ANA", "bea", "Carlos", "dora", "Eva"};
    // The fixed seed makes a failure repeatable. The multiplication wraps modulo 2^32, which
    // unsigned arithmetic allows, and the low eight bits are dropped because in such a generator
    // they repeat in short cycles.
    uint32_t seed = 977;
    const auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) & 0xFFFFFF;
    };
    std::vector<uint8_t> record = cursor.NewRecord();
    for (int32_t id = 1; id <= kRows; ++id) {
      const std::string name = std::string(kNames[next() % 10]) + std::to_string(next() % 8);
      const int32_t qty = static_cast<int32_t>(next() % 400);
      // Quarters from 0 to 12.25 are exact in binary, so equal prices compare equal and give the
      // same text.
      const double price = static_cast<double>(next() % 50) / 4.0;
      // The buffer serves all rows, so it is reset for each one. Otherwise a row that skips Cat or
      // Note below would keep the value of the row before instead of NULL. Cat is skipped in about
      // one row in six, Note in about two of three.
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, name.c_str());
      cursor.SetFieldData(3, record.data(), false, false, &qty);
      if (next() % 6 != 0) {
        const auto cat = static_cast<int16_t>(next() % 5);
        cursor.SetFieldData(4, record.data(), false, false, &cat);
      }
      cursor.SetFieldData(5, record.data(), false, false, &price);
      if (next() % 3 == 0) {
        const std::string note = "n" + std::to_string(next() % 4);
        cursor.SetFieldData(6, record.data(), false, false, note.c_str());
      }
      cursor.AppendRecord(record.data());
    }
    // This cursor opened the table for exclusive use, so it is closed before the tests run their
    // queries on Items.
    cursor.CloseCursor();
  }

  // Runs the statement; its result cursor.
  TDataCursor& Run(const std::string& sql, bool live, TQueryStatement** out = nullptr) {
    // Each run gets its own statement, so a live result and its copy can be open side by side.
    TQueryStatement& statement = NewStatement();
    // Must come before Prepare, which hands the flag to the query. It is only a request:
    // LiveResult, read through `out`, tells whether the result really is live.
    statement.RequestLive = live;
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr, false, nullptr);
    if (out != nullptr) *out = &statement;
    return *cursor;
  }

  // Joins the columns in result order with bars, so Name "bea3" and Id 17 give "bea3|17". Types
  // not named in the branches are read as a double, which fits Price alone among the columns of
  // Items; a column of another type would need its own branch.
  static std::string RowText(TDataCursor& cursor, const uint8_t* record) {
    std::string text;
    for (int n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor.CursorField(n).Definition;
      // At least eight bytes, so that a number of any type used here fits, and one spare zero byte
      // that ends a string filling its whole field.
      std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 8) + 1, 0);
      bool isNull = false;
      cursor.GetFieldData(n, record, isNull, value.data());
      if (n > 1) text += "|";
      if (isNull) {
        text += "NULL";
      } else if (field.DataType == dtString) {
        text += reinterpret_cast<const char*>(value.data());
      } else if (field.DataType == dtSmallInt) {
        text += std::to_string(*reinterpret_cast<const int16_t*>(value.data()));
      } else if (field.DataType == dtInteger) {
        text += std::to_string(*reinterpret_cast<const int32_t*>(value.data()));
      } else {
        text += std::to_string(*reinterpret_cast<const double*>(value.data()));
      }
    }
    return text;
  }

  static TRows Forward(TDataCursor& cursor, std::vector<int32_t>* numbers = nullptr) {
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    // Starting from the beginning makes the result independent of where earlier reads left the
    // cursor.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      rows.push_back(RowText(cursor, record.data()));
      // Taken right after its row is read, so numbers[i] belongs to rows[i].
      if (numbers != nullptr) numbers->push_back(cursor.GetRecordNumber());
    }
    return rows;
  }

  static TRows Backward(TDataCursor& cursor) {
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(record.data()) == TDataCursor::kResultOk)
      rows.push_back(RowText(cursor, record.data()));
    // Turned round so that the list can be compared directly with the one from Forward.
    std::reverse(rows.begin(), rows.end());
    return rows;
  }

  // The first `count` columns of each row (upper case for a NOCASE order).
  static TRows Keys(const TRows& rows, int count, bool upper) {
    TRows keys;
    for (const std::string& row : rows) {
      size_t end = 0;
      // Each pass moves to the next bar, so `end` stops at the one after the last key column. For
      // "3|2.500000|41" and a count of 2 it goes to 1, then to 10, and the key is "3|2.500000".
      // When the bars run out, `end` is npos and the whole row is the key.
      for (int i = 0; i < count && end != std::string::npos; ++i) end = row.find('|', end == 0 ? 0 : end + 1);
      std::string key = row.substr(0, end);
      // Under NOCASE "bea3" and "BEA3" are the same key and may come in either order, so both are
      // brought to one form before comparing.
      if (upper) std::transform(key.begin(), key.end(), key.begin(), [](char c) { return std::toupper(c); });
      keys.push_back(key);
    }
    return keys;
  }

  // Takes the rows by value, so the caller's list keeps its walking order.
  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(ReversedOrder, ALiveResultInAnIndexsReverseOrderMatchesTheSortedCopy) {
  struct TCase {
    const char* Sql;
    int Keys;       // leading columns the ORDER BY names
    bool Live;      // the index serves it backwards
    bool Upper = false;
  };
  const TCase cases[] = {
      {"SELECT Name, Id FROM Items ORDER BY Name DESC", 1, true},
      {"SELECT Name, Id FROM Items ORDER BY Name DESC NOCASE", 1, true, true},
      // NULLs are the lowest keys: last going down, as the copy has them.
      {"SELECT Note, Id FROM Items ORDER BY Note DESC", 1, true},
      // Part of a mixed index: no order of it, either way round.
      {"SELECT Cat, Id FROM Items ORDER BY Cat DESC", 1, false},
      {"SELECT Cat, Id FROM Items ORDER BY Cat", 1, false},
      // Mixed directions, every one turned round; a descending index read up.
      {"SELECT Cat, Price, Id FROM Items ORDER BY Cat DESC, Price", 2, true},
      {"SELECT Qty, Id FROM Items ORDER BY Qty", 1, true},
      {"SELECT Qty, Id FROM Items ORDER BY Qty DESC", 1, true},
      {"SELECT Id, Name FROM Items ORDER BY Id DESC", 1, true},
      // Filters over the backward walk: dense, a span of the index's keys,
      // and a small share (the key list).
      {"SELECT Name, Id FROM Items WHERE Qty < 300 ORDER BY Name DESC", 1, true},
      {"SELECT Name, Id FROM Items WHERE Name >= 'c' AND Name < 'e' ORDER BY Name DESC", 1, true},
      {"SELECT Name, Id FROM Items WHERE Qty = 17 OR Qty = 230 ORDER BY Name DESC", 1, true},
      {"SELECT Note, Id FROM Items WHERE Note IS NULL ORDER BY Note DESC", 1, true},
      // Not the whole reverse of an index, or no index at all: copied.
      {"SELECT Cat, Price, Id FROM Items ORDER BY Cat DESC, Price DESC", 2, false},
      {"SELECT Cat, Price, Id FROM Items ORDER BY Cat, Price", 2, false},
      {"SELECT Price, Id FROM Items ORDER BY Price DESC", 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQueryStatement* statement = nullptr;
    TDataCursor& live = Run(c.Sql, true, &statement);
    EXPECT_EQ(statement->LiveResult, c.Live);
    std::vector<int32_t> numbers;
    const TRows walked = Forward(live, &numbers);
    const TRows copied = Forward(Run(c.Sql, false));
    ASSERT_FALSE(copied.empty());
    // Rows with equal keys may come in a different order from the index than from the sort, so
    // whole rows cannot be compared in place. The keys are checked in order, and the full rows as
    // sorted lists, which still catches a lost or doubled row.
    EXPECT_EQ(Keys(walked, c.Keys, c.Upper), Keys(copied, c.Keys, c.Upper));
    EXPECT_EQ(Sorted(walked), Sorted(copied));
    // Here whole rows are compared in place: both directions walk the same cursor, so even rows
    // with equal keys must come back exactly mirrored.
    EXPECT_EQ(Backward(live), walked);
    EXPECT_EQ(live.GetRecordCount(), static_cast<int32_t>(walked.size()));
    // Copies are done at this point. For the live walks, is_sorted alone would let equal
    // neighbours through, hence the adjacent_find beside it. Gaps are accepted, so the numbers of
    // a filtered walk need not run 1, 2, 3.
    if (!c.Live) continue;
    // Record numbers rise along the walk and lead back to their rows.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
    std::vector<uint8_t> record(static_cast<size_t>(live.RecordSize()));
    for (size_t i : {size_t{0}, walked.size() / 2, walked.size() - 1}) {
      EXPECT_TRUE(live.SetToRecNo(numbers[i]));
      ASSERT_EQ(live.GetCurRecord(record.data(), false), TDataCursor::kResultOk);
      EXPECT_EQ(RowText(live, record.data()), walked[i]);
    }
  }
}

TEST_F(ReversedOrder, FirstLastRecordNumbersAndBookmarksFollowTheBackwardWalk) {
  TQueryStatement* statement = nullptr;
  TDataCursor& live = Run("SELECT Id, Name FROM Items ORDER BY Id DESC", true, &statement);
  ASSERT_TRUE(statement->LiveResult);
  std::vector<uint8_t> record(static_cast<size_t>(live.RecordSize()));
  // Id is the first column, so the text before the first bar is the Id of whatever was last read
  // into `record`.
  const auto id = [&] { return RowText(live, record.data()).substr(0, RowText(live, record.data()).find('|')); };
  live.SetToBegin();
  EXPECT_TRUE(live.Bof());
  // A refused step back must not move the cursor: the GetNextRecord that follows still has to give
  // the first row, Id 600.
  EXPECT_EQ(live.GetPriorRecord(record.data()), TDataCursor::kResultBeginOfTable);
  ASSERT_EQ(live.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(id(), std::to_string(kRows));
  EXPECT_EQ(live.GetRecordNumber(), 1);
  std::vector<uint8_t> first(static_cast<size_t>(live.GetBookmarkSize()));
  // Holds the place of Id 600, record number 1, for the comparison and the return further down.
  live.GetBookmark(first.data());
  live.SetToEnd();
  EXPECT_TRUE(live.Eof());
  EXPECT_EQ(live.GetNextRecord(record.data()), TDataCursor::kResultEndOfTable);
  ASSERT_EQ(live.GetPriorRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(id(), "1");
  EXPECT_EQ(live.GetRecordNumber(), kRows);
  std::vector<uint8_t> last(static_cast<size_t>(live.GetBookmarkSize()));
  live.GetBookmark(last.data());
  // Bookmarks compare by their place in the walk, not by key: Id 600 comes before Id 1 here,
  // although its key is the higher one.
  EXPECT_EQ(live.CompareBookmarks(first.data(), last.data()), -1);
  EXPECT_EQ(live.CompareBookmarks(last.data(), first.data()), 1);
  // Record number N is the N-th row going down; beyond either end is refused.
  EXPECT_TRUE(live.SetToRecNo(100));
  ASSERT_EQ(live.GetCurRecord(record.data(), false), TDataCursor::kResultOk);
  // Going down from 600, record number N holds Id 601 - N, so number 100 is Id 501 and the next
  // read gives Id 500 as number 101.
  EXPECT_EQ(id(), std::to_string(kRows - 99));
  ASSERT_EQ(live.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(id(), std::to_string(kRows - 100));
  EXPECT_EQ(live.GetRecordNumber(), 101);
  EXPECT_FALSE(live.SetToRecNo(kRows + 1));
  EXPECT_FALSE(live.SetToRecNo(0));
  // Comes after two refused moves, so it also shows that the cursor can still be positioned once a
  // record number was out of range.
  EXPECT_TRUE(live.SetToBookmark(first.data(), false, false));
  ASSERT_EQ(live.GetCurRecord(record.data(), false), TDataCursor::kResultOk);
  EXPECT_EQ(id(), std::to_string(kRows));
}

TEST_F(ReversedOrder, RangesAndLocateWorkOnTheBackwardWalk) {
  // Every column, so the result's fields are the table's (Name is field 2).
  TDataCursor& live = Run("SELECT * FROM Items ORDER BY Name DESC", true);
  // Cuts out the second column: in "17|bea3|..." `from` is 3, the next bar is at 7, and the four
  // characters between are the name.
  const auto name = [](const std::string& row) {
    const size_t from = row.find('|') + 1;
    return row.substr(from, row.find('|', from) - from);
  };
  const auto names = [&](const TRows& rows) {
    TRows out;
    for (const std::string& row : rows) out.push_back(name(row));
    return out;
  };
  // The comparison uses >= and <= because the range set below includes both of its bounds.
  const TRows expected =
      Forward(Run("SELECT * FROM Items WHERE Name >= 'c' AND Name <= 'eva3' ORDER BY Name DESC", false));
  std::vector<uint8_t> low = live.NewRecord();
  std::vector<uint8_t> high = live.NewRecord();
  live.SetFieldData(2, low.data(), false, false, "c");
  live.SetFieldData(2, high.data(), false, false, "eva3");
  // The bounds are given in the index's own order, low key as Start and high key as End, although
  // the walk goes from high to low. Swapping them to suit the walk would describe an empty span of
  // the index.
  live.SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
  const TRows ranged = Forward(live);
  ASSERT_FALSE(ranged.empty());
  // As with the sorted copies, names are compared in order and full rows only after sorting, since
  // rows that share a name have no fixed order.
  EXPECT_EQ(names(ranged), names(expected));
  EXPECT_EQ(Sorted(ranged), Sorted(expected));
  EXPECT_EQ(Backward(live), ranged);
  EXPECT_EQ(live.GetRecordCount(), static_cast<int32_t>(ranged.size()));
  // The first row of the range is its highest name, record number 1.
  std::vector<uint8_t> record(static_cast<size_t>(live.RecordSize()));
  live.SetToBegin();
  ASSERT_EQ(live.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(RowText(live, record.data()), ranged.front());
  // Numbers count from the range's own first row; rows with higher names, which the full walk
  // meets earlier, are outside it and do not count.
  EXPECT_EQ(live.GetRecordNumber(), 1);
  // Lifted before Locate, so that the walk at the end can run on below "c" to the end of the
  // table.
  live.ResetRange();
  // Locate through the walked index finds the record, and the walk goes on
  // downwards from it.
  const std::string wanted = name(ranged[ranged.size() / 2]);
  TDataCursor::TLocateOptions locate;
  // One field is searched for, number 2, the column the result is ordered by. Only that field has
  // to be filled in the values record.
  locate.FieldCount = 1;
  locate.FieldNumbers[0] = 2;
  std::vector<uint8_t> values = live.NewRecord();
  live.SetFieldData(2, values.data(), false, false, wanted.c_str());
  locate.Record = values.data();
  ASSERT_TRUE(live.Locate(locate));
  ASSERT_EQ(live.GetCurRecord(record.data(), false), TDataCursor::kResultOk);
  std::string before = name(RowText(live, record.data()));
  EXPECT_EQ(before, wanted);
  int after = 0;
  while (live.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    const std::string now = name(RowText(live, record.data()));
    // Equal names are allowed because many rows share one; a name higher than the one before would
    // mean that the walk had turned to the index's own direction.
    EXPECT_LE(now, before);
    before = now;
    ++after;
  }
  // Without this the loop would also pass if the cursor had nothing to read after Locate.
  EXPECT_GT(after, 0);
}

}  // namespace
}  // namespace korvex
