#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/filter_optimizer.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/record_layout.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

constexpr int kCode = 1;
constexpr int kName = 2;
constexpr int kQty = 3;
constexpr int kPrice = 4;

struct Row {
  int32_t Code = 0;
  std::optional<std::string> Name{};
  std::optional<int32_t> Qty{};
  std::optional<double> Price{};
};

// Table "Items": Code (primary), Name (ascending "ByName", case-insensitive
// and compressed "ByNameCI"), Qty (descending "ByQty"), Price (compressed
// "ByPrice").
class CursorFilters : public testing::CursorFolderTest {
 protected:
  void CreateItems(uint32_t locale = 0, const std::string& password = "") {
    TDataCursor& creator = NewCursor("Items");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kCode;
    indexes[0].Unique = true;
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = kName;
    indexes[2].Name = "ByNameCI";
    indexes[2].FieldNumbers[0] = kName;
    indexes[2].CaseInsensitive = true;
    indexes[2].Compression = kcBoth;
    indexes[3].Name = "ByQty";
    indexes[3].FieldNumbers[0] = kQty;
    indexes[3].Descending = true;
    indexes[3].FieldDescending[0] = 1;
    indexes[4].Name = "ByPrice";
    indexes[4].FieldNumbers[0] = kPrice;
    indexes[4].Compression = kcLeading;
    TNewTableOptions options;
    options.LocaleID = locale;
    options.Encrypted = !password.empty();
    options.Password = password;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kCode, "Code", dtInteger), Field(kName, "Name", dtString, 12),
                         Field(kQty, "Qty", dtInteger), Field(kPrice, "Price", dtFloat)},
                        4, indexes);
  }

  TDataCursor& Open() {
    TDataCursor& cursor = NewCursor("Items");
    cursor.OpenCursor();
    return cursor;
  }

  static void Append(TDataCursor& cursor, const Row& row, bool reposition = false) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    cursor.SetFieldData(kCode, record.data(), false, false, &row.Code);
    if (row.Name) cursor.SetFieldData(kName, record.data(), false, false, row.Name->c_str());
    if (row.Qty) cursor.SetFieldData(kQty, record.data(), false, false, &*row.Qty);
    if (row.Price) cursor.SetFieldData(kPrice, record.data(), false, false, &*row.Price);
    cursor.AppendRecord(record.data(), {.Reposition = reposition});
  }

  // Random rows: names from a small alphabet with mixed case (some NULL),
  // quantities 0..40 (some NULL), prices in quarters (some NULL).
  void FillRandom(TDataCursor& cursor, int rows, uint32_t seed, bool accents) {
    std::mt19937 random(seed);
    const std::string letters = accents ? "aAbBcCáÁéñ" : "aAbBcCdD";
    for (int i = 1; i <= rows; ++i) {
      Row row;
      row.Code = i;
      if (random() % 10 != 0) {
        std::string name;
        const int length = static_cast<int>(random() % 5);
        for (int k = 0; k < length; ++k) name += letters[random() % letters.size()];
        row.Name = name;
      }
      if (random() % 8 != 0) row.Qty = static_cast<int32_t>(random() % 41);
      if (random() % 6 != 0) row.Price = static_cast<double>(random() % 80) / 4.0 - 5.0;
      Append(cursor, row);
    }
  }

  static std::vector<int32_t> Evaluated(TDataCursor& cursor, TFilter& filter) {
    return testing::FilterPassing(cursor, filter);
  }

  // Activates random conditions one at a time: the resolved visible set
  // must be what evaluating each record gives.
  static void RunDifferential(TDataCursor& cursor, int conditions, uint32_t seed, bool accents);

  static std::vector<int32_t> Visible(TDataCursor& cursor) { return testing::VisibleRecords(cursor); }
};

// A random condition of the filter language over the table's fields.
class ConditionMaker {
 public:
  explicit ConditionMaker(uint32_t seed, bool accents) : random_(seed), accents_(accents) {}

  std::string Make(int depth = 0) {
    const int pick = static_cast<int>(random_() % (depth >= 2 ? 10 : 14));
    switch (pick) {
      case 10: return "(" + Make(depth + 1) + ") AND (" + Make(depth + 1) + ")";
      case 11: return "(" + Make(depth + 1) + ") OR (" + Make(depth + 1) + ")";
      case 12: return "NOT (" + Make(depth + 1) + ")";
      case 13: return Make(depth + 1) + " AND " + Make(depth + 1);
      default: return Atom();
    }
  }

 private:
  std::string Op() {
    static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return ops[random_() % 6];
  }
  std::string Text() {
    static const char* plain[] = {"", "a", "A", "ab", "aB", "Ab", "b", "ba", "c", "cD", "dd", "abcd"};
    static const char* accented[] = {"", "a", "á", "Á", "ab", "áb", "ñ", "b", "c", "éa", "Ab", "ñá"};
    return "'" + std::string(accents_ ? accented[random_() % 12] : plain[random_() % 12]) + "'";
  }
  std::string Atom() {
    switch (random_() % 12) {
      case 0: return "Qty " + Op() + " " + std::to_string(static_cast<int>(random_() % 46) - 3);
      case 1: return "Qty " + Op() + " NULL";
      case 2: return "Name " + Op() + " " + Text();
      case 3: {
        std::string text = Text();
        text.insert(text.size() - 1, "*");
        return "Name " + std::string(random_() % 2 ? "=" : "<>") + " " + text;
      }
      case 4: {
        std::string text = Text();
        text.insert(text.size() - 1, "%");
        return "Name " + std::string(random_() % 2 ? "" : "NOT ") + "LIKE " + text;
      }
      case 5: return "Price " + Op() + " " + std::to_string(static_cast<int>(random_() % 30) - 6) + ".25";
      case 6: return "Qty IN (" + std::to_string(random_() % 40) + ", " + std::to_string(random_() % 40) + ")";
      case 7: return "Qty NOT IN (" + std::to_string(random_() % 40) + ", 3)";
      case 8: {
        const int low = static_cast<int>(random_() % 40);
        return "Qty " + std::string(random_() % 3 == 0 ? "NOT " : "") + "BETWEEN " + std::to_string(low) + " AND " +
               std::to_string(low + static_cast<int>(random_() % 15));
      }
      case 9: return "UPPER(Name) = UPPER(" + Text() + ")";
      case 10: return "Name " + Op() + " NULL";
      default: return "Price " + Op() + " " + std::to_string(static_cast<int>(random_() % 20) - 5);
    }
  }

  std::mt19937 random_;
  bool accents_;
};

