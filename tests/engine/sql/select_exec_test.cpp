// SELECT execution over one table: WHERE through the filters, ORDER BY by
// an index and by a temporary index, NOCASE, GROUP BY with HAVING, DISTINCT,
// every aggregate and TOP, each result compared with a reference computed
// here under the dialect's rules (NULLs group and compare equal, '' is
// NULL, MIN, MAX, SUM and AVG pass NULLs over, COUNT(x) counts values).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>

#include "engine/cursor/cursor_filters.h"
#include "engine/maintenance/table_repair.h"
#include "engine/session/data_table.h"
#include "engine/storage/lock_file.h"
#include "engine/values/engine_errors.h"
#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::Field;
using testing::SqlTest;

constexpr int kRows = 10000;

struct TSale {
  int32_t Id = 0;
  std::string Name;
  int32_t Qty = 0;
  std::optional<int16_t> Cat;
  double Price = 0;
  int64_t Amount = 0;  // x 10,000, two decimals
  int32_t Day = 0;
  std::optional<std::string> Note;
};

using TRows = std::vector<std::string>;

std::string Opt(const std::optional<int16_t>& v) { return v ? std::to_string(*v) : "NULL"; }
std::string Opt(const std::optional<std::string>& v) { return v ? *v : "NULL"; }
std::string Money(int64_t currency) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(currency) / 10000.0);
  return text;
}
std::string Real(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class SelectExecution : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    const std::vector<TFieldDefinition> fields = {
        Field(1, "Id", dtInteger),      Field(2, "Name", dtString, 12), Field(3, "Qty", dtInteger),
        Field(4, "Cat", dtSmallInt),    Field(5, "Price", dtFloat),     Field(6, "Amount", dtDecimal),
        Field(7, "Day", dtDate),        Field(8, "Note", dtString, 8)};
    std::vector<TFieldDefinition> defined = fields;
    defined[5].Scale = 2;
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Sales");
    cursor.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = 2;
    indexes[2].Name = "ByQty";
    indexes[2].FieldNumbers[0] = 3;
    cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, defined, 2, indexes);
    cursor.OpenCursor();
    static const char* const kNames[] = {"ana", "Bea", "carlos", "Dora", "eva", "Fede", "gil", "Hugo", "ines", "Juan",
                                         "ANA", "bea", "Carlos", "dora", "Eva", "fede", "Gil", "hugo", "Ines", "juan"};
    uint32_t seed = 12345;
    const auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) & 0xFFFFFF;
    };
    std::vector<uint8_t> record = cursor.NewRecord();
    for (int i = 1; i <= kRows; ++i) {
      TSale sale;
      sale.Id = i;
      sale.Name = std::string(kNames[next() % 20]) + std::to_string(next() % 50);
      sale.Qty = static_cast<int32_t>(next() % 1000);
      if (next() % 10 != 0) sale.Cat = static_cast<int16_t>(next() % 20);
      sale.Price = static_cast<double>(next() % 100000) / 8.0;
      sale.Amount = static_cast<int64_t>(next() % 200000) * 100 - 5000000;
      sale.Day = 738000 + static_cast<int32_t>(next() % 365);
      if (next() % 3 == 0) sale.Note = std::string("n") + std::to_string(next() % 7);
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &sale.Id);
      cursor.SetFieldData(2, record.data(), false, false, sale.Name.c_str());
      cursor.SetFieldData(3, record.data(), false, false, &sale.Qty);
      if (sale.Cat) cursor.SetFieldData(4, record.data(), false, false, &*sale.Cat);
      cursor.SetFieldData(5, record.data(), false, false, &sale.Price);
      uint8_t decimal[kDecimalSize];
      CurrencyToBcdValue(sale.Amount, 12, 2, decimal);
      cursor.SetFieldData(6, record.data(), false, false, decimal);
      cursor.SetFieldData(7, record.data(), false, false, &sale.Day);
      if (sale.Note) cursor.SetFieldData(8, record.data(), false, false, sale.Note->c_str());
      cursor.AppendRecord(record.data());
      sales_.push_back(sale);
    }
    cursor.CloseCursor();
  }

  // The visible rows of the statement's result, one text per row.
  TRows Select(const std::string& sql, bool live = false, std::string* plan = nullptr) {
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = live;
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr, plan != nullptr, plan);
    EXPECT_EQ(cursor, statement.GetResultCursor());
    EXPECT_EQ(statement.LiveResult, live && statement.Query()->LiveResult);
    TRows rows = RowsOf(*cursor);
    EXPECT_EQ(statement.RowsAffected, static_cast<int32_t>(rows.size())) << sql;
    return rows;
  }

  static TRows RowsOf(TDataCursor& cursor) {
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string text;
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        const TCursorField& field = cursor.CursorField(n);
        if (field.Hidden) continue;
        if (!text.empty()) text += "|";
        text += ValueText(cursor, field.Definition, n, record.data());
      }
      rows.push_back(text);
    }
    return rows;
  }

  static std::string ValueText(TDataCursor& cursor, const TFieldDefinition& field, int n, const uint8_t* record) {
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 8) + 1, 0);
    bool isNull = false;
    cursor.GetFieldData(n, record, isNull, value.data());
    if (isNull) return "NULL";
    int64_t whole = 0;
    switch (field.DataType) {
      case dtString:
        return reinterpret_cast<const char*>(value.data());
      case dtSmallInt:
        return std::to_string(*reinterpret_cast<const int16_t*>(value.data()));
      case dtInteger:
      case dtDate:
        return std::to_string(*reinterpret_cast<const int32_t*>(value.data()));
      case dtLargeInt:
        std::memcpy(&whole, value.data(), 8);
        return std::to_string(whole);
      case dtFloat:
        return Real(*reinterpret_cast<const double*>(value.data()));
      case dtDecimal: {
        Currency currency = 0;
        BcdValueToCurrency(value.data(), currency);
        return Money(currency);
      }
      case dtBoolean:
        return *reinterpret_cast<const int16_t*>(value.data()) ? "TRUE" : "FALSE";
      default:
        return "?";
    }
  }

  // The sales in Id order that pass the test.
  std::vector<TSale> Where(const std::function<bool(const TSale&)>& test) const {
    std::vector<TSale> rows;
    for (const TSale& sale : sales_)
      if (test(sale)) rows.push_back(sale);
    return rows;
  }

  std::vector<TSale> sales_;
};

TEST_F(SelectExecution, WhereThroughAnIndexWithoutOneAndBothTogether) {
  const auto idName = [](const TSale& s) { return std::to_string(s.Id) + "|" + s.Name; };
  const auto expect = [&](const std::function<bool(const TSale&)>& test) {
    TRows rows;
    for (const TSale& sale : Where(test)) rows.push_back(idName(sale));
    return rows;
  };
  const TRows indexed = expect([](const TSale& s) { return s.Qty >= 100 && s.Qty <= 140; });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Qty BETWEEN 100 AND 140"), indexed);
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Qty BETWEEN 100 AND 140", true), indexed);
  const TRows unindexed = expect([](const TSale& s) { return s.Cat && *s.Cat == 3; });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Cat = 3"), unindexed);
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Cat = 3", true), unindexed);
  const TRows mixed = expect([](const TSale& s) { return s.Qty < 60 && !s.Note && s.Price > 5000; });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Qty < 60 AND Note IS NULL AND Price > 5000"), mixed);
  // NULL = NULL holds in this dialect; '' is NULL.
  const TRows nulls = expect([](const TSale& s) { return !s.Note && s.Qty < 20; });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Note = '' AND Qty < 20"), nulls);
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales WHERE Note = NULL AND Qty < 20"), nulls);
  const TRows all = expect([](const TSale&) { return true; });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales"), all);
  EXPECT_TRUE(Select("SELECT Id FROM Sales WHERE Qty > 5000").empty());
  // Calculated columns over each row.
  TRows calculated;
  for (const TSale& s : Where([](const TSale& s) { return s.Id <= 50; }))
    calculated.push_back(std::to_string(s.Id) + "|" + std::to_string(s.Qty * 2 + 1) + "|" + Upper(s.Name));
  EXPECT_EQ(Select("SELECT Id, Qty * 2 + 1, UPPER(Name) FROM Sales WHERE Id <= 50"), calculated);
}

TEST_F(SelectExecution, OrderByAnIndexATemporaryIndexAndWithoutCase) {
  std::vector<TSale> sorted = sales_;
  const auto rows = [](const std::vector<TSale>& list, const std::function<std::string(const TSale&)>& text) {
    TRows out;
    for (const TSale& s : list) out.push_back(text(s));
    return out;
  };
  const auto idQty = [](const TSale& s) { return std::to_string(s.Id) + "|" + std::to_string(s.Qty); };
  std::stable_sort(sorted.begin(), sorted.end(), [](const TSale& a, const TSale& b) { return a.Qty < b.Qty; });
  const TRows byQty = rows(sorted, idQty);
  // Live through the Qty index, and canned through a temporary one.
  EXPECT_EQ(Select("SELECT Id, Qty FROM Sales ORDER BY Qty", true), byQty);
  EXPECT_EQ(Select("SELECT Id, Qty FROM Sales ORDER BY Qty"), byQty);
  sorted = sales_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const TSale& a, const TSale& b) { return a.Qty > b.Qty; });
  EXPECT_EQ(Select("SELECT Id, Qty FROM Sales ORDER BY Qty DESC"), rows(sorted, idQty));
  // An unindexed column, NULLs first, several keys.
  sorted = sales_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const TSale& a, const TSale& b) {
    const int ca = a.Cat ? *a.Cat : -1;
    const int cb = b.Cat ? *b.Cat : -1;
    return ca != cb ? ca < cb : a.Price > b.Price;
  });
  EXPECT_EQ(Select("SELECT Id, Cat, Price FROM Sales ORDER BY Cat, Price DESC"),
            rows(sorted, [](const TSale& s) { return std::to_string(s.Id) + "|" + Opt(s.Cat) + "|" + Real(s.Price); }));
  // Case-sensitive and case-insensitive name orders.
  const auto idName = [](const TSale& s) { return std::to_string(s.Id) + "|" + s.Name; };
  sorted = sales_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const TSale& a, const TSale& b) { return a.Name < b.Name; });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales ORDER BY Name", true), rows(sorted, idName));
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales ORDER BY Name"), rows(sorted, idName));
  sorted = sales_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TSale& a, const TSale& b) { return Upper(a.Name) < Upper(b.Name); });
  EXPECT_EQ(Select("SELECT Id, Name FROM Sales ORDER BY Name NOCASE"), rows(sorted, idName));
}