void CursorFilters::RunDifferential(TDataCursor& cursor, int conditions, uint32_t seed, bool accents) {
  ConditionMaker maker(seed, accents);
  int indexServed = 0;
  for (int i = 0; i < conditions; ++i) {
    const std::string text = maker.Make();
    TFilterOptions options;
    options.Text = text;
    options.Optimize = i % 2 == 0;
    options.CaseInsensitive = i % 3 == 0;
    TFilter* filter = cursor.AddFilter(options);
    cursor.ActivateFilter(filter);
    if (filter->OptimizeLevel() != 0) ++indexServed;
    const std::vector<int32_t> resolved = Visible(cursor);
    const std::vector<int32_t> expected = CursorFilters::Evaluated(cursor, *filter);
    ASSERT_EQ(resolved, expected) << "condition " << i << ": " << text << " (level "
                                  << int(filter->OptimizeLevel()) << ")";
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size())) << text;
    cursor.DropFilter(filter);
  }
  EXPECT_GT(indexServed, conditions / 4);
}

TEST_F(CursorFilters, IndexResolvedSetsEqualRecordByRecordEvaluation) {
  CreateItems();
  TDataCursor& cursor = Open();
  FillRandom(cursor, 5000, 7, false);
  // Appends that did not reposition left the counts to a resync.
  cursor.Resync();
  // Deleted slots must never come back through a complement.
  std::vector<uint8_t> record(cursor.RecordSize());
  for (int32_t code = 37; code <= 5000; code += 37) {
    std::vector<uint8_t> probe = cursor.NewRecord();
    cursor.SetFieldData(kCode, probe.data(), false, false, &code);
    ASSERT_TRUE(cursor.Find({.KeyOrRecord = probe.data(), .OutRecord = record.data()}));
    cursor.DeleteRecord(record.data(), true);
  }
  RunDifferential(cursor, 500, 11, false);
}

// A filter refreshed after indexes left the table: each slot is read with
// the layout of the index now in it (in the end an ascending index on Qty
// stands in the slot of the descending "ByQty").
TEST_F(CursorFilters, IndexesMovedIntoOtherSlotsServeARefreshedFilterWithTheirLayouts) {
  CreateItems();
  TDataCursor& cursor = NewCursor("Items");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  FillRandom(cursor, 2000, 5, false);
  TIndexDefinition ascending;
  ascending.Name = "ByQtyUp";
  ascending.FieldNumbers[0] = kQty;
  cursor.AddSecondaryIndex(ascending);
  cursor.Resync();
  TFilterOptions options;
  options.Text = "Qty = 7 OR Qty = 30";
  options.Optimize = true;
  TFilter* filter = cursor.AddFilter(options);
  cursor.ActivateFilter(filter);
  ASSERT_NE(filter->OptimizeLevel(), 0);
  const std::vector<int32_t> before = Evaluated(cursor, *filter);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(Visible(cursor), before);
  cursor.DeleteIndex("ByQty");
  ASSERT_EQ(cursor.GetIndexDef(3).Name, "ByPrice");
  ASSERT_EQ(cursor.GetIndexDef(4).Name, "ByQtyUp");
  cursor.RefreshFilter(filter);
  EXPECT_EQ(Visible(cursor), before);
  cursor.DeleteIndex("ByPrice");
  ASSERT_EQ(cursor.GetIndexDef(3).Name, "ByQtyUp");
  cursor.RefreshFilter(filter);
  EXPECT_EQ(Visible(cursor), before);
}

// A filter of one key of the unique index its cursor walks, refreshed after
// another cursor moved that key's record away, gave the key to a new record,
// deleted it and added the key again (into the freed slot): the visible set
// is the one record of the key then, or none, and that record is read.
TEST_F(CursorFilters, AOneKeyFilterRefreshedShowsTheRecordOfItsKeyNow) {
  CreateItems();
  TDataCursor& cursor = Open();
  FillRandom(cursor, 300, 9, false);
  cursor.SetIndexNumber(0);
  TFilter* filter = cursor.AddFilter({.Text = "Code = 50", .Callback = nullptr, .Optimize = true});
  cursor.ActivateFilter(filter);
  ASSERT_EQ(filter->OptimizeLevel(), 2);
  TDataCursor& writer = Open();
  writer.SetIndexNumber(0);
  std::vector<uint8_t> record(cursor.RecordSize());
  // Stands the writer on the record of `code`.
  const auto find = [&](int32_t code) {
    std::vector<uint8_t> probe = writer.NewRecord();
    writer.SetFieldData(kCode, probe.data(), false, false, &code);
    ASSERT_TRUE(writer.Find({.KeyOrRecord = probe.data(), .OutRecord = record.data()})) << code;
    ASSERT_EQ(writer.GetCurRecord(record.data(), true), TDataCursor::kResultOk);
  };
  const auto check = [&](const char* step, std::optional<int32_t> qty) {
    cursor.RefreshFilter(filter, TAfterRefresh::ToBegin);
    const std::vector<int32_t> expected = Evaluated(cursor, *filter);
    ASSERT_EQ(expected.size(), qty ? 1u : 0u) << step;
    EXPECT_EQ(Visible(cursor), expected) << step;
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size())) << step;
    cursor.SetToBegin();
    const bool read = cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk;
    ASSERT_EQ(read, qty.has_value()) << step;
    if (!read) return;
    bool isNull = true;
    int32_t value = 0;
    cursor.GetFieldData(kCode, record.data(), isNull, &value);
    EXPECT_EQ(value, 50) << step;
    cursor.GetFieldData(kQty, record.data(), isNull, &value);
    EXPECT_EQ(value, *qty) << step;
  };
  find(50);
  int32_t qty = 0;
  bool isNull = true;
  writer.GetFieldData(kQty, record.data(), isNull, &qty);
  check("as filled", isNull ? std::nullopt : std::optional<int32_t>(qty));
  // Moves the record of the key to `code`.
  const auto moveAway = [&](int32_t code) {
    find(50);
    writer.SetFieldData(kCode, record.data(), false, false, &code);
    writer.ModifyRecord(record.data());
  };
  moveAway(5000);
  check("its record moved to another key", std::nullopt);
  Append(writer, {.Code = 50, .Qty = 31});
  check("the key given to a new record", 31);
  moveAway(5001);
  Append(writer, {.Code = 50, .Qty = 32});
  check("that record moved away and the key given to another", 32);
  find(50);
  writer.DeleteRecord(record.data(), true);
  check("that record deleted", std::nullopt);
  Append(writer, {.Code = 50, .Qty = 33});
  check("the key added again", 33);
}

// The live-record set this process keeps through its own writes equals the
// records' status: appends and deletes through two cursors, another
// session's writes, committed and rolled-back transactions, and cursors
// closed and opened again.
TEST_F(CursorFilters, TheKeptLiveSetEqualsTheRecordsStatus) {
  CreateItems();
  session_->SetStrictChangeDetection(true);
  TDataSession otherSession(&engine_);
  otherSession.SetStrictChangeDetection(true);
  TDataDirectory* otherDirectory = otherSession.OpenDataDirectory("Datos", folder_);
  auto other = std::make_unique<TDataCursor>(*otherDirectory);
  other->SetTableName("Items");
  other->OpenCursor();
  std::vector<TDataCursor*> cursors = {&Open(), &Open(), other.get()};
  std::vector<int32_t> live;
  int32_t next = 1;
  for (; next <= 300; ++next) {
    Append(*cursors[0], {.Code = next});
    live.push_back(next);
  }
  std::mt19937 random(23);
  auto remove = [&](TDataCursor& cursor) {
    if (live.empty()) return;
    const size_t at = random() % live.size();
    std::vector<uint8_t> probe = cursor.NewRecord();
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetIndexNumber(0);
    cursor.SetFieldData(kCode, probe.data(), false, false, &live[at]);
    ASSERT_TRUE(cursor.Find({.KeyOrRecord = probe.data(), .OutRecord = record.data()})) << live[at];
    cursor.DeleteRecord(record.data(), true);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto change = [&](TDataCursor& cursor) {
    if (random() % 2 == 0) {
      Append(cursor, {.Code = next});
      live.push_back(next++);
    } else {
      remove(cursor);
    }
  };
  auto check = [&](TDataCursor& cursor, int step) {
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    TFilter* filter = cursor.AddFilter({.Text = "Code > 0", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    const std::vector<int32_t> shown = testing::VisibleRecords(cursor);
    EXPECT_EQ(shown, testing::FilterPassing(cursor, *filter)) << "step " << step;
    EXPECT_EQ(shown.size(), live.size()) << "step " << step;
    cursor.DropFilter(filter);
  };
  for (int step = 0; step < 240; ++step) {
    const int pick = static_cast<int>(random() % 10);
    if (pick < 7) {
      change(*cursors[random() % 3]);
    } else if (pick < 9) {
      // A transaction of this session, committed or rolled back.
      const std::vector<int32_t> before = live;
      const int32_t nextBefore = next;
      directory_->StartTransaction(false, {});
      for (int k = 0; k < 4; ++k) change(*cursors[random() % 2]);
      check(*cursors[0], step);
      if (random() % 2 == 0) {
        directory_->Commit({});
      } else {
        directory_->Rollback(false);
        live = before;
        next = nextBefore;
      }
    } else {
      // A cursor closed and opened again.
      TDataCursor& again = *cursors[random() % 2];
      again.CloseCursor();
      again.OpenCursor();
    }
    check(*cursors[random() % 3], step);
  }
  other.reset();
}

// A cursor that writes without moving to its records counts and shows them
// at once, in natural and index order, with a filter, a range, both, and a
// key list: appends to an empty table, appends in a committed transaction,
// writes of a transaction rolled back, a scan that modifies each record out of (or into) the filter and range, a
// scan that deletes every other record, appends into the freed slots. A
// cursor opened afresh on the same view is the truth after each step.
TEST_F(CursorFilters, OwnWritesWithoutRepositionCountAndShowAtOnce) {
  CreateItems();
  struct View {
    const char* Name;
    uint8_t Index;
    const char* Filter;  // nullptr: none
    bool Range;          // Price 2 to 12 on ByPrice
    int Filled;          // rows written before the cursor opens
  };
  const View views[] = {
      {"primary", 0, nullptr, false, 0},
      {"natural", TDataCursor::kNaturalOrder, nullptr, false, 0},
      // Shows the table's live set, shared until the cursor's first write.
      {"natural, shared", TDataCursor::kNaturalOrder, nullptr, false, 25},
      {"filter", 0, "Qty < 15", false, 0},
      {"natural and filter", TDataCursor::kNaturalOrder, "Qty < 15", false, 30},
      {"range", 4, nullptr, true, 0},
      {"range and filter", 4, "Qty < 15", true, 40},
      {"key list", 1, "Code = 7 OR Code > 1000", false, 200},
  };
  auto rowOf = [](int32_t code) {
    return Row{.Code = code, .Name = "n" + std::to_string(code % 17), .Qty = code % 30, .Price = code % 20};
  };
  auto apply = [](TDataCursor& cursor, const View& view) {
    cursor.SetIndexNumber(view.Index);
    if (view.Filter != nullptr) cursor.ActivateFilter(cursor.AddFilter({.Text = view.Filter}));
    if (view.Range) {
      std::vector<uint8_t> low = cursor.NewRecord();
      std::vector<uint8_t> high = cursor.NewRecord();
      const double from = 2;
      const double to = 12;
      cursor.SetFieldData(kPrice, low.data(), false, false, &from);
      cursor.SetFieldData(kPrice, high.data(), false, false, &to);
      cursor.SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
    }
  };
  auto shown = [](TDataCursor& cursor) {
    std::vector<int32_t> records;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(nullptr) == TDataCursor::kResultOk) records.push_back(cursor.GetPhysicalRecordNumber());
    return records;
  };
  // Every record the cursor stands on, once, until the end, read into
  // `record`.
  auto scan = [](TDataCursor& cursor, uint8_t* record, const std::function<void(int)>& write) {
    std::set<int32_t> done;
    cursor.SetToBegin();
    for (int k = 0; cursor.GetNextRecord(record) == TDataCursor::kResultOk;) {
      if (done.insert(cursor.GetPhysicalRecordNumber()).second) write(k++);
    }
  };
  for (const View& view : views) {
    SCOPED_TRACE(view.Name);
    TDataCursor& filler = Open();
    for (int32_t code = 1; code <= view.Filled; ++code) Append(filler, rowOf(code));
    TDataCursor& mine = Open();
    apply(mine, view);
    EXPECT_EQ(!mine.VisibleSet().VisibleKeys.empty(), std::string(view.Name) == "key list");
    if (std::string(view.Name) == "natural, shared") {
      EXPECT_TRUE(mine.VisibleSet().SharesBitmap());
    }
    int32_t next = 1001;
    auto check = [&](const char* step) {
      auto fresh = std::make_unique<TDataCursor>(*directory_);
      fresh->SetTableName("Items");
      fresh->OpenCursor();
      apply(*fresh, view);
      const std::vector<int32_t> truth = shown(*fresh);
      // Counts are those of the last read (a rollback is seen there).
      EXPECT_EQ(shown(mine), truth) << step;
      EXPECT_EQ(mine.GetRecordCount(), fresh->GetRecordCount()) << step;
    };
    for (int k = 0; k < 3; ++k) Append(mine, rowOf(next++));
    check("appends");
    directory_->StartTransaction(false, {});
    for (int k = 0; k < 3; ++k) Append(mine, rowOf(next++));
    directory_->Commit({});
    check("appends in a transaction");
    std::vector<uint8_t> record(mine.RecordSize());
    directory_->StartTransaction(false, {});
    for (int k = 0; k < 3; ++k) Append(mine, rowOf(next + k));
    mine.SetToBegin();
    ASSERT_EQ(mine.GetNextRecord(record.data()), TDataCursor::kResultOk);
    mine.DeleteRecord(record.data(), false);
    directory_->Rollback(false);
    check("a transaction rolled back");
    scan(mine, record.data(), [&](int) {
      ASSERT_EQ(mine.GetCurRecord(record.data(), true), TDataCursor::kResultOk);
      bool isNull = true;
      int32_t qty = 0;
      double price = 0;
      mine.GetFieldData(kQty, record.data(), isNull, &qty);
      mine.GetFieldData(kPrice, record.data(), isNull, &price);
      qty = qty < 15 ? qty + 15 : qty - 15;
      price = std::fmod(price + 5, 20);
      mine.SetFieldData(kQty, record.data(), false, false, &qty);
      mine.SetFieldData(kPrice, record.data(), false, false, &price);
      mine.ModifyRecord(record.data(), {.Reposition = false});
    });
    check("modified");
    scan(mine, record.data(), [&](int k) {
      if (k % 2 == 0) mine.DeleteRecord(record.data(), false);
    });
    check("deleted");
    for (int k = 0; k < 5; ++k) Append(mine, rowOf(next++));
    check("appends into freed slots");
    // The table is emptied for the next view.
    TDataCursor& sweeper = Open();
    while (sweeper.GetRecordCount() > 0) {
      sweeper.SetToBegin();
      ASSERT_EQ(sweeper.GetNextRecord(record.data()), TDataCursor::kResultOk);
      sweeper.DeleteRecord(record.data(), true);
    }
  }
}

// A cursor started again (SetToBegin, then its rows read) while it stands
// before its first row, that row read and accepted, shows what a new cursor
// shows after each change made since: to its own filter, range or index,
// by its own writes, by another cursor of the session (in a transaction or
// not) or by another session. The record it holds before the first row is
// that row's as it is now, also when only an unindexed field changed.
TEST_F(CursorFilters, AWalkStartedAgainShowsEveryChangeSinceItsLastRead) {
  constexpr int kNote = 3;
  {
    TDataCursor& creator = NewCursor("Walked");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kCode;
    indexes[0].Unique = true;
    indexes[1].Name = "ByQty";
    indexes[1].FieldNumbers[0] = 2;
    indexes[1].Descending = true;
    indexes[1].FieldDescending[0] = 1;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kCode, "Code", dtInteger), Field(2, "Qty", dtInteger), Field(kNote, "Note", dtString, 12)},
                        1, indexes);
  }
  const auto open = [](TDataDirectory& directory) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("Walked");
    cursor->OpenCursor();
    return cursor;
  };
  const auto append = [](TDataCursor& cursor, int32_t code) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    const int32_t qty = code % 7;
    const std::string note = "n" + std::to_string(code);
    cursor.SetFieldData(kCode, record.data(), false, false, &code);
    cursor.SetFieldData(2, record.data(), false, false, &qty);
    cursor.SetFieldData(kNote, record.data(), false, false, note.c_str());
    cursor.AppendRecord(record.data(), {.Reposition = false});
  };
  // Another note, and with `move` the quantity that sends the row to the
  // other end of ByQty.
  const auto alter = [](TDataCursor& cursor, std::vector<uint8_t>& record, bool move) {
    bool isNull = true;
    int32_t qty = 0;
    cursor.GetFieldData(2, record.data(), isNull, &qty);
    qty = 6 - qty;
    cursor.SetFieldData(kNote, record.data(), false, false, "changed");
    if (move) cursor.SetFieldData(2, record.data(), false, false, &qty);
  };
  // The record of a code, found on the primary index.
  const auto find = [](TDataCursor& cursor, int32_t code, std::vector<uint8_t>& record) {
    std::vector<uint8_t> probe = cursor.NewRecord();
    cursor.SetFieldData(kCode, probe.data(), false, false, &code);
    record.resize(cursor.RecordSize());
    return cursor.Find({.KeyOrRecord = probe.data(), .OutRecord = record.data()});
  };
  const auto rewrite = [&](TDataCursor& cursor, int32_t code, bool move) {
    std::vector<uint8_t> record;
    ASSERT_TRUE(find(cursor, code, record));
    alter(cursor, record, move);
    cursor.ModifyRecord(record.data());
  };
  const auto erase = [&](TDataCursor& cursor, int32_t code) {
    std::vector<uint8_t> record;
    ASSERT_TRUE(find(cursor, code, record));
    cursor.DeleteRecord(record.data(), true);
  };
  struct View {
    const char* Name;
    const char* Index;
    const char* Filter;  // nullptr: none
    bool Callback = false;
  };
  const View views[] = {
      {"primary", "", nullptr},
      // Found by one descent of the primary index: a key list of one entry.
      {"one key", "", "Code = 5"},
      {"one key by quantity", "ByQty", "Code = 5"},
      {"two keys", "", "Code = 1 OR Code = 5"},
      // Asked again at each read: its answers may change without a rebuild.
      {"callback", "", nullptr, true},
  };
  std::set<int32_t> hidden;
  struct Change {
    const char* Name;
    // Done to the walking cursor and to the new one alike.
    std::function<void(TDataCursor&)> View;
    // Done once, to the table, before the walk.
    std::function<void(TDataCursor& walker)> Data;
  };
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Otra", folder_);
  std::vector<std::unique_ptr<TDataCursor>> writers;
  const auto writer = [&]() -> TDataCursor& {
    writers.push_back(open(*directory_));
    return *writers.back();
  };
  const Change changes[] = {
      {"a filter of another key",
       [](TDataCursor& cursor) {
         cursor.DropFilter(nullptr);
         cursor.ActivateFilter(cursor.AddFilter({.Text = "Code = 6", .Optimize = true}));
       },
       nullptr},
      {"a range",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> low = cursor.NewRecord();
         std::vector<uint8_t> high = cursor.NewRecord();
         const int32_t codes[] = {6, 9};
         const int32_t qtys[] = {4, 1};
         cursor.SetFieldData(kCode, low.data(), false, false, &codes[0]);
         cursor.SetFieldData(2, low.data(), false, false, &qtys[0]);
         cursor.SetFieldData(kCode, high.data(), false, false, &codes[1]);
         cursor.SetFieldData(2, high.data(), false, false, &qtys[1]);
         cursor.SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
       },
       nullptr},
      {"another index", [](TDataCursor& cursor) { cursor.SetIndexName(cursor.ActiveIndex() == 0 ? "ByQty" : ""); },
       nullptr},
      {"its own writes", nullptr,
       [&](TDataCursor& walker) {
         // The first row, then one before it, the cursor left where it is.
         std::vector<uint8_t> record(walker.RecordSize());
         ASSERT_EQ(walker.GetNextRecord(record.data()), TDataCursor::kResultOk);
         alter(walker, record, true);
         walker.ModifyRecord(record.data(), {.Reposition = false});
         walker.SetToBegin();
         append(walker, 0);
       }},
      {"another cursor's write",
       nullptr,
       [&](TDataCursor&) {
         rewrite(writer(), 1, true);
         rewrite(writer(), 5, true);
       }},
      {"another cursor's write of an unindexed field",
       nullptr,
       [&](TDataCursor&) {
         rewrite(writer(), 1, false);
         rewrite(writer(), 5, false);
       }},
      {"another cursor's deletes",
       nullptr,
       [&](TDataCursor&) {
         erase(writer(), 1);
         erase(writer(), 5);
       }},
      {"a row before the first", nullptr, [&](TDataCursor&) { append(writer(), 0); }},
      {"writes in a transaction",
       nullptr,
       [&](TDataCursor&) {
         directory_->StartTransaction(false, {});
         rewrite(writer(), 1, false);
         erase(writer(), 5);
       }},
      {"another session's writes",
       nullptr,
       [&](TDataCursor&) {
         const std::unique_ptr<TDataCursor> cursor = open(*otherDirectory);
         rewrite(*cursor, 1, true);
         rewrite(*cursor, 5, false);
         // Strict detection: the walk's own read lock finds the change.
         session_->SetStrictChangeDetection(true);
       }},
      {"the callback's answer", nullptr, [&](TDataCursor&) { hidden.insert(1); }},
  };
  const auto apply = [&](TDataCursor& cursor, const View& view) {
    cursor.SetIndexName(view.Index);
    if (view.Filter != nullptr) cursor.ActivateFilter(cursor.AddFilter({.Text = view.Filter, .Optimize = true}));
    if (view.Callback) {
      cursor.ActivateFilter(cursor.AddFilter({.Callback = [&](int32_t, const uint8_t* record, int32_t) {
        int32_t code = 0;
        bool isNull = true;
        cursor.GetFieldData(kCode, record, isNull, &code);
        return code % 50 == 1 && hidden.count(code) == 0;
      }}));
    }
  };
  const auto text = [](TDataCursor& cursor, const uint8_t* record) {
    bool isNull = true;
    int32_t code = 0;
    int32_t qty = 0;
    char note[13] = {};
    cursor.GetFieldData(kCode, record, isNull, &code);
    cursor.GetFieldData(2, record, isNull, &qty);
    cursor.GetFieldData(kNote, record, isNull, note);
    return std::to_string(code) + " " + std::to_string(qty) + " " + note;
  };
  // The record held before the first row, then each row shown.
  const auto walk = [&](TDataCursor& cursor) {
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof());
    std::vector<std::string> rows{text(cursor, std::as_const(cursor).GetCurrentRecordBuffer())};
    std::vector<uint8_t> record(cursor.RecordSize());
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) rows.push_back(text(cursor, record.data()));
    EXPECT_TRUE(cursor.Eof());
    return rows;
  };
  const std::unique_ptr<TDataCursor> filler = open(*directory_);
  for (const View& view : views) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(view.Name) + ", " + change.Name);
      for (int32_t code = 1; code <= 300; ++code) append(*filler, code);
      const std::unique_ptr<TDataCursor> walker = open(*directory_);
      apply(*walker, view);
      if (view.Filter != nullptr && std::string(view.Index).empty()) {
        ASSERT_FALSE(walker->VisibleSet().VisibleKeys.empty());
      }
      ASSERT_GT(walk(*walker).size(), 1u);
      // Standing before the first row, that row read.
      walker->SetToBegin();
      if (change.View) change.View(*walker);
      if (change.Data) change.Data(*walker);
      const std::unique_ptr<TDataCursor> fresh = open(*directory_);
      apply(*fresh, view);
      if (change.View) change.View(*fresh);
      const std::vector<std::string> truth = walk(*fresh);
      EXPECT_EQ(walk(*walker), truth);
      // Started once more with nothing changed in between.
      EXPECT_EQ(walk(*walker), truth);
      EXPECT_EQ(walker->GetRecordCount(), fresh->GetRecordCount());
      if (directory_->TransactionActive()) directory_->Rollback(false);
      session_->SetStrictChangeDetection(false);
      hidden.clear();
      writers.clear();
      // The table is emptied for the next case.
      std::vector<uint8_t> record(filler->RecordSize());
      filler->Resync();
      while (filler->GetRecordCount() > 0) {
        filler->SetToBegin();
        ASSERT_EQ(filler->GetNextRecord(record.data()), TDataCursor::kResultOk);
        filler->DeleteRecord(record.data(), true);
      }
    }
  }
}