TEST_F(SelectExecution, GroupByWithHavingAndEveryAggregate) {
  struct TGroup {
    int64_t Count = 0, Notes = 0, SumQty = 0, Amount = 0;
    int32_t MinQty = INT32_MAX;
    std::string MinName;
    double MaxPrice = -1;
  };
  std::map<int, TGroup> groups;  // NULL as -1, first
  for (const TSale& s : sales_) {
    TGroup& g = groups[s.Cat ? *s.Cat : -1];
    ++g.Count;
    if (s.Note) ++g.Notes;
    g.SumQty += s.Qty;
    g.Amount += s.Amount;
    g.MinQty = std::min(g.MinQty, s.Qty);
    if (g.MinName.empty() || s.Name < g.MinName) g.MinName = s.Name;
    g.MaxPrice = std::max(g.MaxPrice, s.Price);
  }
  // A threshold that keeps about half of the groups.
  std::vector<int64_t> counts;
  for (const auto& entry : groups) counts.push_back(entry.second.Count);
  std::sort(counts.begin(), counts.end());
  const int64_t threshold = counts[counts.size() / 2];
  TRows expected;
  for (const auto& [cat, g] : groups) {
    if (g.Count <= threshold) continue;
    expected.push_back((cat < 0 ? std::string("NULL") : std::to_string(cat)) + "|" + std::to_string(g.Count) + "|" +
                       std::to_string(g.Notes) + "|" + std::to_string(g.SumQty) + "|" + std::to_string(g.MinQty) +
                       "|" + g.MinName + "|" + Real(g.MaxPrice) + "|" + std::to_string(g.SumQty / g.Count) + "|" +
                       Money(g.Amount) + "|" + std::to_string(g.SumQty + g.Count));
  }
  ASSERT_GT(expected.size(), 3u);
  ASSERT_LT(expected.size(), groups.size());
  EXPECT_EQ(Select("SELECT Cat, COUNT(*), COUNT(Note), SUM(Qty), MIN(Qty), MIN(Name), MAX(Price), AVG(Qty), "
                   "SUM(Amount), SUM(Qty) + COUNT(*) FROM Sales GROUP BY Cat HAVING COUNT(*) > " +
                   std::to_string(threshold)),
            expected);
  // TOP keeps the first groups, not none.
  EXPECT_EQ(Select("SELECT Cat, COUNT(*), COUNT(Note), SUM(Qty), MIN(Qty), MIN(Name), MAX(Price), AVG(Qty), "
                   "SUM(Amount), SUM(Qty) + COUNT(*) FROM Sales GROUP BY Cat HAVING COUNT(*) > " +
                   std::to_string(threshold) + " TOP 2"),
            TRows(expected.begin(), expected.begin() + 2));
  // DISTINCT keeps the first of equal rows, NULLs equal.
  TRows distinct;
  std::set<std::string> seen;
  for (const TSale& s : sales_) {
    const std::string row = Opt(s.Cat) + "|" + Opt(s.Note);
    if (seen.insert(row).second) distinct.push_back(row);
  }
  EXPECT_EQ(Select("SELECT DISTINCT Cat, Note FROM Sales"), distinct);

  // Text groups under a locale are the names that compare equal by it,
  // each shown as the first of its group.
  constexpr uint32_t kLocale = 1033;
  const auto before = [](const std::string& a, const std::string& b) {
    return LocaleCompare(kLocale, a, b, 0, false) < 0;
  };
  std::map<std::string, std::pair<int64_t, int64_t>, decltype(before)> byName(before);
  for (const TSale& s : sales_) {
    auto& [count, qty] = byName.try_emplace(s.Name).first->second;
    ++count;
    qty += s.Qty;
  }
  TRows named;
  for (const auto& [name, totals] : byName)
    named.push_back(name + "|" + std::to_string(totals.first) + "|" + std::to_string(totals.second));
  TRows got = Select("SELECT Name, COUNT(*), SUM(Qty) FROM Sales GROUP BY Name LOCALE CODE " + std::to_string(kLocale));
  std::sort(named.begin(), named.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, named);
}

TEST_F(SelectExecution, OneGroupedRowOfEveryAggregate) {
  int64_t count = 0, notes = 0, sumQty = 0, amount = 0, runQty = 0;
  int32_t minQty = INT32_MAX, maxQty = INT32_MIN, maxDay = 0;
  double sumPrice = 0, sumSquares = 0;
  std::string minName;
  for (const TSale& s : sales_) {
    if (s.Qty >= 500) continue;
    ++count;
    notes += s.Note ? 1 : 0;
    sumQty += s.Qty;
    runQty += s.Qty;
    amount += s.Amount;
    minQty = std::min(minQty, s.Qty);
    maxQty = std::max(maxQty, s.Qty);
    maxDay = std::max(maxDay, s.Day);
    sumPrice += s.Price;
    sumSquares += s.Price * s.Price;
    if (minName.empty() || s.Name < minName) minName = s.Name;
  }
  const double stddev = std::sqrt((sumSquares - sumPrice * sumPrice / count) / (count - 1));
  const TRows rows = Select(
      "SELECT COUNT(*), COUNT(Note), SUM(Qty), MIN(Qty), MAX(Qty), AVG(Qty), STDDEV(Price), SUM(Amount), "
      "MIN(Name), MAX(Day), RUNSUM(Qty), AVG(Price) FROM Sales WHERE Qty < 500");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::to_string(count) + "|" + std::to_string(notes) + "|" + std::to_string(sumQty) + "|" +
                         std::to_string(minQty) + "|" + std::to_string(maxQty) + "|" + std::to_string(sumQty / count) +
                         "|" + Real(stddev) + "|" + Money(amount) + "|" + minName + "|" + std::to_string(maxDay) + "|" +
                         std::to_string(runQty) + "|" + Real(sumPrice / count));
  // The shortcuts: the record count, and one end of an index.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Sales"), TRows{std::to_string(kRows)});
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Sales WHERE Qty < 500"), TRows{std::to_string(count)});
  EXPECT_EQ(Select("SELECT MIN(Qty) FROM Sales"),
            TRows{std::to_string(std::min_element(sales_.begin(), sales_.end(), [](auto& a, auto& b) {
                                   return a.Qty < b.Qty;
                                 })->Qty)});
  EXPECT_EQ(Select("SELECT MAX(Name) FROM Sales"),
            TRows{std::max_element(sales_.begin(), sales_.end(), [](auto& a, auto& b) { return a.Name < b.Name; })
                      ->Name});
}

TEST_F(SelectExecution, TopWithAndWithoutAnIndexServedOrder) {
  std::vector<TSale> sorted = sales_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const TSale& a, const TSale& b) { return a.Price > b.Price; });
  TRows expected;
  for (int i = 0; i < 5; ++i) expected.push_back(std::to_string(sorted[i].Id) + "|" + Real(sorted[i].Price));
  EXPECT_EQ(Select("SELECT Id, Price FROM Sales ORDER BY Price DESC TOP 5"), expected);
  sorted = sales_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const TSale& a, const TSale& b) { return a.Qty < b.Qty; });
  expected.clear();
  for (int i = 0; i < 7; ++i) expected.push_back(std::to_string(sorted[i].Id) + "|" + std::to_string(sorted[i].Qty));
  std::string plan;
  EXPECT_EQ(Select("SELECT Id, Qty FROM Sales ORDER BY Qty TOP 7", false, &plan), expected);
  EXPECT_NE(plan.find("Result set will be ordered by the secondary index ByQty for the table Sales"),
            std::string::npos);
  expected.clear();
  for (int i = 0; i < 4; ++i) expected.push_back(std::to_string(sales_[i].Id));
  EXPECT_EQ(Select("SELECT Id FROM Sales TOP 4"), expected);
  EXPECT_TRUE(Select("SELECT Id FROM Sales ORDER BY Id TOP 0").empty());
}

// TOP over an order no index gives keeps the first rows of the whole
// order: ties, NULLs, descending and case-insensitive keys, TOP 1 and a TOP
// beyond the row count (the order's columns alone are compared, so rows
// that tie read the same whichever of them is kept, unless Id ends the
// order). Rows with more columns than the order's, a calculated one among
// them, are decided by their order's columns before the rest is built; a
// first column of whole numbers, dates or floats by its values, except on a
// tie or a NULL (rows read last: NULLs and values below all others).
TEST_F(SelectExecution, TopOverAnUnindexedOrderKeepsTheFirstRowsOfTheWholeOrder) {
  for (const char* insert : {"INSERT INTO Sales (Id, Name) VALUES (20001, 'x')",
                             "INSERT INTO Sales (Id, Qty, Price, Day) VALUES (20002, -5, -1.5, '1917-03-04')",
                             "INSERT INTO Sales (Id, Name) VALUES (20003, 'y')"}) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(insert);
    TDataCursor* none = nullptr;
    statement.Execute(none);
  }
  struct TCase {
    const char* Columns;
    const char* Order;
    int Top;
  };
  const TCase cases[] = {
      {"Id, Qty", "Qty, Id", 2},
      {"Id, Qty", "Qty, Id DESC", 4},
      {"Id, Qty", "Qty DESC, Id DESC", 45},
      {"Id, Price", "Price, Id DESC", 30},
      {"Id, Price", "Price DESC, Id", 3},
      {"Day, Qty", "Day DESC, Qty", 70},
      {"Day, Id", "Day, Id DESC", 2},
      {"Cat", "Cat", 40},
      {"Cat, Price", "Cat DESC, Price", 25},
      {"Price", "Price DESC", 1},
      {"Note, Day", "Note DESC, Day", 60},
      {"Name", "Name NOCASE", 30},
      {"Cat", "Cat", kRows + 5},
      {"Name, Id, Cat, Price, Note", "Cat DESC, Price, Id", 35},
      {"Day, Qty * 2, Note, Id", "Note, Day DESC, Id", 50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Order);
    const std::string select = std::string("SELECT ") + c.Columns + " FROM Sales ORDER BY " + c.Order;
    TRows whole = Select(select);
    whole.resize(std::min<size_t>(whole.size(), static_cast<size_t>(c.Top)));
    EXPECT_EQ(Select(select + " TOP " + std::to_string(c.Top)), whole);
  }
}

// UPPER(Name) or LOWER(Name) against a text, compared case by case, is
// answered through an index without case and then decided row by row: the
// rows are those of the comparison itself (a lower-case text finds no
// UPPER value), live and canned, alone, in an AND chain, under NOT and OR.
TEST_F(SelectExecution, CaseConversionsOfAColumnUseAnIndexWithoutCase) {
  TQueryStatement& index = NewStatement();
  index.Prepare("CREATE NOCASE INDEX ByNameNoCase ON Sales (Name)");
  TDataCursor* none = nullptr;
  index.Execute(none);
  const auto upper = [](const TSale& s) { return Upper(s.Name); };
  const auto lower = [](const TSale& s) {
    std::string text = s.Name;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const auto starts = [](const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; };
  struct Case {
    const char* Where;
    std::function<bool(const TSale&)> Test;
  };
  const Case cases[] = {
      {"UPPER(Name) = 'ANA12'", [&](const TSale& s) { return upper(s) == "ANA12"; }},
      {"UPPER(Name) LIKE 'BEA%'", [&](const TSale& s) { return starts(upper(s), "BEA"); }},
      {"UPPER(Name) LIKE 'bea%'", [](const TSale&) { return false; }},
      {"LOWER(Name) LIKE 'carlos1%'", [&](const TSale& s) { return starts(lower(s), "carlos1"); }},
      {"UPPER(Name) LIKE 'D%' AND Qty < 300", [&](const TSale& s) { return starts(upper(s), "D") && s.Qty < 300; }},
      {"NOT (UPPER(Name) LIKE 'E%') AND Qty < 20", [&](const TSale& s) { return !starts(upper(s), "E") && s.Qty < 20; }},
      {"UPPER(Name) = 'FEDE7' OR Qty = 3", [&](const TSale& s) { return upper(s) == "FEDE7" || s.Qty == 3; }},
      // Orderings against an upper-case text are ranges of the index without
      // case; a NULL name orders as the empty text.
      {"UPPER(Name) >= 'GIL3'", [&](const TSale& s) { return upper(s) >= "GIL3"; }},
      {"UPPER(Name) < 'BEA2'", [&](const TSale& s) { return upper(s) < "BEA2"; }},
      {"UPPER(Name) > 'JUAN4' OR Qty = 7", [&](const TSale& s) { return upper(s) > "JUAN4" || s.Qty == 7; }},
      {"UPPER(Name) <= 'DORA1' AND Qty < 300", [&](const TSale& s) { return upper(s) <= "DORA1" && s.Qty < 300; }},
      {"UPPER(Name) <> 'HUGO9'", [&](const TSale& s) { return upper(s) != "HUGO9"; }},
      {"NOT (UPPER(Name) > 'INES')", [&](const TSale& s) { return !(upper(s) > "INES"); }},
      {"UPPER(Name) >= 'ines'", [&](const TSale& s) { return upper(s) >= "ines"; }},
      {"UPPER(Name) < 'Carlos'", [&](const TSale& s) { return upper(s) < "Carlos"; }},
      {"UPPER(Name) LIKE 'EVA1%' AND UPPER(Name) > 'EVA15'",
       [&](const TSale& s) { return starts(upper(s), "EVA1") && upper(s) > "EVA15"; }},
  };
  TQueryStatement& insert = NewStatement();
  insert.Prepare("INSERT INTO Sales (Id, Qty) VALUES (20001, 5)");
  insert.Execute(none);
  TSale unnamed;
  unnamed.Id = 20001;
  unnamed.Qty = 5;
  sales_.push_back(unnamed);
  for (const Case& c : cases) {
    TRows expected;
    for (const TSale& sale : Where(c.Test))
      expected.push_back(std::to_string(sale.Id) + "|" + (sale.Name.empty() ? "NULL" : sale.Name));
    const std::string sql = std::string("SELECT Id, Name FROM Sales WHERE ") + c.Where;
    EXPECT_EQ(Select(sql), expected) << sql;
    TRows live = Select(sql, true);
    std::sort(live.begin(), live.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) < std::stoi(b);
    });
    EXPECT_EQ(live, expected) << sql << " (live)";
  }
  // Against an upper-case text the index's keys answer alone; against any
  // other text the rows are decided one by one.
  for (const char* where : {"UPPER(Name) LIKE 'GIL%'", "UPPER(Name) >= 'GIL'", "UPPER(Name) = 'GIL3'"}) {
    std::string plan;
    Select(std::string("SELECT Id FROM Sales WHERE ") + where, true, &plan);
    EXPECT_NE(plan.find("is OPTIMIZED"), std::string::npos) << plan;
  }
  std::string plan;
  Select("SELECT Id FROM Sales WHERE UPPER(Name) >= 'Gil'", true, &plan);
  EXPECT_NE(plan.find("is UN-OPTIMIZED"), std::string::npos) << plan;
  // TOP in the order of the index without case, its first rows by a range:
  // one whose keys all pass, and ones whose keys need the row tested too (a
  // wildcard inside the pattern, a condition of another column, a
  // complement).
  const Case topCases[] = {
      {"UPPER(Name) >= 'HUGO'", [&](const TSale& s) { return upper(s) >= "HUGO"; }},
      {"UPPER(Name) >= 'DORA' AND UPPER(Name) < 'EVA2'",
       [&](const TSale& s) { return upper(s) >= "DORA" && upper(s) < "EVA2"; }},
      {"UPPER(Name) LIKE 'EVA1%'", [&](const TSale& s) { return starts(upper(s), "EVA1"); }},
      {"UPPER(Name) LIKE 'E_A1%'",
       [&](const TSale& s) { return upper(s).size() >= 4 && upper(s)[0] == 'E' && upper(s).substr(2, 2) == "A1"; }},
      {"UPPER(Name) > 'BEA' AND Qty < 100", [&](const TSale& s) { return upper(s) > "BEA" && s.Qty < 100; }},
      {"UPPER(Name) <> 'HUGO1' AND UPPER(Name) >= 'HUGO'",
       [&](const TSale& s) { return upper(s) != "HUGO1" && upper(s) >= "HUGO"; }},
  };
  for (const Case& c : topCases) {
    std::vector<TSale> named = Where(c.Test);
    std::stable_sort(named.begin(), named.end(), [&](const TSale& a, const TSale& b) { return upper(a) < upper(b); });
    const std::string sql = std::string("SELECT Id, Name FROM Sales WHERE ") + c.Where + " ORDER BY Name NOCASE TOP 25";
    const TRows top = Select(sql);
    ASSERT_EQ(top.size(), std::min<size_t>(named.size(), 25)) << sql;
    for (size_t i = 0; i < top.size(); ++i) {
      const std::string name = top[i].substr(top[i].find('|') + 1);
      EXPECT_EQ(Upper(name), upper(named[i])) << sql << " row " << i;
    }
  }
}

// Parameter values: NULL, an INTEGER, a string, a LARGEINT or a DATE (its
// day number), in one record.
struct TDay {
  int32_t Number;
};
using TParam = std::variant<std::monostate, int32_t, std::string, int64_t, TDay>;
// The date text of a day number.
TParam DayText(int32_t day) { return DateToEngineText(static_cast<TDateTime>(day - kDateDelta)); }
TParameterValues ParametersOf(const std::vector<TParam>& values) {
  TParameterValues parameters;
  for (size_t i = 0; i < values.size(); ++i) {
    const TParam& value = values[i];
    const std::string* text = std::get_if<std::string>(&value);
    const uint8_t type = text                                      ? dtString
                         : std::holds_alternative<int64_t>(value) ? dtLargeInt
                         : std::holds_alternative<TDay>(value)    ? dtDate
                                                                   : dtInteger;
    TFieldDefinition definition =
        Field(static_cast<int>(i + 1), "p", type, text ? static_cast<uint16_t>(text->size()) : 0);
    definition.PhysicalSize = static_cast<uint16_t>(text ? text->size() + 1 : type == dtLargeInt ? 8 : 4);
    definition.Offset = static_cast<uint16_t>(parameters.Buffer.size());
    parameters.Buffer.push_back(std::holds_alternative<std::monostate>(value) ? 0 : 1);
    std::vector<uint8_t> bytes(definition.PhysicalSize, 0);
    std::visit(
        [&](const auto& item) {
          using T = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<T, std::string>)
            std::memcpy(bytes.data(), item.c_str(), item.size() + 1);
          else if constexpr (!std::is_same_v<T, std::monostate>)
            std::memcpy(bytes.data(), &item, sizeof(item));
        },
        value);
    parameters.Buffer.insert(parameters.Buffer.end(), bytes.begin(), bytes.end());
    parameters.Definitions.push_back(definition);
  }
  return parameters;
}