TEST_F(CursorFilters, IndexResolvedSetsFollowTheTableCollation) {
  CreateItems(0x0C0A);
  TDataCursor& cursor = Open();
  FillRandom(cursor, 1500, 3, true);
  RunDifferential(cursor, 150, 5, true);
}

// Conditions on one indexed field ANDed together are served by one walk
// over the keys they all accept, also where the estimate would have checked
// one side record by record: the same records as evaluating each record,
// none read to build the set (ascending, descending and text indexes).
TEST_F(CursorFilters, ConditionsOnOneIndexedFieldResolveTogether) {
  CreateItems();
  TDataCursor& cursor = Open();
  FillRandom(cursor, 3000, 13, false);
  cursor.Resync();
  const char* conditions[] = {
      "Code > 100 AND Code <= 200",      "Code >= 200 AND Code < 100",     "Qty > 5 AND Qty <= 20",
      "Qty >= 20 AND Qty < 5",           "Qty < 30 AND Qty > 12 AND Qty <> 20",
      "Qty IN (3, 7, 9, 30) AND Qty > 5", "Qty BETWEEN 3 AND 30 AND Qty < 10", "Qty = NULL AND Qty < 5",
      "Qty >= 40 AND Qty <= 40",         "Name > 'a' AND Name < 'c'",      "Name >= 'a' AND Name <= 'b'",
      "Price > -2.25 AND Price < 3",     "Price <= 0 AND Price >= 0",
  };
  for (const char* text : conditions) {
    TFilter* filter = cursor.AddFilter({.Text = text, .Optimize = true});
    const int64_t reads = cursor.RecordReadCount();
    cursor.ActivateFilter(filter);
    EXPECT_LE(cursor.RecordReadCount() - reads, 2) << text;
    const std::vector<int32_t> expected = Evaluated(cursor, *filter);
    EXPECT_EQ(Visible(cursor), expected) << text;
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size())) << text;
    cursor.DropFilter(filter);
  }
}

// Walks in an index's order under a filter visit exactly the records that
// pass, in that index's order and with its ordinals, forwards and
// backwards: a condition the index serves ends the walk where its keys end.
// Every index of the table, random conditions and ranges on each field, a
// plain and a collated table, key lists off so the tree is walked.
class TreeWalkFilters : public CursorFilters {
 protected:
  void SetUp() override {
    TEngineSettings settings = engine_.Settings();
    settings.TableFilterIndexThreshhold = 0;
    engine_.SetSettings(settings);
    CursorFilters::SetUp();
  }
};

TEST_F(TreeWalkFilters, WalksInIndexOrderVisitThePassingRecordsInOrder) {
  for (const uint32_t locale : {0u, 0x0C0Au}) {
    SCOPED_TRACE(locale);
    CreateItems(locale);
    TDataCursor& cursor = Open();
    FillRandom(cursor, 1500, 17, locale != 0);
    cursor.Resync();
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<uint8_t> key(kMaxKeyLength);
    const auto keyOf = [&](int32_t n) {
      cursor.ReadRecord(static_cast<uint32_t>(n), false, false, record.data(), kNoDirection);
      cursor.BuildKey(record.data(), key.data());
      return std::vector<uint8_t>(key.begin(), key.begin() + cursor.KeyDescriptor().KeyLength);
    };
    const auto walk = [&](bool forward) {
      std::vector<std::pair<int32_t, int32_t>> seen;  // record, ordinal
      if (forward) {
        cursor.SetToBegin();
      } else {
        cursor.SetToEnd();
      }
      while ((forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data())) ==
             TDataCursor::kResultOk) {
        seen.emplace_back(cursor.GetPhysicalRecordNumber(), cursor.GetRecordNumber());
      }
      if (!forward) std::reverse(seen.begin(), seen.end());
      return seen;
    };
    std::vector<std::string> conditions = {
        "Code > 100 AND Code <= 200", "Code >= 1400", "Qty > 5 AND Qty <= 20", "Qty >= 38",  "Qty < 2",
        "Qty BETWEEN 3 AND 9 AND Price > 0", "Qty IN (3, 30) AND Name > 'a'", "Name >= 'b' AND Name < 'c'",
        "Name < 'aB'", "UPPER(Name) = UPPER('ab')", "Price > 10 AND Price <= 12.25", "Price < -4",
        "Qty > 40", "Qty < 10 AND Qty > 20"};
    ConditionMaker maker(23, locale != 0);
    for (int i = 0; i < 40; ++i) conditions.push_back(maker.Make());
    // Each index in order, each record with its ordinal.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> all;
    for (uint8_t slot = 0; slot <= 4; ++slot) {
      cursor.SetIndexNumber(slot);
      all.push_back(walk(true));
      ASSERT_EQ(all.back().size(), 1500u);
    }
    // Each filter stays on while the order changes.
    for (size_t i = 0; i < conditions.size(); ++i) {
      const std::string& text = conditions[i];
      TFilter* filter = cursor.AddFilter({.Text = text, .Optimize = true, .CaseInsensitive = i % 5 == 4});
      cursor.ActivateFilter(filter);
      const std::vector<int32_t> passing = Evaluated(cursor, *filter);
      for (uint8_t slot = 0; slot <= 4; ++slot) {
        cursor.SetIndexNumber(static_cast<uint8_t>((slot + i) % 5));
        std::vector<std::pair<int32_t, int32_t>> expected;
        for (const auto& entry : all[(slot + i) % 5]) {
          if (std::binary_search(passing.begin(), passing.end(), entry.first)) expected.push_back(entry);
        }
        EXPECT_EQ(walk(true), expected) << "slot " << (slot + i) % 5 << ": " << text;
        EXPECT_EQ(walk(false), expected) << "slot " << (slot + i) % 5 << ": " << text;
        // A nearest search lands on the first passing entry at or after the
        // key (found when it is the key's own), else on the last with EOF.
        if (expected.empty()) continue;
        const TKeyDescriptor& keys = cursor.KeyDescriptor();
        for (size_t at = 0; at < 1500; at += 149) {
          const std::vector<uint8_t> probe = keyOf(all[(slot + i) % 5][at].first);
          const auto landing = std::find_if(expected.begin(), expected.end(), [&](const auto& entry) {
            return keys.CompareKeys(keyOf(entry.first).data(), probe.data(), keys.KeyLength) >= 0;
          });
          const bool found = cursor.SearchKey(probe.data(), true, false);
          const auto& wanted = landing == expected.end() ? expected.back() : *landing;
          EXPECT_EQ(found, landing != expected.end() && landing->first == all[(slot + i) % 5][at].first) << text;
          EXPECT_EQ(cursor.GetPhysicalRecordNumber(), wanted.first) << "slot " << (slot + i) % 5 << ": " << text;
          EXPECT_EQ(cursor.Eof(), landing == expected.end()) << text;
        }
      }
      cursor.DropFilter(filter);
    }
    cursor.CloseCursor();
    NewCursor("Items").DeleteTable();
  }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST_F(CursorFilters, APrefixOnAnIndexedTextReadsNoRecords) {
  CreateItems();
  TDataCursor& cursor = NewCursor("Items");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  static const char* names[] = {"ab", "abc", "b", "aB", "abz", "ca", "a", "abab"};
  for (int i = 1; i <= 100000; ++i) {
    Row row;
    row.Code = i;
    row.Name = std::string(names[i % 8]) + std::to_string(i % 97);
    row.Qty = i % 50;
    Append(cursor, row);
  }
  const int64_t before = cursor.RecordReadCount();
  TFilter* filter = cursor.AddFilter({.Text = "Name LIKE 'ab%'", .Optimize = true});
  EXPECT_EQ(filter->OptimizeLevel(), 2);
  const int64_t added = cursor.RecordReadCount();
  cursor.ActivateFilter(filter);
  EXPECT_EQ(added, before);
  // Finding the current record again reads it and no more.
  EXPECT_LE(cursor.RecordReadCount() - added, 2);
  EXPECT_EQ(cursor.GetRecordCount(), 50000);
}