// A live result executed again with other parameter values shows the rows
// of the new values, whether its filter takes the new constants (same shape
// of condition) or is made anew (NULL, a value out of the column's range, a
// LIKE prefix of another length or none, a plan wanted, a filter the caller
// added or dropped meanwhile); each result is compared with that of a
// statement prepared for that one execution.
TEST_F(SelectExecution, ALiveResultShowsTheRowsOfEachExecutionsParameters) {
  struct Step {
    std::vector<TParam> Values;
    bool SameFilter;  // the filter of the step before takes the new constants
  };
  struct Case {
    const char* Sql;
    std::vector<Step> Steps;
  };
  const auto exec = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* none = nullptr;
    statement.Execute(none, nullptr);
  };
  exec("CREATE TABLE Codes (Id INTEGER PRIMARY KEY, Code VARCHAR(10) UNIQUE)");
  for (int i = 1; i <= 9; ++i)
    exec("INSERT INTO Codes VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) + "')");
  const std::string none;
  const Case cases[] = {
      {"SELECT * FROM Sales WHERE Id = ?",
       {{{5}, false}, {{9999}, true}, {{0}, true}, {{TParam{}}, false}, {{10001}, false}, {{17}, false}}},
      // The unique key's value of another type, out of the key's range, a
      // text, NULL, then the key's own type again.
      {"SELECT Id, Qty FROM Sales WHERE Id = ?",
       {{{7}, false},
        {{123}, true},
        {{int64_t{124}}, false},
        {{int64_t{1} << 40}, false},
        {{std::string("45")}, false},
        {{std::string("x")}, false},
        {{TParam{}}, false},
        {{46}, false},
        {{-46}, true},
        {{47}, true}}},
      // A text key: case, a text longer than the field, the empty text.
      {"SELECT Id, Code FROM Codes WHERE Code = ?",
       {{{std::string("c3")}, false},
        {{std::string("c4")}, true},
        {{std::string("C4")}, true},
        {{std::string("c40000000000000")}, true},
        {{std::string("")}, true},
        {{std::string("c5")}, true},
        {{std::string("c")}, true}}},
      {"SELECT Id, Qty, Name FROM Sales WHERE ? <= Qty AND Qty < ? AND Name LIKE ?",
       {{{100, 140, std::string("ana%")}, false},
        {{500, 520, std::string("eva%")}, true},
        {{0, 1000, std::string("Fe%")}, false},
        {{0, 1000, std::string("gi%")}, true},
        {{0, 300, std::string("g_l1%")}, false},
        {{300, 900, std::string("h_g%")}, true},
        {{0, 50, std::string("%")}, false},
        {{-5, 2000000000, std::string("j%")}, false}}},
      {"SELECT Id, Cat FROM Sales WHERE Cat = ? OR Qty = ?",
       {{{3, 7}, false}, {{19, 999}, true}, {{70000, 5}, false}, {{4, 70000}, false}, {{-1, -1}, false}}},
      // Values of another type than the filter's constant, one the column
      // cannot hold, date texts converted at each execution.
      {"SELECT Id, Qty FROM Sales WHERE Qty = ?",
       {{{7}, false},
        {{123}, true},
        {{int64_t{123}}, false},
        {{int64_t{1} << 40}, false},
        {{int64_t{500}}, false},
        {{501}, false},
        {{502}, true}}},
      {"SELECT Id, Day, Qty FROM Sales WHERE Day >= ? AND Day < ? AND Qty BETWEEN ? AND ?",
       {{{TDay{738010}, TDay{738020}, 0, 500}, false},
        {{TDay{738100}, TDay{738140}, 100, 900}, true},
        {{DayText(738200), DayText(738230), 300, 400}, false},
        {{DayText(738300), DayText(738310), 0, 999}, false},
        {{TDay{738300}, TDay{738310}, 0, 999}, false},
        {{TDay{738050}, TDay{738051}, 0, 999}, true}}},
      {"SELECT Id FROM Sales WHERE Id IN (?, ?, ?)",
       {{{3, 5, 7}, false}, {{10, 20, 30}, true}, {{TParam{}, 20, 30}, false}, {{1, 2, 3}, false}, {{4, 5, 6}, true}}},
      // No index serves them: each scan and each read decides them with the
      // execution's own values.
      {"SELECT Id, Price, Day FROM Sales WHERE Price >= ? AND Day < ?",
       {{{2500, TDay{738200}}, false},
        {{9000, TDay{738300}}, true},
        {{100, TDay{738010}}, true},
        {{12000, TDay{738365}}, true}}},
      // In the order of the index the range's keys come from: each walk
      // keeps to the keys of its own execution's values.
      {"SELECT Id, Qty FROM Sales WHERE Qty > ? AND Qty <= ? ORDER BY Qty",
       {{{100, 140}, false}, {{500, 560}, true}, {{0, 30}, true}, {{940, 1000}, true}, {{300, 900}, true}}},
  };
  for (const Case& c : cases) {
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = true;
    statement.Prepare(c.Sql);
    const TFilter* previous = nullptr;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TParameterValues values = ParametersOf(c.Steps[i].Values);
      TDataCursor* cursor = nullptr;
      TQueryStatement& once = NewStatement();
      once.RequestLive = true;
      once.Prepare(c.Sql);
      TDataCursor* expected = nullptr;
      // A value the engine refuses is refused the same way.
      const testing::TSqlError refused = ErrorOf([&] { once.Execute(expected, &values); });
      const testing::TSqlError error = ErrorOf([&] { statement.Execute(cursor, &values); });
      EXPECT_EQ(error.Code, refused.Code) << c.Sql << " step " << i;
      if (error.Code != 0 || refused.Code != 0) {
        previous = nullptr;
        continue;
      }
      ASSERT_TRUE(statement.LiveResult) << c.Sql;
      ASSERT_EQ(cursor->Filters().Count(), 1u) << c.Sql;
      const TFilter* filter = cursor->Filters().List().front().get();
      if (c.Steps[i].SameFilter) {
        EXPECT_EQ(filter, previous) << c.Sql << " step " << i;
      }
      previous = filter;
      const TRows rows = RowsOf(*cursor);
      EXPECT_EQ(rows, RowsOf(*expected)) << c.Sql << " step " << i;
      EXPECT_EQ(statement.RowsAffected, static_cast<int32_t>(rows.size())) << c.Sql << " step " << i;
    }
  }

  // A plan wanted, a filter the caller adds, one the caller drops: each
  // execution still shows its own rows.
  TQueryStatement& statement = NewStatement();
  statement.RequestLive = true;
  statement.Prepare("SELECT Id FROM Sales WHERE Id = ?");
  TDataCursor* cursor = nullptr;
  const auto run = [&](int32_t id, bool plan = false) {
    const TParameterValues values = ParametersOf({id});
    std::string text;
    statement.Execute(cursor, &values, plan, plan ? &text : nullptr);
    if (plan) {
      EXPECT_NE(text.find("is OPTIMIZED, covers 1 rows"), std::string::npos) << text;
    }
    return RowsOf(*cursor);
  };
  EXPECT_EQ(run(10), TRows{"10"});
  EXPECT_EQ(run(11, true), TRows{"11"});
  EXPECT_EQ(run(12), TRows{"12"});
  TFilterOptions mine;
  mine.Text = "Qty >= 0";
  cursor->ActivateFilter(cursor->AddFilter(mine));
  EXPECT_EQ(run(13), TRows{"13"});
  EXPECT_EQ(cursor->Filters().Count(), 1u) << "an execution drops the caller's filters";
  cursor->DropFilter(nullptr);
  EXPECT_EQ(RowsOf(*cursor).size(), static_cast<size_t>(kRows));
  EXPECT_EQ(run(14), TRows{"14"});
  EXPECT_EQ(run(15), TRows{"15"});
}

// A live result with calculated columns: the table's cursor shows the select
// list's columns, table columns in its order and the calculated ones
// evaluated for each record, with the values, NULLs and types of the canned
// result, also with parameters and across executions.
// Also the table's own columns: all of them in order under their own names
// take the table's definitions as they are; an alias, another order or a
// column less must not.
TEST_F(SelectExecution, ALiveResultComputesItsCalculatedColumnsAsTheCannedOneDoes) {
  struct Case {
    const char* Sql;
    std::vector<std::vector<TParam>> Runs;
  };
  const Case cases[] = {
      {"SELECT * FROM Sales WHERE Qty < 40", {{}}},
      {"SELECT Id, Name, Qty, Cat, Price, Amount, Day, Note FROM Sales WHERE Cat = 3", {{}}},
      {"SELECT Id, Name, Qty, Cat, Price, Amount, Day, Note AS Nota FROM Sales WHERE Cat = 3", {{}}},
      {"SELECT Id, Name, Qty, Cat, Price, Amount, Note, Day FROM Sales WHERE Cat = 3", {{}}},
      {"SELECT Id, Name, Qty, Cat, Price, Amount, Day FROM Sales WHERE Cat = 3", {{}}},
      {"SELECT Name, Id, Cat, Qty * 2 FROM Sales WHERE Qty < 40", {{}}},
      {"SELECT Id, Price / 4 AS Quarter, Amount * 2, UPPER(Name), Cat + 1, Note || 'x', Day + 1, Qty > 500, 'k' "
       "FROM Sales WHERE Cat = 3",
       {{}}},
      {"SELECT Note, CAST(Qty AS LARGEINT) * 3, SUBSTRING(Name FROM 2 FOR 3), Amount, Name, Id FROM Sales "
       "WHERE Name LIKE 'Fe%' ORDER BY Name",
       {{}}},
      {"SELECT Id, Qty * CAST(? AS INTEGER), Name FROM Sales WHERE Id < ?", {{3, 60}, {-2, 15}, {TParam{}, 5}}},
  };
  for (const Case& c : cases) {
    TQueryStatement& canned = NewStatement();
    canned.Prepare(c.Sql);
    TQueryStatement& live = NewStatement();
    live.RequestLive = true;
    live.Prepare(c.Sql);
    for (const std::vector<TParam>& run : c.Runs) {
      const TParameterValues values = ParametersOf(run);
      TDataCursor* shown = nullptr;
      TDataCursor* copied = nullptr;
      std::string plan;
      live.Execute(shown, &values, true, &plan);
      canned.Execute(copied, &values);
      ASSERT_TRUE(live.LiveResult) << c.Sql;
      ASSERT_FALSE(canned.LiveResult) << c.Sql;
      EXPECT_NE(plan.find("Result set will be live"), std::string::npos) << plan;
      const TRows rows = RowsOf(*shown);
      EXPECT_FALSE(rows.empty()) << c.Sql;
      EXPECT_EQ(rows, RowsOf(*copied)) << c.Sql;
      ASSERT_EQ(shown->FieldCount(), copied->FieldCount()) << c.Sql;
      for (int n = 1; n <= shown->FieldCount(); ++n) {
        EXPECT_EQ(shown->GetFieldDef(n).DataType, copied->GetFieldDef(n).DataType) << c.Sql << " column " << n;
        EXPECT_EQ(shown->GetFieldDef(n).Name, copied->GetFieldDef(n).Name) << c.Sql << " column " << n;
        EXPECT_EQ(shown->GetFieldDef(n).Size, copied->GetFieldDef(n).Size) << c.Sql << " column " << n;
      }
    }
  }
}