// A record-by-record scan reads the file in blocks but takes what the cache
// holds from the cache: a transaction's changed and appended records (the
// appended ones are past the file's end) count with their new values, on
// plain and encrypted tables, and after the rollback with the old ones. A
// transaction that changes more records than the cache holds keeps the
// rest in its spill file, which the scan reads through the cache too.
// Comparisons of an unindexed number, date, time or timestamp field with a
// value are decided from the record's bytes during a scan: the same records
// as the evaluator gives each record, for every operator, either side,
// NULL fields and a NaN, mixed integer and float, date and timestamp, and
// chains that mix them with conditions the evaluator decides.
TEST_F(CursorFilters, ScannedComparisonsOfAFieldWithAValueMatchTheEvaluator) {
  {
    TDataCursor& creator = NewCursor("Mixed");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    creator.CreateTable(TNewTableOptions{}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Code", dtInteger), Field(2, "Qty", dtInteger), Field(3, "Small", dtSmallInt),
                         Field(4, "Price", dtFloat), Field(5, "Day", dtDate), Field(6, "Moment", dtTimeStamp),
                         Field(7, "Hour", dtTime), Field(8, "Big", dtLargeInt)},
                        0, indexes);
  }
  TDataCursor& cursor = NewCursor("Mixed");
  cursor.OpenCursor();
  std::mt19937 random(23);
  // Days around 2024-01-01 (739,252 days since year 1), timestamps a day
  // in milliseconds from them.
  constexpr int32_t kFirstDay = 739252;
  for (int32_t code = 1; code <= 2000; ++code) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &code);
    const auto maybe = [&](int field, const void* value) {
      if (random() % 7 != 0) cursor.SetFieldData(field, record.data(), false, false, value);
    };
    const int32_t qty = static_cast<int32_t>(random() % 41) - 5;
    const int16_t small = static_cast<int16_t>(static_cast<int>(random() % 21) - 10);
    const double price = code == 77 ? std::nan("") : static_cast<double>(random() % 80) / 4.0 - 5.0;
    const int32_t day = kFirstDay + static_cast<int32_t>(random() % 10);
    const double moment = (kFirstDay + static_cast<double>(random() % 40) / 4.0) * 86400000.0;
    const int32_t hour = static_cast<int32_t>(random() % 24) * 3600000;
    const int64_t big = (int64_t{1} << 40) + static_cast<int64_t>(random() % 5);
    maybe(2, &qty);
    maybe(3, &small);
    maybe(4, &price);
    maybe(5, &day);
    maybe(6, &moment);
    maybe(7, &hour);
    maybe(8, &big);
    cursor.AppendRecord(record.data(), {});
  }
  cursor.Resync();
  const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
  const auto atom = [&]() -> std::string {
    const std::string op = ops[random() % 6];
    const std::string day = "'2024-01-0" + std::to_string(1 + random() % 9) + "'";
    switch (random() % 14) {
      case 0: return "Qty " + op + " " + std::to_string(static_cast<int>(random() % 41) - 5);
      case 1: return std::to_string(static_cast<int>(random() % 41) - 5) + " " + op + " Qty";
      case 2: return "Qty " + op + " " + std::to_string(static_cast<int>(random() % 30) - 5) + ".5";
      case 3: return "Small " + op + " " + std::to_string(static_cast<int>(random() % 21) - 10);
      case 4: return "Price " + op + " " + std::to_string(static_cast<int>(random() % 20) - 5) + ".25";
      case 5: return "Price " + op + " " + std::to_string(static_cast<int>(random() % 20) - 5);
      case 6: return "Day " + op + " " + day;
      case 7: return day + " " + op + " Day";
      case 8: return "Moment " + op + " '2024-01-0" + std::to_string(1 + random() % 9) + " 12:00'";
      case 9: return "Day " + op + " CAST('2024-01-03 06:00' AS TIMESTAMP)";
      case 10: return "Hour " + op + " '1" + std::to_string(random() % 10) + ":00'";
      case 11: return "Big " + op + " " + std::to_string((int64_t{1} << 40) + static_cast<int64_t>(random() % 5));
      case 12: return "Qty " + op + " NULL";
      default: return "(Qty + 0 " + op + " 10 OR Price > 3)";
    }
  };
  for (int i = 0; i < 400; ++i) {
    std::string text = atom();
    for (int more = static_cast<int>(random() % 4); more > 0; --more) text += " AND " + atom();
    TFilter* filter = cursor.AddFilter({.Text = text});
    cursor.ActivateFilter(filter);
    const std::vector<int32_t> expected = Evaluated(cursor, *filter);
    ASSERT_EQ(Visible(cursor), expected) << text;
    cursor.DropFilter(filter);
  }
}

TEST_F(CursorFilters, ScansSeeTheCachedChangesOfATransaction) {
  for (const auto& [password, many] : {std::pair<std::string, bool>{"", false}, {"clave", false}, {"", true},
                                       {"clave", true}}) {
    SCOPED_TRACE((password.empty() ? "plain" : "encrypted") + std::string(many ? ", many changes" : ""));
    if (!password.empty()) session_->AddPassword(password);
    CreateItems(0, password);
    {
      TDataCursor& filler = Open();
      FillRandom(filler, 3000, 11, false);
      filler.CloseCursor();
    }
    TDataCursor& cursor = Open();
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    // Qty + 0 is served by no index: every record is read.
    TFilter* filter = cursor.AddFilter({.Text = "Qty + 0 = 100"});
    ASSERT_EQ(filter->OptimizeLevel(), 0);
    cursor.ActivateFilter(filter);
    EXPECT_EQ(cursor.GetRecordCount(), 0);

    directory_->StartTransaction(true, {});
    TDataCursor& editor = Open();
    std::vector<uint8_t> record = editor.NewRecord();
    const int32_t hundred = 100;
    std::vector<int32_t> changed = {7, 8, 9, 500, 1500, 2999};
    if (many) {
      changed.clear();
      for (int32_t n = 2; n <= 3000; n += 2) changed.push_back(n);
    }
    for (int32_t code : changed) {
      ASSERT_TRUE(editor.SetToRecNo(code));
      editor.GetCurRecord(record.data(), false);
      editor.GetCurRecord(record.data(), true);
      editor.SetFieldData(kQty, record.data(), false, false, &hundred);
      editor.ModifyRecord(record.data());
    }
    for (int32_t code = 5001; code <= 5040; ++code) Append(editor, {.Code = code, .Qty = 100});
    editor.CloseCursor();
    cursor.DeactivateFilter(filter);
    cursor.ActivateFilter(filter);
    EXPECT_EQ(Visible(cursor), Evaluated(cursor, *filter));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(changed.size()) + 40);
    if (many) {
      EXPECT_GT(cursor.Table()->DataFile().SpilledGroupCount(), 0);
    }
    directory_->Rollback(true);
    cursor.DeactivateFilter(filter);
    cursor.ActivateFilter(filter);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    cursor.DropFilter(nullptr);
    TFilter* all = cursor.AddFilter({.Text = "Qty + 0 >= 0 OR Qty IS NULL"});
    cursor.ActivateFilter(all);
    EXPECT_EQ(Visible(cursor), Evaluated(cursor, *all));
    EXPECT_EQ(cursor.GetRecordCount(), 3000);
    cursor.CloseCursor();
    NewCursor("Items").DeleteTable();
  }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

class FilterRules : public CursorFilters {
 protected:
  TDataCursor& Filled(int rows = 200) {
    CreateItems();
    TDataCursor& cursor = Open();
    for (int i = 1; i <= rows; ++i) {
      Row row;
      row.Code = i;
      row.Name = std::string(i % 2 ? "ab" : "cd") + std::to_string(i);
      if (i % 10 != 0) row.Qty = i % 20;
      row.Price = i * 1.5;
      Append(cursor, row, true);
    }
    return cursor;
  }
};