// Writes through a live result with calculated columns store the table's own
// record and hash: another cursor finds the hash it computes itself, another
// session edits the records afterwards, the table verifies, and the result's
// use of the table ends when its statement goes. Customers has BLOB fields,
// whose hash leaves them out.
TEST_F(SelectExecution, WritesThroughALiveResultWithCalculatedColumnsAreTheTablesRecords) {
  struct Case {
    const char* Table;
    const char* Sql;
    int Key;       // the Id column of the result
    int Changed;   // a table column of the result, SMALLINT or text
    int Computed;  // a calculated column
  };
  {
    TDataCursor customers(*directory_);
    customers.SetTableName("Customers");
    customers.OpenCursor();
    std::vector<uint8_t> record = customers.NewRecord();
    for (int32_t id = 1; id <= 30; ++id) {
      customers.InitRecord(record.data());
      customers.SetFieldData(1, record.data(), false, false, &id);
      customers.SetFieldData(2, record.data(), false, false, ("c" + std::to_string(id)).c_str());
      customers.SetFieldData(3, record.data(), false, false, id % 2 ? "Lima" : "Quito");
      customers.AppendRecord(record.data());
    }
  }
  const Case cases[] = {
      {"Sales", "SELECT Name, Id, Cat, Qty * 2 AS Twice FROM Sales WHERE Qty < 40", 2, 3, 4},
      {"Customers", "SELECT Name || '!' AS Shout, Name, Id FROM Customers WHERE City = 'Lima'", 3, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TDataCursor other(*directory_);
    other.SetTableName(c.Table);
    other.OpenCursor();
    TDataTable* table = other.Table();
    const int16_t users = table->UserCount();
    auto statement = std::make_unique<TQueryStatement>(*directory_);
    statement->RequestLive = true;
    statement->Prepare(c.Sql);
    TDataCursor* cursor = nullptr;
    statement->Execute(cursor);
    ASSERT_TRUE(statement->LiveResult);
    EXPECT_EQ(cursor->Table(), table);
    EXPECT_EQ(table->UserCount(), users + 1);
    const bool text = cursor->GetFieldDef(c.Changed).DataType == dtString;

    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    const auto intOf = [&](int n) {
      int32_t value = 0;
      bool isNull = false;
      cursor->GetFieldData(n, record.data(), isNull, &value);
      return value;
    };
    std::vector<int32_t> written;
    // Edit the first row, append one, delete the second.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kResultOk);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), TDataCursor::kResultOk);
    const int16_t cat = 19;
    cursor->SetFieldData(c.Changed, record.data(), false, false, text ? static_cast<const void*>("edited") : &cat);
    cursor->ModifyRecord(record.data());
    written.push_back(intOf(c.Key));
    const std::vector<uint8_t> computed(record.begin() + cursor->GetFieldDef(c.Computed).Offset,
                                        record.begin() + cursor->GetFieldDef(c.Computed).Offset + 1 +
                                            cursor->GetFieldDef(c.Computed).PhysicalSize);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), false), TDataCursor::kResultOk);
    EXPECT_TRUE(std::equal(computed.begin(), computed.end(), record.begin() + cursor->GetFieldDef(c.Computed).Offset))
        << "the calculated column after the write";
    EXPECT_NE(computed[0], 0) << "a calculated column with a value";

    cursor->InitRecord(record.data());
    const int32_t id = 50000;
    cursor->SetFieldData(c.Key, record.data(), false, false, &id);
    cursor->SetFieldData(c.Changed, record.data(), false, false, text ? static_cast<const void*>("added") : &cat);
    cursor->AppendRecord(record.data());
    written.push_back(id);

    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kResultOk);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kResultOk);
    const int32_t deleted = intOf(c.Key);
    cursor->DeleteRecord(record.data(), true);

    // Another cursor of the table: the records as written, with the hash it
    // computes itself.
    std::vector<uint8_t> stored(static_cast<size_t>(other.RecordSize()));
    other.SetToBegin();
    std::set<int32_t> seen;
    while (other.GetNextRecord(stored.data()) == TDataCursor::kResultOk) {
      int32_t key = 0;
      bool isNull = false;
      other.GetFieldData(1, stored.data(), isNull, &key);
      seen.insert(key);
      EXPECT_EQ(TDataCursor::GetRecordHash(stored.data()), other.ComputeRecordHash(stored.data())) << "Id " << key;
    }
    for (int32_t key : written) EXPECT_EQ(seen.count(key), 1u) << key;
    EXPECT_EQ(seen.count(deleted), 0u);

    // Another session edits the written records.
    {
      TDataSession session(&engine_);
      TDataDirectory* directory = session.OpenDataDirectory("Otra", folder_.Path());
      TDataCursor elsewhere(*directory);
      elsewhere.SetTableName(c.Table);
      elsewhere.OpenCursor();
      std::vector<uint8_t> edit(static_cast<size_t>(elsewhere.RecordSize()));
      elsewhere.SetToBegin();
      while (elsewhere.GetNextRecord(edit.data()) == TDataCursor::kResultOk) {
        int32_t key = 0;
        bool isNull = false;
        elsewhere.GetFieldData(1, edit.data(), isNull, &key);
        if (std::find(written.begin(), written.end(), key) == written.end()) continue;
        ASSERT_EQ(elsewhere.GetCurRecord(edit.data(), true), TDataCursor::kResultOk);
        elsewhere.SetFieldData(2, edit.data(), false, false, "again");
        EXPECT_NO_THROW(elsewhere.ModifyRecord(edit.data())) << key;
      }
    }
    statement.reset();
    EXPECT_EQ(table->UserCount(), users);
    other.CloseCursor();
    TDataCursor verified(*directory_);
    verified.SetTableName(c.Table);
    verified.Modes().Exclusive = true;
    EXPECT_TRUE(RepairTable(verified, {.VerifyOnly = true}));
  }
}

// TOP in an index's order: the rows are the first that pass in that order,
// whether the walk finds them early, reads past many rejected rows first (and
// then filters the table instead), or reads only the keys between the first
// and the last one the order index's conditions accept.
TEST_F(SelectExecution, TopInIndexOrderWithServedAndUnservedConditions) {
  struct Case {
    const char* Where;
    int Top;
    std::function<bool(const TSale&)> Test;
  };
  const Case cases[] = {
      {"Qty + 0 > 700", 20, [](const TSale& s) { return s.Qty > 700; }},
      {"Qty + 0 > 990", 500, [](const TSale& s) { return s.Qty > 990; }},
      {"Price + 0 < 3000", 25, [](const TSale& s) { return s.Price < 3000; }},
      {"Qty >= 100 AND Price + 0 > 12000", 30, [](const TSale& s) { return s.Qty >= 100 && s.Price > 12000; }},
      {"Qty + 0 < 0", 10, [](const TSale&) { return false; }},
      {"Qty + 0 < 5 OR Qty + 0 > 900", 200, [](const TSale& s) { return s.Qty < 5 || s.Qty > 900; }},
      {"Qty >= 500", 30, [](const TSale& s) { return s.Qty >= 500; }},
      {"Qty > 990 AND Qty <= 995", 500, [](const TSale& s) { return s.Qty > 990 && s.Qty <= 995; }},
      {"Qty BETWEEN 10 AND 12 AND Cat = 3", 5, [](const TSale& s) { return s.Qty >= 10 && s.Qty <= 12 && s.Cat == 3; }},
      {"Qty < 0", 10, [](const TSale&) { return false; }},
      {"Qty > 200 AND Qty < 150", 10, [](const TSale&) { return false; }},
      {"Qty >= 100 AND Cat = 99", 5, [](const TSale&) { return false; }},
      {"Qty <> 3 AND Qty >= 995", 50, [](const TSale& s) { return s.Qty >= 995; }},
      {"Qty IN (900, 7, 3) AND Price + 0 > 100", 40,
       [](const TSale& s) { return (s.Qty == 3 || s.Qty == 7 || s.Qty == 900) && s.Price > 100; }},
  };
  std::vector<TSale> byQty = sales_;
  std::stable_sort(byQty.begin(), byQty.end(), [](const TSale& a, const TSale& b) { return a.Qty < b.Qty; });
  for (const Case& c : cases) {
    TRows expected;
    for (const TSale& sale : byQty)
      if (c.Test(sale) && static_cast<int>(expected.size()) < c.Top)
        expected.push_back(std::to_string(sale.Id) + "|" + std::to_string(sale.Qty));
    const std::string sql =
        std::string("SELECT Id, Qty FROM Sales WHERE ") + c.Where + " ORDER BY Qty TOP " + std::to_string(c.Top);
    EXPECT_EQ(Select(sql), expected) << sql;
    std::string plan;
    EXPECT_EQ(Select(sql, false, &plan), expected) << sql << " (plan)";
  }
  // The statement run again walks anew.
  for (const char* where : {"Qty + 0 > 700", "Qty > 700"}) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(std::string("SELECT Id, Qty FROM Sales WHERE ") + where + " ORDER BY Qty TOP 3");
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    const TRows first = RowsOf(*cursor);
    statement.Execute(cursor);
    EXPECT_EQ(RowsOf(*cursor), first) << where;
    EXPECT_EQ(first.size(), 3u) << where;
  }
}

class SmallTables : public SqlTest {
 protected:
  TRows Rows(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    TRows rows;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string text;
      for (int n = 1; n <= cursor->FieldCount(); ++n) {
        if (cursor->CursorField(n).Hidden) continue;
        const TFieldDefinition& field = cursor->CursorField(n).Definition;
        std::vector<uint8_t> value(64, 0);
        bool isNull = false;
        cursor->GetFieldData(n, record.data(), isNull, value.data());
        if (!text.empty()) text += "|";
        if (isNull) {
          text += "NULL";
        } else if (field.DataType == dtInteger) {
          text += std::to_string(*reinterpret_cast<const int32_t*>(value.data()));
        } else if (field.DataType == dtLargeInt) {
          int64_t v = 0;
          std::memcpy(&v, value.data(), 8);
          text += std::to_string(v);
        } else if (field.DataType == dtFloat) {
          text += Real(*reinterpret_cast<const double*>(value.data()));
        } else if (field.DataType == dtDecimal) {
          Currency c = 0;
          BcdValueToCurrency(value.data(), c);
          text += Money(c);
        } else {
          text += "?";
        }
      }
      rows.push_back(text);
    }
    return rows;
  }
};

TEST_F(SmallTables, EmptyAndAllNullInputsGiveOneRow) {
  // Orders is empty; Customers gets rows whose City is NULL.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM Orders"), TRows{"0"});
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(Total), SUM(Total) FROM Orders"), TRows{"0|0|NULL"});
  EXPECT_EQ(Rows("SELECT MIN(Total) FROM Orders"), TRows{"NULL"});
  EXPECT_EQ(Rows("SELECT MIN(CustomerId) FROM Orders"), TRows{"NULL"});  // through its index
  EXPECT_TRUE(Rows("SELECT CustomerId, COUNT(*) FROM Orders GROUP BY CustomerId").empty());
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Orders");
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  for (int32_t id = 1; id <= 2; ++id) {
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.AppendRecord(record.data());
  }
  cursor.CloseCursor();
  // Every value NULL, with an index on the column and without.
  EXPECT_EQ(Rows("SELECT MIN(CustomerId) FROM Orders"), TRows{"NULL"});
  EXPECT_EQ(Rows("SELECT MAX(Total) FROM Orders"), TRows{"NULL"});
  EXPECT_EQ(Rows("SELECT COUNT(Total), COUNT(*) FROM Orders"), TRows{"0|2"});
  // AVG of INTEGER divides as integers, of FLOAT as floats; STDDEV of one row is 0.
  EXPECT_EQ(Rows("SELECT AVG(Id), AVG(CAST(Id AS FLOAT)), STDDEV(Id) FROM Orders"), TRows{"1|1.5000|0.7071"});
  EXPECT_EQ(Rows("SELECT STDDEV(Id) FROM Orders WHERE Id = 2"), TRows{"0.0000"});
}

TEST_F(SmallTables, DecimalAveragesRoundHalvesToEvenWhileRoundGoesAwayFromZero) {
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Money");
  cursor.Modes().Exclusive = true;
  TFieldDefinition amount = Field(2, "Amount", dtDecimal);
  amount.Scale = 2;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  indexes[0].Unique = true;
  cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, {Field(1, "Id", dtInteger), amount}, 0, indexes);
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  int32_t id = 0;
  for (const Currency value : {Currency(200), Currency(300), Currency(-200), Currency(-300)}) {
    ++id;
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    uint8_t decimal[kDecimalSize];
    CurrencyToBcdValue(value, 12, 2, decimal);
    cursor.SetFieldData(2, record.data(), false, false, decimal);
    cursor.AppendRecord(record.data());
  }
  cursor.CloseCursor();
  // 0.025 and -0.025 at the column's scale: ties to even, while ROUND(0.025, 2)
  // gives 0.03.
  EXPECT_EQ(Rows("SELECT AVG(Amount) FROM Money WHERE Id <= 2"), TRows{"0.0200"});
  EXPECT_EQ(Rows("SELECT AVG(Amount) FROM Money WHERE Id > 2"), TRows{"-0.0200"});
  EXPECT_EQ(Rows("SELECT ROUND(0.025, 2) FROM Money WHERE Id = 1"), TRows{"0.0300"});
  EXPECT_EQ(Rows("SELECT SUM(Amount), ROUND(SUM(Amount), 2) FROM Money WHERE Id <= 2"), TRows{"0.0500|0.0500"});
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

class MemoColumns : public testing::SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Customers");
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    const std::string longText = std::string(3000, 'x') + " budget";
    int32_t id = 0;
    for (const std::string& notes : {std::string("meeting about the budget"), longText, std::string(),
                                     std::string("Budget review")}) {
      ++id;
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &id);
      if (!notes.empty()) {
        cursor.OpenBlob(4, record.data(), kBlobReadWrite);
        cursor.PutBlob(4, record.data(), 0, notes.data(), static_cast<int32_t>(notes.size()));
      }
      cursor.AppendRecord(record.data());
      texts_.push_back(notes);
    }
    cursor.CloseCursor();
  }

  // Id and the memo text of each row of the result.
  std::vector<std::pair<int32_t, std::string>> Run(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    std::vector<std::pair<int32_t, std::string>> rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      int32_t id = 0;
      bool isNull = false;
      cursor->GetFieldData(1, record.data(), isNull, &id);
      std::string text;
      uint32_t reference = 0;
      cursor->GetFieldData(2, record.data(), isNull, &reference);
      if (!isNull) {
        cursor->OpenBlob(2, record.data(), kBlobRead);
        text.resize(static_cast<size_t>(cursor->GetBlobSize(2, record.data())));
        if (!text.empty()) cursor->GetBlob(2, record.data(), 0, text.data(), static_cast<int32_t>(text.size()));
        cursor->FreeBlob(2, record.data());
      }
      rows.emplace_back(id, text);
    }
    return rows;
  }

  std::vector<std::string> texts_;
};

TEST_F(MemoColumns, MemoValuesAreCopiedFilteredAndComputed) {
  using R = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(Run("SELECT Id, Notes FROM Customers"),
            (R{{1, texts_[0]}, {2, texts_[1]}, {3, ""}, {4, texts_[3]}}));
  EXPECT_EQ(Run("SELECT Id, Notes FROM Customers WHERE Notes LIKE '%budget'"), (R{{1, texts_[0]}, {2, texts_[1]}}));
  EXPECT_EQ(Run("SELECT Id, UPPER(Notes) FROM Customers WHERE Id = 4"), (R{{4, "BUDGET REVIEW"}}));
  // TEXTSEARCH reaches the source table's cursor.
  EXPECT_EQ(Run("SELECT Id, Notes FROM Customers WHERE TEXTSEARCH('review' IN Notes)"), (R{{4, texts_[3]}}));
}

// A live result that shows the memo at another position than the table: a
// chain another cursor rewrote after the row was read is found again through
// the table's own field.
TEST_F(MemoColumns, ALiveResultFindsAMemoRewrittenAfterItsRowWasRead) {
  TQueryStatement& statement = NewStatement();
  statement.RequestLive = true;
  statement.Prepare("SELECT Notes, Id FROM Customers WHERE Id = 2");
  TDataCursor* cursor = nullptr;
  statement.Execute(cursor);
  ASSERT_TRUE(statement.LiveResult);
  std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kResultOk);

  const std::string rewritten = "rewritten " + std::string(5000, 'y');
  {
    TDataCursor other(*directory_);
    other.SetTableName("Customers");
    other.OpenCursor();
    std::vector<uint8_t> row = other.NewRecord();
    int32_t id = 0;
    bool isNull = false;
    other.SetToBegin();
    do {
      ASSERT_EQ(other.GetNextRecord(row.data()), TDataCursor::kResultOk);
      other.GetFieldData(1, row.data(), isNull, &id);
    } while (id != 2);
    ASSERT_EQ(other.GetCurRecord(row.data(), true), TDataCursor::kResultOk);
    other.OpenBlob(4, row.data(), kBlobReadWrite);
    other.TruncateBlob(4, row.data(), 0);
    other.PutBlob(4, row.data(), 0, rewritten.data(), static_cast<int32_t>(rewritten.size()));
    other.ModifyRecord(row.data());
  }

  cursor->OpenBlob(1, record.data(), kBlobRead);
  std::string text(static_cast<size_t>(cursor->GetBlobSize(1, record.data())), '\0');
  cursor->GetBlob(1, record.data(), 0, text.data(), static_cast<int32_t>(text.size()));
  cursor->FreeBlob(1, record.data());
  EXPECT_EQ(text, rewritten);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

class SelectRuns : public testing::SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Orders");
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    for (int32_t id = 1; id <= 200; ++id) {
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor();
  }
};

// A statement keeps its tables' read locks from one read to the next, but
// none outlives it, and none is held while its progress event runs (the
// caller may take its time there).
TEST_F(SelectRuns, NoReadLockStaysThroughAProgressEventOrAnIdleSession) {
  // Every read takes the lock, hits too.
  session_->SetStrictChangeDetection(true);
  auto anyReadLocked = [&] {
    for (const auto& table : directory_->Tables())
      if (table->TableLocks() != nullptr && table->TableLocks()->ReadLocked()) return true;
    return false;
  };
  // The statement's end and the result's reads may leave their lock kept for
  // the session's next read; an idle session's goes after a slice (the
  // engine's kept-read thread), here within 10 s.
  auto givenBackWhenIdle = [&] {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         anyReadLocked() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !anyReadLocked();
  };
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "canned");
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = live;
    statement.Prepare("SELECT Id FROM Orders WHERE Id > 10");
    int events = 0;
    bool lockedInEvent = false;
    statement.SetQueryProgressEvent([&](int, bool&) {
      ++events;
      lockedInEvent = lockedInEvent || anyReadLocked();
    });
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(givenBackWhenIdle());
    if (!live) {
      EXPECT_GT(events, 0);
    }
    EXPECT_FALSE(lockedInEvent);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    int32_t rows = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) ++rows;
    EXPECT_EQ(rows, 190);
    EXPECT_TRUE(givenBackWhenIdle());
  }
}

TEST_F(SelectRuns, AnAbortKeepsTheRowsSoFarAndSaveResultCopiesThem) {
  TQueryStatement& statement = NewStatement();
  statement.Prepare("SELECT Id FROM Orders");
  std::vector<int> reported;
  statement.SetQueryProgressEvent([&](int percent, bool& abort) {
    reported.push_back(percent);
    abort = percent >= 50;
  });
  TDataCursor* cursor = nullptr;
  statement.Execute(cursor);
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(reported.empty());
  EXPECT_GE(reported.back(), 50);
  EXPECT_LT(reported.back(), 100);
  const int32_t kept = statement.RowsAffected;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 200);
  EXPECT_EQ(cursor->GetRecordCount(), kept);
  // Without the callback the next run reads every row, and the result is
  // saved as a table of the database.
  statement.SetQueryProgressEvent(nullptr);
  statement.Execute(cursor);
  EXPECT_EQ(statement.RowsAffected, 200);
  statement.SaveResult(directory_->Path(), "Saved");
  TDataCursor saved(*directory_);
  saved.SetTableName("Saved");
  saved.Modes().Exclusive = true;
  // The copy hashes its records (a temporary result keeps no hashes).
  EXPECT_TRUE(RepairTable(saved, {.VerifyOnly = true}));
  saved.OpenCursor();
  EXPECT_EQ(saved.GetRecordCount(), 200);
}