TEST_F(FilterRules, ListLimitsHandlesAndTexts) {
  TDataCursor& cursor = Filled(20);
  std::vector<TFilter*> filters;
  for (int i = 0; i < 64; ++i) filters.push_back(cursor.AddFilter({.Text = "Qty > " + std::to_string(i)}));
  EXPECT_EQ(ErrorOf([&] { cursor.AddFilter({.Text = "Qty > 1"}); }), KORVEX_INTERNALLIMIT);
  EXPECT_EQ(cursor.Filters().Count(), 64u);
  // Adding alone changes nothing; dropping one twice is refused.
  EXPECT_EQ(cursor.GetRecordCount(), 20);
  cursor.DropFilter(filters[3]);
  EXPECT_EQ(ErrorOf([&] { cursor.DropFilter(filters[3]); }), KORVEX_NOSUCHFILTER);
  cursor.DropFilter(nullptr);
  EXPECT_EQ(cursor.Filters().Count(), 0u);
  for (const char* bad : {"Name", "Qty >", "Nope = 1", ""}) {
    EXPECT_EQ(ErrorOf([&] { cursor.AddFilter({.Text = bad}); }), KORVEX_INVALIDFILTER) << bad;
  }
  try {
    cursor.AddFilter({.Text = "Name"});
  } catch (const EKORVEXEngineError& error) {
    EXPECT_NE(std::string(error.what()).find("filter expression must be a boolean expression"), std::string::npos);
  }
}

TEST_F(FilterRules, UnchainedFiltersStandBeforeChainedOnes) {
  TDataCursor& cursor = Filled(20);
  TFilter* chained = cursor.AddFilter({.Text = "Qty > 1", .Chained = true});
  TFilter* plain = cursor.AddFilter({.Text = "Qty > 2"});
  ASSERT_EQ(cursor.Filters().List().size(), 2u);
  EXPECT_EQ(cursor.Filters().List()[0].get(), plain);
  EXPECT_EQ(cursor.Filters().List()[1].get(), chained);
  EXPECT_EQ(cursor.Navigator().Filters()[0], plain);
}

TEST_F(FilterRules, AChainedCallbackSeesOnlyWhatTheFiltersAheadPass) {
  TDataCursor& cursor = Filled(200);
  TFilter* cheap = cursor.AddFilter({.Text = "Name = 'ab*'"});
  cursor.ActivateFilter(cheap);
  std::vector<int32_t> seen;
  TFilter* callback = cursor.AddFilter({.Callback =
                                            [&](int32_t, const uint8_t*, int32_t n) {
                                              seen.push_back(n);
                                              return n % 3 == 0;
                                            },
                                        .Chained = true});
  cursor.ActivateFilter(callback);
  // The build sees the 100 records of the filter ahead; finding the current
  // record again evaluates that one once more.
  ASSERT_GE(seen.size(), 100u);
  EXPECT_EQ(std::set<int32_t>(seen.begin(), seen.end()).size(), 100u);
  for (int32_t n : seen) EXPECT_EQ(n % 2, 1);
  EXPECT_EQ(cursor.GetRecordCount(), 33);
  EXPECT_EQ(callback->OptimizeLevel(), 0);
  EXPECT_TRUE(cursor.HasActiveCallbackFilter());
}

TEST_F(FilterRules, InactiveFiltersLeaveTheLiveRecordsVisible) {
  TDataCursor& cursor = Filled(30);
  cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
  cursor.AddFilter({.Text = "Qty > 5"});
  cursor.SetToBegin();
  cursor.GetNextRecord(nullptr);
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.GetCurRecord(record.data(), false);
  cursor.DeleteRecord(record.data(), true);
  cursor.DeactivateFilter(nullptr);
  EXPECT_EQ(cursor.VisibleCount(), 29);
  EXPECT_EQ(cursor.GetRecordCount(), 29);
}

TEST_F(FilterRules, EditsKeepTheVisibleSetExact) {
  TDataCursor& cursor = Filled(50);
  TFilter* filter = cursor.AddFilter({.Text = "Qty >= 15"});
  cursor.ActivateFilter(filter);
  const int32_t before = cursor.GetRecordCount();
  Row row;
  row.Code = 1000;
  row.Qty = 19;
  Append(cursor, row, true);
  EXPECT_EQ(cursor.GetRecordCount(), before + 1);
  // Activating again rebuilds the same set.
  const std::vector<int32_t> kept = Visible(cursor);
  cursor.DeactivateFilter(filter);
  cursor.ActivateFilter(filter);
  EXPECT_EQ(Visible(cursor), kept);
}

TEST_F(FilterRules, LevelsAndEstimates) {
  TDataCursor& cursor = Filled(200);
  struct Case {
    const char* text;
    int level;
  } cases[] = {
      {"Qty > 5", 2},          {"NOT (Qty > 5)", 1},          {"1 = 1", 2},
      {"Qty + 0 = 5 OR Qty = 3", 0}, {"Qty = 3 OR Qty = 4", 2}, {"Name <> 'ab*'", 1},
      {"Qty BETWEEN 3 AND 6", 2}, {"Qty + 0 = 5", 0},
      // Constant first: turned round as the whole condition, kept inside AND.
      {"5 < Qty", 2},          {"Qty > 0 AND 5 < Qty", 1},
  };
  for (const Case& c : cases) {
    TFilter* filter = cursor.AddFilter({.Text = c.text, .Optimize = true});
    EXPECT_EQ(filter->OptimizeLevel(), c.level) << c.text;
    cursor.DropFilter(filter);
  }
  // Qty <> 5: the keys below 5 and above it.
  TFilter* notEqual = cursor.AddFilter({.Text = "Qty <> 5", .Optimize = true});
  int32_t other = 0;
  for (int i = 1; i <= 200; ++i) other += (i % 10 == 0 || i % 20 != 5) ? 1 : 0;
  EXPECT_EQ(notEqual->Expression()->EstimatedCount, other);
  cursor.DropFilter(notEqual);
  // A AND B with only B index-served: B goes first and A is scanned over
  // B's records alone.
  TFilter* both = cursor.AddFilter({.Text = "Qty + 0 = 5 AND Qty = 5", .Optimize = true});
  EXPECT_TRUE(both->Reordered());
  EXPECT_EQ(both->Expression()->Left->OptimizeLevel, 2);
  const int64_t reads = cursor.RecordReadCount();
  cursor.ActivateFilter(both);
  EXPECT_LE(cursor.RecordReadCount() - reads, 10 + 2);
  EXPECT_EQ(cursor.GetRecordCount(), 10);
  // NOT never keeps a deleted slot.
  cursor.DropFilter(both);
  TFilter* negated = cursor.AddFilter({.Text = "NOT (Qty > 5)"});
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.GetNextRecord(record.data());
  cursor.DeleteRecord(record.data(), true);
  cursor.ActivateFilter(negated);
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(Evaluated(cursor, *negated).size()));
}

}  // namespace
}  // namespace korvex