// A canned result is the statement's copy of the rows: its user's writes
// would be stored nowhere and are refused as on a read-only table, before
// the first run and between runs; each run fills it anew.
TEST_F(SelectRuns, ACannedResultRefusesItsUsersWritesAndEachRunRefillsIt) {
  TQueryStatement& statement = NewStatement();
  statement.Prepare("SELECT Id FROM Orders WHERE Id > 190");
  TDataCursor* answer = statement.GetResultCursor();
  ASSERT_NE(answer, nullptr);
  std::vector<uint8_t> record(static_cast<size_t>(answer->RecordSize()));
  const auto writes = [&](TDataCursor& cursor) {
    std::vector<uint16_t> codes;
    const int32_t stray = 5;
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &stray);
    codes.push_back(ErrorOf([&] { cursor.AppendRecord(record.data()); }).Code);
    cursor.SetToBegin();
    if (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      ASSERT_EQ(cursor.GetCurRecord(record.data(), true), TDataCursor::kResultOk);
      cursor.SetFieldData(1, record.data(), false, false, &stray);
      codes.push_back(ErrorOf([&] { cursor.ModifyRecord(record.data()); }).Code);
      cursor.CancelRecord();
      codes.push_back(ErrorOf([&] { cursor.DeleteRecord(record.data(), true); }).Code);
    }
    codes.push_back(ErrorOf([&] { cursor.EmptyTable(); }).Code);
    for (uint16_t code : codes) EXPECT_EQ(code, KORVEX_OSEACCES);
  };
  writes(*answer);
  const auto ids = [&] {
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    EXPECT_EQ(cursor, answer);
    std::vector<int32_t> result;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      int32_t id = 0;
      bool isNull = false;
      cursor->GetFieldData(1, record.data(), isNull, &id);
      result.push_back(id);
    }
    return result;
  };
  const std::vector<int32_t> expected = {191, 192, 193, 194, 195, 196, 197, 198, 199, 200};
  EXPECT_EQ(ids(), expected);
  writes(*answer);
  EXPECT_EQ(ids(), expected);

  // A live result is the table's own rows and takes writes.
  TQueryStatement& live = NewStatement();
  live.RequestLive = true;
  live.Prepare("SELECT Id FROM Orders WHERE Id > 190");
  TDataCursor* rows = nullptr;
  live.Execute(rows);
  ASSERT_TRUE(live.LiveResult);
  std::vector<uint8_t> row(static_cast<size_t>(rows->RecordSize()));
  rows->InitRecord(row.data());
  const int32_t added = 500;
  rows->SetFieldData(1, row.data(), false, false, &added);
  rows->AppendRecord(row.data());
  EXPECT_EQ(ids().back(), 500);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A lookup executed again, canned or live on its kept filter, shows what
// another session changed in between.
TEST_F(SelectExecution, ARepeatedLookupSeesAnotherSessionsChange) {
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Datos2", folder_.Path());
  for (const bool live : {false, true}) {
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = live;
    statement.Prepare("SELECT Id, Qty FROM Sales WHERE Id = ?");
    TDataCursor* cursor = nullptr;
    const auto run = [&](int32_t id) {
      const TParameterValues values = ParametersOf({id});
      statement.Execute(cursor, &values);
      return RowsOf(*cursor);
    };
    const TRows before = run(7);
    TQueryStatement change(*otherDirectory);
    change.Prepare(live ? "UPDATE Sales SET Qty = 4242 WHERE Id = 7" : "UPDATE Sales SET Qty = 4343 WHERE Id = 7");
    TDataCursor* none = nullptr;
    change.Execute(none, nullptr);
    EXPECT_EQ(statement.LiveResult, live);
    EXPECT_NE(run(7), before) << "live " << live;
    EXPECT_EQ(run(7), TRows{live ? "7|4242" : "7|4343"}) << "live " << live;
  }
}

// A live result whose kept filter reads every record (no index serves it):
// after another session's change the next execution reads the table once,
// not once to realign the old filter and again for the new constants.
TEST_F(SelectExecution, AKeptFilterAfterAnotherSessionsChangeIsBuiltOnce) {
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Datos2", folder_.Path());
  TQueryStatement& statement = NewStatement();
  statement.RequestLive = true;
  statement.Prepare("SELECT Id, Qty FROM Sales WHERE Price > ?");
  TDataCursor* cursor = nullptr;
  int64_t reads = 0;
  const auto run = [&](int32_t price) {
    const TParameterValues values = ParametersOf({price});
    const int64_t before = cursor ? cursor->RecordReadCount() : 0;
    statement.Execute(cursor, &values);
    reads = cursor->RecordReadCount() - before;
    return RowsOf(*cursor);
  };
  EXPECT_EQ(run(99999), TRows{});
  EXPECT_EQ(run(99998), TRows{});
  EXPECT_LE(reads, kRows + 10) << "no change";
  struct Step {
    const char* Change;
    int32_t Price;
    TRows Rows;
  };
  const Step steps[] = {{"UPDATE Sales SET Price = 123456, Qty = 5 WHERE Id = 7", 100000, {"7|5"}},
                        {"UPDATE Sales SET Price = 123456, Qty = 6 WHERE Id = 8", 100001, {"7|5", "8|6"}}};
  for (const Step& step : steps) {
    TQueryStatement update(*otherDirectory);
    update.Prepare(step.Change);
    TDataCursor* none = nullptr;
    update.Execute(none, nullptr);
    EXPECT_EQ(run(step.Price), step.Rows) << step.Change;
    // Once through the primary index, which reads a changed record again.
    EXPECT_LE(reads, kRows + 20) << step.Change;
  }
}

// A canned result whose WHERE fixes the primary key reads that key's row
// without a filter. Executed again with other values (missing keys, NULL,
// a row another session deleted meanwhile) each execution shows its own
// rows, also under aggregates, DISTINCT, an OR and a non-unique index, and
// when the parameter's type changes.
TEST_F(SelectExecution, CannedLookupsByAUniqueKeyShowEachExecutionsRows) {
  std::set<int32_t> deleted;
  // A number of either integer type (the parameter's type may change
  // between executions).
  const auto number = [](const TParam& value) -> std::optional<int64_t> {
    if (const int32_t* n = std::get_if<int32_t>(&value)) return *n;
    if (const int64_t* n = std::get_if<int64_t>(&value)) return *n;
    return std::nullopt;
  };
  const auto sale = [&](const TParam& value) -> const TSale* {
    const std::optional<int64_t> id = number(value);
    if (!id || *id < 1 || *id > kRows || deleted.count(static_cast<int32_t>(*id)) != 0) return nullptr;
    return &sales_[static_cast<size_t>(*id - 1)];
  };
  struct Case {
    const char* Sql;
    std::function<TRows(const TParam&)> Expected;
  };
  const Case cases[] = {
      {"SELECT Id, Qty FROM Sales WHERE Id = ?",
       [&](const TParam& v) {
         const TSale* s = sale(v);
         return s ? TRows{std::to_string(s->Id) + "|" + std::to_string(s->Qty)} : TRows{};
       }},
      {"SELECT Name FROM Sales WHERE Qty < 500 AND Id = ? AND Price >= 0",
       [&](const TParam& v) {
         const TSale* s = sale(v);
         return s && s->Qty < 500 ? TRows{s->Name} : TRows{};
       }},
      {"SELECT COUNT(*), MAX(Qty) FROM Sales WHERE Id = ?",
       [&](const TParam& v) {
         const TSale* s = sale(v);
         return TRows{s ? "1|" + std::to_string(s->Qty) : "0|NULL"};
       }},
      {"SELECT DISTINCT Cat FROM Sales WHERE Id = ?",
       [&](const TParam& v) {
         const TSale* s = sale(v);
         return s ? TRows{Opt(s->Cat)} : TRows{};
       }},
      {"SELECT Id FROM Sales WHERE Id = ? OR Id = 3",
       [&](const TParam& v) {
         const TSale* s = sale(v);
         TRows rows;
         if (s && s->Id < 3) rows.push_back(std::to_string(s->Id));
         rows.push_back("3");
         if (s && s->Id > 3) rows.push_back(std::to_string(s->Id));
         return rows;
       }},
      {"SELECT Id FROM Sales WHERE Qty = ?",
       [&](const TParam& v) {
         const std::optional<int64_t> qty = number(v);
         TRows rows;
         for (const TSale& s : sales_)
           if (qty && s.Qty == *qty && deleted.count(s.Id) == 0) rows.push_back(std::to_string(s.Id));
         return rows;
       }},
  };
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Datos2", folder_.Path());
  std::vector<TQueryStatement*> statements;
  for (const Case& c : cases) {
    statements.push_back(&NewStatement());
    statements.back()->Prepare(c.Sql);
  }
  const std::vector<TParam> steps = {5, 9999, 0, TParam{}, 10001, 17, 17, 18, int64_t{19}, 20, 5, 3};
  for (size_t step = 0; step < steps.size(); ++step) {
    if (step == 6) {
      TQueryStatement drop(*otherDirectory);
      drop.Prepare("DELETE FROM Sales WHERE Id = 17 OR Id = 5");
      TDataCursor* none = nullptr;
      drop.Execute(none, nullptr);
      deleted.insert({17, 5});
    }
    const TParameterValues values = ParametersOf({steps[step]});
    for (size_t i = 0; i < statements.size(); ++i) {
      TDataCursor* cursor = nullptr;
      statements[i]->Execute(cursor, &values);
      EXPECT_EQ(RowsOf(*cursor), cases[i].Expected(steps[step])) << cases[i].Sql << " step " << step;
    }
  }
}

// A WHERE that one index serves whole reads that index's records in file
// order, without a filter: the same rows, in the same order, as the filter
// gives (a plan written keeps the filter) and as the model gives. Records
// whose keys no longer follow their file order show a walk in key order.
TEST_F(SelectExecution, WhereServedByOneIndexGivesTheFiltersRowsInFileOrder) {
  const auto run = [&](const std::string& sql) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    TDataCursor* none = nullptr;
    statement.Execute(none, nullptr);
  };
  run("CREATE INDEX ByCat ON Sales (Cat)");
  run("CREATE INDEX ByPrice ON Sales (Price DESC)");
  run("CREATE NOCASE INDEX ByNote ON Sales (Note)");
  run("UPDATE Sales SET Id = Id + 20000 WHERE Id <= 30");
  for (int i = 0; i < 30; ++i) sales_[static_cast<size_t>(i)].Id += 20000;
  const auto number = [](const TParam& value) -> std::optional<int64_t> {
    if (const int32_t* n = std::get_if<int32_t>(&value)) return *n;
    if (const int64_t* n = std::get_if<int64_t>(&value)) return *n;
    return std::nullopt;
  };
  struct Case {
    const char* Sql;
    std::function<bool(const TSale&, const TParam&, const TParam&)> Accepts;
    std::function<std::string(const TSale&)> Row;
  };
  const auto nameQty = [](const TSale& s) { return s.Name + "|" + std::to_string(s.Qty); };
  const auto idOnly = [](const TSale& s) { return std::to_string(s.Id); };
  const auto between = [&](int64_t v, const TParam& lo, const TParam& hi) {
    const std::optional<int64_t> low = number(lo), high = number(hi);
    return low && high && v > *low && v <= *high;
  };
  const Case cases[] = {
      {"SELECT Name, Qty FROM Sales WHERE Id > ? AND Id <= ?",
       [&](const TSale& s, const TParam& lo, const TParam& hi) { return between(s.Id, lo, hi); }, nameQty},
      {"SELECT Name, Qty FROM Sales WHERE Id > ? AND Id <= ? AND Qty < 500",
       [&](const TSale& s, const TParam& lo, const TParam& hi) { return between(s.Id, lo, hi) && s.Qty < 500; },
       nameQty},
      {"SELECT Id FROM Sales WHERE Qty > ? AND Qty <= ?",
       [&](const TSale& s, const TParam& lo, const TParam& hi) { return between(s.Qty, lo, hi); }, idOnly},
      {"SELECT Id FROM Sales WHERE Cat > ? AND Cat <= ?",
       [&](const TSale& s, const TParam& lo, const TParam& hi) { return s.Cat && between(*s.Cat, lo, hi); },
       idOnly},
      {"SELECT Id FROM Sales WHERE Cat <= ?",
       // NULLs compare equal: a NULL bound takes the rows without a Cat.
       [&](const TSale& s, const TParam& lo, const TParam&) {
         return number(lo) ? s.Cat && *s.Cat <= *number(lo) : !s.Cat;
       },
       idOnly},
      {"SELECT Name, Qty FROM Sales WHERE Price > ? AND Price <= ?",
       [&](const TSale& s, const TParam& lo, const TParam& hi) {
         const std::optional<int64_t> low = number(lo), high = number(hi);
         return low && high && s.Price > static_cast<double>(*low) && s.Price <= static_cast<double>(*high);
       },
       nameQty},
      {"SELECT Name, Qty FROM Sales WHERE Id > ? AND Id <= ? ORDER BY Qty",
       [&](const TSale& s, const TParam& lo, const TParam& hi) { return between(s.Id, lo, hi); }, nameQty},
      {"SELECT COUNT(*), MAX(Name) FROM Sales WHERE Id > ? AND Id <= ?",
       [&](const TSale& s, const TParam& lo, const TParam& hi) { return between(s.Id, lo, hi); }, nullptr},
      {"SELECT Id FROM Sales WHERE Note >= 'N3' AND Note < 'n5' AND Id > ? AND Id <= ?",
       [&](const TSale& s, const TParam& lo, const TParam& hi) {
         return s.Note && *s.Note >= "N3" && *s.Note < "n5" && between(s.Id, lo, hi);
       },
       idOnly},
  };
  const std::vector<std::pair<TParam, TParam>> steps = {
      {9990, 20010}, {100, 160},  {5, 9},       {int64_t{9995}, int64_t{20003}}, {TParam{}, 50},
      {20, 10},      {-1, 40000}, {9990, 20010}, {0, 3}};
  std::vector<TQueryStatement*> statements;
  for (const Case& c : cases) {
    statements.push_back(&NewStatement());
    statements.back()->Prepare(c.Sql);
  }
  for (size_t step = 0; step < steps.size(); ++step) {
    const auto& [lo, hi] = steps[step];
    const TParameterValues values = ParametersOf({lo, hi});
    for (size_t i = 0; i < statements.size(); ++i) {
      const Case& c = cases[i];
      TRows expected;
      std::vector<const TSale*> accepted;
      for (const TSale& s : sales_)
        if (c.Accepts(s, lo, hi)) accepted.push_back(&s);
      // A result holding the key is in the key's order.
      if (std::string_view(c.Sql).find("SELECT Id") != std::string_view::npos)
        std::sort(accepted.begin(), accepted.end(), [](const TSale* a, const TSale* b) { return a->Id < b->Id; });
      if (std::string_view(c.Sql).find("ORDER BY Qty") != std::string_view::npos)
        std::stable_sort(accepted.begin(), accepted.end(),
                         [](const TSale* a, const TSale* b) { return a->Qty < b->Qty; });
      for (const TSale* s : accepted) expected.push_back(c.Row ? c.Row(*s) : "");
      if (!c.Row) {
        std::string top;
        for (const TSale* s : accepted) top = std::max(top, s->Name);
        expected = {std::to_string(accepted.size()) + "|" + (accepted.empty() ? "NULL" : top)};
      }
      TDataCursor* cursor = nullptr;
      statements[i]->Execute(cursor, &values);
      EXPECT_EQ(RowsOf(*cursor), expected) << c.Sql << " step " << step;
      // Written with a plan the statement keeps its filter.
      std::string plan;
      statements[i]->Execute(cursor, &values, true, &plan);
      EXPECT_EQ(RowsOf(*cursor), expected) << c.Sql << " step " << step << " (filter)";
    }
  }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A live lookup by the primary key, executed again on its kept filter (its
// one row found in one descent of the index, the cursor standing on the
// entry found): each execution shows its key's row and only that, also
// after the live result's own edits moved or deleted the row it showed, and
// inside a transaction with its uncommitted writes. The same lookup ordered
// by another index finds its row the usual way.
TEST_F(SelectExecution, LiveLookupsByAUniqueKeyFollowTheirOwnWrites) {
  std::map<int32_t, int32_t> qty;
  for (const TSale& sale : sales_) qty[sale.Id] = sale.Qty;
  for (const char* order : {"", " ORDER BY Qty"}) {
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = true;
    statement.Prepare(std::string("SELECT Id, Qty FROM Sales WHERE Id = ?") + order);
    TDataCursor* cursor = nullptr;
    const auto run = [&](int32_t id) {
      const TParameterValues values = ParametersOf({id});
      statement.Execute(cursor, &values);
      TRows rows = RowsOf(*cursor);
      EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(rows.size())) << id << order;
      return rows;
    };
    const auto expected = [&](int32_t id) {
      const auto found = qty.find(id);
      return found == qty.end() ? TRows{} : TRows{std::to_string(id) + "|" + std::to_string(found->second)};
    };
    const auto check = [&](std::initializer_list<int32_t> ids) {
      for (const int32_t id : ids) EXPECT_EQ(run(id), expected(id)) << id << order;
    };
    std::vector<uint8_t> record(static_cast<size_t>(cursor ? cursor->RecordSize() : 64));
    // Stands on the row of `id` and writes it changed by `edit`.
    const auto edit = [&](int32_t id, int field, int32_t value) {
      ASSERT_EQ(run(id).size(), 1u) << id;
      record.resize(static_cast<size_t>(cursor->RecordSize()));
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kResultOk);
      ASSERT_EQ(cursor->GetCurRecord(record.data(), true), TDataCursor::kResultOk);
      cursor->SetFieldData(field, record.data(), false, false, &value);
      cursor->ModifyRecord(record.data());
    };
    // Each pass writes rows of its own.
    const int32_t b = order[0] == 0 ? 0 : 100;
    const int32_t moved = kRows + 1000 + b;
    check({1, kRows, 5000, 0, kRows + 1, -3, 77, 77, 78, 1});
    // The row shown moves to another key, or changes in place.
    // The cursor written through shows what its WHERE holds at once.
    edit(b + 7, 1, moved + 7);
    EXPECT_EQ(RowsOf(*cursor), TRows{}) << order;
    qty[moved + 7] = qty[b + 7];
    qty.erase(b + 7);
    check({b + 7, moved + 7, b + 7, b + 8});
    edit(b + 8, 2, 4242);
    EXPECT_EQ(RowsOf(*cursor), TRows{std::to_string(b + 8) + "|4242"}) << order;
    qty[b + 8] = 4242;
    check({b + 8, b + 9, b + 8});
    // The row shown is deleted.
    ASSERT_EQ(run(b + 9).size(), 1u);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), TDataCursor::kResultOk);
    cursor->DeleteRecord(record.data(), true);
    qty.erase(b + 9);
    check({b + 9, b + 10, b + 9});
    // Uncommitted writes are seen, and gone after the rollback.
    const std::map<int32_t, int32_t> committed = qty;
    directory_->StartTransaction(false, {});
    edit(b + 11, 1, moved + 11);
    qty[moved + 11] = qty[b + 11];
    qty.erase(b + 11);
    edit(b + 12, 2, 5151);
    qty[b + 12] = 5151;
    check({b + 11, moved + 11, b + 12, b + 13, b + 12});
    directory_->Rollback(false);
    qty = committed;
    check({b + 11, moved + 11, b + 12, b + 13});
  }
}

// A prepared lookup by a unique key, run again after another session moved
// a row's key, changed it in place, deleted it and inserted its key again
// (the freed slot taken): each execution shows what the table holds then,
// never a row its last execution found.
TEST_F(SelectExecution, LookupsByAUniqueKeyFollowAnotherSessionsWrites) {
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Datos2", folder_.Path());
  std::map<int32_t, int32_t> qty;
  for (const TSale& sale : sales_) qty[sale.Id] = sale.Qty;
  struct Step {
    const char* Write;  // by the other session
    std::function<void()> Model;
    std::vector<int32_t> Lookups;
  };
  const Step steps[] = {
      {nullptr, [] {}, {40, 41, 40}},
      {"UPDATE Sales SET Id = 20040 WHERE Id = 40",
       [&] {
         qty[20040] = qty[40];
         qty.erase(40);
       },
       {40, 20040, 40}},
      {"UPDATE Sales SET Qty = 7 WHERE Id = 41", [&] { qty[41] = 7; }, {41, 41}},
      {"DELETE FROM Sales WHERE Id = 41", [&] { qty.erase(41); }, {41, 42, 41}},
      {"INSERT INTO Sales (Id, Qty) VALUES (41, 99)", [&] { qty[41] = 99; }, {41, 41}},
      {"DELETE FROM Sales WHERE Id = 20040", [&] { qty.erase(20040); }, {20040, 40}},
      {"INSERT INTO Sales (Id, Qty) VALUES (40, 5)", [&] { qty[40] = 5; }, {40, 20040, 40}},
  };
  // The second pass starts where the first left the rows.
  for (const bool live : {true, false}) {
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = live;
    statement.Prepare("SELECT Id, Qty FROM Sales WHERE Id = ?");
    for (const Step& step : steps) {
      if (step.Write != nullptr) {
        TQueryStatement write(*otherDirectory);
        write.Prepare(step.Write);
        TDataCursor* none = nullptr;
        write.Execute(none, nullptr);
        step.Model();
      }
      for (const int32_t id : step.Lookups) {
        const TParameterValues values = ParametersOf({id});
        TDataCursor* cursor = nullptr;
        statement.Execute(cursor, &values);
        const TRows rows = RowsOf(*cursor);
        const auto found = qty.find(id);
        const TRows expected =
            found == qty.end() ? TRows{} : TRows{std::to_string(id) + "|" + std::to_string(found->second)};
        EXPECT_EQ(rows, expected) << id << (live ? " live" : " canned") << " after "
                                  << (step.Write ? step.Write : "-");
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(rows.size())) << id;
      }
    }
  }
}


}  // namespace
}  // namespace korvex
