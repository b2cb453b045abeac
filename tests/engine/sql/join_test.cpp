// Joins, IN sub-queries and set operations: random two- and three-table
// queries against a nested-loop reference computed here, the join graph's
// plan lines, and the counts of UNION, INTERSECT and EXCEPT.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>

#include "engine/sql/sql_join_lookup.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::Field;
using testing::SqlTest;
using TRows = std::vector<std::string>;

struct TRow {
  int32_t Id = 0;
  int32_t X = 0;
  int32_t Y = 0;
};

class Joins : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    std::mt19937 random(2718);
    // A and C have an index on X; B has none, so its joins use filters.
    tables_["A"] = Fill("A", 40, 6, random, true);
    tables_["B"] = Fill("B", 25, 6, random, false);
    tables_["C"] = Fill("C", 15, 6, random, true);
  }

  // The ids of the source tables' current rows, "|" between them.
  static std::string Combination(TDataQuery& query) {
    std::string text;
    for (const auto& table : query.SourceTables) {
      int32_t id = 0;
      bool isNull = false;
      table->Cursor->GetFieldData(1, table->RecordBuffer.data(), isNull, &id);
      text += (text.empty() ? "" : "|") + (isNull ? std::string("NULL") : std::to_string(id));
    }
    return text;
  }

  // The driver's rows walked forwards, and walked backwards turned round.
  static std::pair<TRows, TRows> DriverWalks(TDataQuery& query) {
    TRows forward;
    for (bool more = query.DriverFirstRow(); more; more = query.DriverNextRow()) forward.push_back(Combination(query));
    TRows backward;
    for (bool more = query.DriverLastRow(); more; more = query.DriverPriorRow()) backward.push_back(Combination(query));
    std::reverse(backward.begin(), backward.end());
    return {forward, backward};
  }

  // The query of a new statement, prepared and executed.
  TDataQuery& ExecutedQuery(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    return *statement.Query();
  }

  // Which way the statement's one join read its target: "range", "memory",
  // "turned" (the outer rows in memory, the target walked) or "filter".
  std::string JoinWay(const std::string& sql) {
    for (const auto& table : ExecutedQuery(sql).SourceTables)
      for (const auto& join : table->Joins)
        return std::string(join->UsesRange ? "range"
                                           : (join->HashRows ? "memory" : (join->Turned ? "turned" : "filter")));
    return std::string();
  }

  std::vector<TRow> Fill(const std::string& name, int rows, int spread, std::mt19937& random, bool indexX) {
    CreateTable(name, {Field(1, "Id", dtInteger), Field(2, "X", dtInteger), Field(3, "Y", dtInteger)}, 1,
                indexX ? 2 : 0);
    TDataCursor cursor(*directory_);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    std::vector<TRow> result;
    for (int i = 1; i <= rows; ++i) {
      TRow row{i, static_cast<int32_t>(random() % spread), static_cast<int32_t>(random() % spread)};
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &row.Id);
      cursor.SetFieldData(2, record.data(), false, false, &row.X);
      cursor.SetFieldData(3, record.data(), false, false, &row.Y);
      cursor.AppendRecord(record.data());
      result.push_back(row);
    }
    cursor.CloseCursor();
    return result;
  }

  TRows Rows(const std::string& sql, std::string* plan = nullptr) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr, plan != nullptr, plan);
    TRows rows;
    if (!cursor) return rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string text;
      for (int n = 1; n <= cursor->FieldCount(); ++n) {
        if (cursor->CursorField(n).Hidden) continue;
        int32_t value = 0;
        bool isNull = false;
        cursor->GetFieldData(n, record.data(), isNull, &value);
        if (!text.empty()) text += "|";
        text += isNull ? std::string("NULL") : std::to_string(value);
      }
      rows.push_back(text);
    }
    return rows;
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::map<std::string, std::vector<TRow>> tables_;
};

// ---- random joins against nested loops ----------------------------------------------------

using TOptRow = std::optional<TRow>;
using TCombo = std::vector<TOptRow>;  // A, B, C

int32_t Column(const TOptRow& row, char column) {
  return column == 'X' ? row->X : (column == 'Y' ? row->Y : row->Id);
}

// One generated query: its text and the reference's join and WHERE tests.
struct TCase {
  std::string Sql;
  std::vector<std::string> Tables;                  // in FROM order
  std::vector<int> Kinds;                           // per joined table: 1 inner, 2 left, 3 right, 0 FROM list
  std::vector<std::function<bool(const TCombo&)>> On;  // per joined table
  std::function<bool(const TCombo&)> Where;
};

int Index(const std::string& table) { return table[0] - 'A'; }

TEST_F(Joins, RandomQueriesMatchNestedLoops) {
  std::mt19937 random(31337);
  const char* const kColumns = "XY";
  for (int round = 0; round < 200; ++round) {
    const bool three = round % 2 == 1;
    std::vector<std::string> names = {"A", "B", "C"};
    if (!three) names.pop_back();
    if (random() % 3 == 0) std::swap(names[0], names[1]);
    // Each later table is joined to an earlier one on an equality of columns.
    TCase c;
    c.Tables = names;
    std::string from = names[0];
    std::string where;
    const bool list = random() % 4 == 0;
    for (size_t i = 1; i < names.size(); ++i) {
      const std::string& source = names[random() % i];
      const char sc = kColumns[random() % 2];
      const char tc = kColumns[random() % 2];
      std::string condition = source + "." + sc + " = " + names[i] + "." + tc;
      const int si = Index(source);
      const int ti = Index(names[i]);
      // Sometimes a second part: a comparison of the two tables, or a test
      // of the joined table alone.
      const int more = static_cast<int>(random() % 4);
      const auto k = static_cast<int32_t>(random() % 6);
      if (more == 1) condition += " AND " + source + ".Id < " + names[i] + ".Id";
      if (more == 2) condition += " AND " + names[i] + ".Y <> " + std::to_string(k);
      const std::function<bool(const TCombo&)> on = [si, ti, sc, tc, more, k](const TCombo& combo) {
        return combo[si] && combo[ti] && Column(combo[si], sc) == Column(combo[ti], tc) &&
               (more != 1 || combo[si]->Id < combo[ti]->Id) && (more != 2 || combo[ti]->Y != k);
      };
      int kind = list ? 0 : static_cast<int>(1 + random() % 3);
      // A right join only from the first pair (the reference turns it round).
      if (kind == 3 && (i != 1 || three)) kind = 2;
      // A join from the target of an outer join runs inside it (a missing
      // row of that target ends in NULLs whatever the later join finds),
      // which only an outer join from there shares with the reference.
      if (kind == 1 && i == 2 && source == names[1] && c.Kinds[0] == 2) kind = 2;
      c.Kinds.push_back(kind);
      c.On.push_back(on);
      if (kind == 0) {
        from += ", " + names[i];
        where += (where.empty() ? "" : " AND ") + condition;
      } else {
        from += std::string(kind == 1 ? " JOIN " : (kind == 2 ? " LEFT OUTER JOIN " : " RIGHT OUTER JOIN ")) +
                names[i] + " ON " + condition;
      }
    }
    // A WHERE condition on either side, or one that mixes the tables.
    std::function<bool(const TCombo&)> extra = [](const TCombo&) { return true; };
    const int pick = static_cast<int>(random() % 4);
    const std::string& t1 = names[random() % names.size()];
    const std::string& t2 = names[random() % names.size()];
    const int32_t k = static_cast<int32_t>(random() % 6);
    const int i1 = Index(t1);
    const int i2 = Index(t2);
    if (pick == 1) {
      where += (where.empty() ? "" : " AND ") + t1 + ".Y = " + std::to_string(k);
      extra = [i1, k](const TCombo& combo) { return combo[i1] && combo[i1]->Y == k; };
    } else if (pick == 2) {
      where += (where.empty() ? "" : " AND ") + t1 + ".X < " + std::to_string(k);
      extra = [i1, k](const TCombo& combo) { return combo[i1] && combo[i1]->X < k; };
    } else if (pick == 3) {
      where += (where.empty() ? "" : " AND ") + std::string("(") + t1 + ".Y > " + std::to_string(k) + " OR " + t2 +
               ".X = " + std::to_string(k) + ")";
      extra = [i1, i2, k](const TCombo& combo) {
        return (combo[i1] && combo[i1]->Y > k) || (combo[i2] && combo[i2]->X == k);
      };
    }
    std::string select;
    for (const std::string& name : names) select += (select.empty() ? "" : ", ") + name + ".Id";
    c.Sql = "SELECT " + select + " FROM " + from + (where.empty() ? "" : " WHERE " + where);

    // Nested loops over the FROM order: inner and list joins keep the
    // combinations that meet the condition; a left join keeps a row of its
    // outer side with NULLs when nothing meets it.
    std::vector<TCombo> combos = {TCombo(3)};
    const auto extend = [&](size_t i) {
      const std::vector<TRow>& rows = tables_[names[i]];
      const int index = Index(names[i]);
      std::vector<TCombo> next;
      for (const TCombo& combo : combos) {
        bool any = false;
        for (const TRow& row : rows) {
          TCombo candidate = combo;
          candidate[index] = row;
          if (i > 0 && !c.On[i - 1](candidate)) continue;
          any = true;
          next.push_back(candidate);
        }
        if (!any && i > 0 && c.Kinds[i - 1] == 2) next.push_back(combo);
      }
      combos = std::move(next);
    };
    if (!c.Kinds.empty() && c.Kinds[0] == 3) {
      // a RIGHT JOIN b: every row of b, with the rows of a that meet it.
      std::vector<TCombo> next;
      const int ai = Index(names[0]);
      const int bi = Index(names[1]);
      for (const TRow& b : tables_[names[1]]) {
        bool any = false;
        for (const TRow& a : tables_[names[0]]) {
          TCombo candidate(3);
          candidate[ai] = a;
          candidate[bi] = b;
          if (!c.On[0](candidate)) continue;
          any = true;
          next.push_back(candidate);
        }
        if (!any) {
          TCombo candidate(3);
          candidate[bi] = b;
          next.push_back(candidate);
        }
      }
      combos = std::move(next);
      for (size_t i = 2; i < names.size(); ++i) extend(i);
    } else {
      for (size_t i = 0; i < names.size(); ++i) extend(i);
    }
    TRows expected;
    for (const TCombo& combo : combos) {
      if (!extra(combo)) continue;
      std::string text;
      for (const std::string& name : names) {
        const TOptRow& row = combo[Index(name)];
        text += (text.empty() ? "" : "|") + (row ? std::to_string(row->Id) : std::string("NULL"));
      }
      expected.push_back(text);
    }
    ASSERT_EQ(Sorted(Rows(c.Sql)), Sorted(expected)) << c.Sql;
  }
}

// The three ways a join reads its target: an index range for a few outer
// rows, the target's rows by value in memory, and a filter rebuilt for each
// outer row when the condition is more than one equality.
TEST_F(Joins, RangeMemoryAndFilterJoinsAgree) {
  std::mt19937 random(99);
  tables_["D"] = Fill("D", 700, 10, random, true);
  tables_["E"] = Fill("E", 4, 10, random, false);
  const auto reference = [&](const std::string& left, const std::string& right,
                             const std::function<bool(const TRow&, const TRow&)>& on) {
    TRows rows;
    for (const TRow& l : tables_[left])
      for (const TRow& r : tables_[right])
        if (on(l, r)) rows.push_back(std::to_string(l.Id) + "|" + std::to_string(r.Id));
    return Sorted(rows);
  };
  // Few rows of D per outer row: a range of its primary index.
  EXPECT_EQ(Sorted(Rows("SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.Id")),
            reference("E", "D", [](const TRow& e, const TRow& d) { return e.X == d.Id; }));
  EXPECT_EQ(JoinWay("SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.Id"), "range");
  // A tenth of D per outer row: D read once into memory, index or not.
  EXPECT_EQ(Sorted(Rows("SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.X")),
            reference("E", "D", [](const TRow& e, const TRow& d) { return e.X == d.X; }));
  EXPECT_EQ(JoinWay("SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.X"), "memory");
  EXPECT_EQ(Sorted(Rows("SELECT D.Id, E.Id FROM D JOIN E ON D.Y = E.Y")),
            reference("D", "E", [](const TRow& d, const TRow& e) { return d.Y == e.Y; }));
  EXPECT_EQ(JoinWay("SELECT D.Id, E.Id FROM D JOIN E ON D.Y = E.Y"), "memory");
  // With more parts: one equality chooses the rows, the others are checked
  // on each of them.
  EXPECT_EQ(Sorted(Rows("SELECT A.Id, B.Id FROM A JOIN B ON A.X = B.X AND A.Y < B.Y")),
            reference("A", "B", [](const TRow& a, const TRow& b) { return a.X == b.X && a.Y < b.Y; }));
  EXPECT_EQ(JoinWay("SELECT A.Id, B.Id FROM A JOIN B ON A.X = B.X AND A.Y < B.Y"), "memory");
  EXPECT_EQ(Sorted(Rows("SELECT E.Id, D.Id FROM E JOIN D ON E.Y <> D.Y AND E.X = D.Id")),
            reference("E", "D", [](const TRow& e, const TRow& d) { return e.Y != d.Y && e.X == d.Id; }));
  EXPECT_EQ(JoinWay("SELECT E.Id, D.Id FROM E JOIN D ON E.Y <> D.Y AND E.X = D.Id"), "range");
  // No equality on a bare column of the target: a filter per outer row.
  EXPECT_EQ(Sorted(Rows("SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.X + 1")),
            reference("E", "D", [](const TRow& e, const TRow& d) { return e.X == d.X + 1; }));
  EXPECT_EQ(JoinWay("SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.X + 1"), "filter");
  // On a range, an outer value that the joined column cannot hold exactly
  // matches nothing; one it holds exactly matches its equal.
  for (const char* sql : {"SELECT E.Id, D.Id FROM E JOIN D ON E.X + 0.5 = D.Id",
                          "SELECT E.Id, D.Id FROM E JOIN D ON E.X * 1.0 = D.Id"}) {
    const double add = std::string(sql).find("0.5") != std::string::npos ? 0.5 : 0;
    EXPECT_EQ(Sorted(Rows(sql)), reference("E", "D", [add](const TRow& e, const TRow& d) { return e.X + add == d.Id; }))
        << sql;
    EXPECT_EQ(JoinWay(sql), "range") << sql;
  }
}

// A target too large for memory whose ranges would reach a good part of
// it is walked once, turned round, with the outer rows in memory; a few
// short ranges still read it through its index. D is large enough for a
// block scan to pay.
TEST_F(Joins, ATargetTooLargeForMemoryIsWalkedOnceRatherThanByLongRanges) {
  std::mt19937 random(7);
  tables_["D"] = Fill("D", 7000, 10, random, true);
  tables_["E"] = Fill("E", 4, 10, random, false);
  const int64_t bound = TJoin::MaxRowsBytes();
  TJoin::SetMaxRowsBytes(4096);  // E's rows fit, D's do not
  TRows byValue;
  for (const TRow& e : tables_["E"])
    for (const TRow& d : tables_["D"])
      if (e.X == d.X) byValue.push_back(std::to_string(e.Id) + "|" + std::to_string(d.Id));
  TRows byKey;
  for (const TRow& e : tables_["E"])
    for (const TRow& d : tables_["D"])
      if (e.X == d.Id) byKey.push_back(std::to_string(e.Id) + "|" + std::to_string(d.Id));
  // Written large table first: the optimiser drives from E, and the
  // answer's key (D's primary key) orders the rows of the walk.
  const std::string longRanges = "SELECT E.Id, D.Id FROM D JOIN E ON D.X = E.X";
  const std::string shortRanges = "SELECT E.Id, D.Id FROM D JOIN E ON D.Id = E.X";
  EXPECT_EQ(JoinWay(longRanges), "turned");
  const TRows turned = Rows(longRanges);
  EXPECT_EQ(Sorted(turned), Sorted(byValue));
  EXPECT_EQ(JoinWay(shortRanges), "range");
  EXPECT_EQ(Sorted(Rows(shortRanges)), Sorted(byKey));
  TJoin::SetMaxRowsBytes(bound);
  // The answer keeps its key's order (D's primary key) whichever way D was read.
  const auto dId = [](const std::string& row) { return std::stoi(row.substr(row.find('|') + 1)); };
  EXPECT_TRUE(std::is_sorted(turned.begin(), turned.end(),
                             [&](const std::string& a, const std::string& b) { return dId(a) < dId(b); }));
}

// A join of two tables of one size whose records are over the bound for
// memory, but whose columns the statement reads are not, keeps those
// columns of the target in memory instead of a range per outer row; read
// more of the target and it goes back to the ranges.
TEST_F(Joins, ATargetWhoseReadColumnsFitInMemoryIsKeptThereWhateverItsRecords) {
  std::mt19937 random(11);
  const std::vector<TRow> f = tables_["F"] = Fill("F", 3000, 3000, random, true);
  const int64_t bound = TJoin::MaxRowsBytes();
  TJoin::SetMaxRowsBytes(3000 * 12);  // Id and X (5 bytes each) fit, Id, X and Y do not, nor records
  TRows idsOnly, withY;
  for (const TRow& a : f)
    for (const TRow& b : f)
      if (a.X == b.X) {
        idsOnly.push_back(std::to_string(a.Id) + "|" + std::to_string(b.Id));
        withY.push_back(idsOnly.back() + "|" + std::to_string(b.Y));
      }
  const std::string narrow = "SELECT a.Id, b.Id FROM F a JOIN F b ON a.X = b.X";
  const std::string wide = "SELECT a.Id, b.Id, b.Y FROM F a JOIN F b ON a.X = b.X";
  EXPECT_EQ(JoinWay(narrow), "memory");
  EXPECT_EQ(Sorted(Rows(narrow)), Sorted(idsOnly));
  EXPECT_EQ(JoinWay(wide), "range");
  EXPECT_EQ(Sorted(Rows(wide)), Sorted(withY));
  TJoin::SetMaxRowsBytes(bound);
}

// Moving back from the last combination visits the combinations of the
// forward walk in reverse, through every way of reading a target, outer
// joins with their null-extended rows, residual conditions and chains of
// three tables.
TEST_F(Joins, BackwardNavigationReversesTheForwardWalk) {
  std::mt19937 random(5);
  tables_["D"] = Fill("D", 700, 10, random, true);
  tables_["E"] = Fill("E", 4, 10, random, false);
  const char* const kQueries[] = {
      "SELECT E.Id, D.Id FROM E JOIN D ON E.X = D.Id",                          // index range
      "SELECT D.Id, E.Id FROM D LEFT OUTER JOIN E ON D.Y = E.Y",                // rows in memory
      "SELECT A.Id, B.Id FROM A LEFT OUTER JOIN B ON A.X = B.X AND A.Y < B.Y",  // in memory, a part checked
      "SELECT A.Id, B.Id FROM A LEFT OUTER JOIN B ON A.X = B.Y + 1",            // filter
      "SELECT A.Id, B.Id FROM A JOIN B ON NOT (A.X = B.Y + A.Y)",               // residual condition
      "SELECT A.Id, B.Id, C.Id FROM A LEFT OUTER JOIN B ON A.X = B.Y JOIN C ON B.X = C.Y NOJOINOPTIMIZE",
      "SELECT A.Id, B.Id, C.Id FROM A JOIN B ON A.Y = B.X LEFT OUTER JOIN C ON A.X = C.X NOJOINOPTIMIZE",
      "SELECT B.Id, E.Id FROM B, E",                                            // cross product
  };
  for (const char* sql : kQueries) {
    TDataQuery& query = ExecutedQuery(sql);
    const auto [forward, backward] = DriverWalks(query);
    EXPECT_FALSE(forward.empty()) << sql;
    EXPECT_EQ(backward, forward) << sql;
    // Forwards again after the backward walk.
    TRows again;
    for (bool more = query.DriverFirstRow(); more; more = query.DriverNextRow()) again.push_back(Combination(query));
    EXPECT_EQ(again, forward) << sql;
  }
}

// ---- the join graph in the plan -----------------------------------------------------------

TEST_F(Joins, FromListComparisonBecomesInnerJoinAndMixedOrScans) {
  std::string plan;
  Rows("SELECT A.Id, B.Id FROM A, B WHERE A.X = B.Y", &plan);
  EXPECT_NE(plan.find("with the INNER JOIN expression:"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("WHERE Clause Execution"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Scan Expression Execution"), std::string::npos) << plan;

  plan.clear();
  Rows("SELECT A.Id, B.Id FROM A, B WHERE A.X = B.Y OR A.Y = 1", &plan);
  EXPECT_NE(plan.find("Scan Expression Execution"), std::string::npos) << plan;
  EXPECT_NE(plan.find("CARTESIAN JOIN"), std::string::npos) << plan;
}

// Two conditions across tables scanned per row: the plan shows them joined by AND.
TEST_F(Joins, AScanExpressionOfTwoConditionsShowsItsAnd) {
  std::string plan;
  Rows("SELECT A.Id, B.Id FROM A, B WHERE (A.X = B.Y OR A.Y = 1) AND (A.Y = B.X OR B.Y = 2)", &plan);
  const size_t section = plan.find("Scan Expression Execution");
  ASSERT_NE(section, std::string::npos) << plan;
  EXPECT_NE(plan.find("A.Y = 1 AND A.Y = B.X", section), std::string::npos) << plan;
}

TEST_F(Joins, DriverIsTheSmallerTableUnlessNoJoinOptimize) {
  std::string plan;
  Rows("SELECT A.Id, C.Id FROM A JOIN C ON A.X = C.X", &plan);
  EXPECT_NE(plan.find("Optimized Join Ordering"), std::string::npos) << plan;
  EXPECT_NE(plan.find("The driver table is the C table (C)"), std::string::npos) << plan;
  plan.clear();
  Rows("SELECT A.Id, C.Id FROM A JOIN C ON A.X = C.X NOJOINOPTIMIZE", &plan);
  EXPECT_NE(plan.find("have not been attempted to be optimized"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Optimized Join Ordering"), std::string::npos) << plan;
}

TEST_F(Joins, RightJoinEqualsSwappedLeftJoin) {
  EXPECT_EQ(Sorted(Rows("SELECT A.Id, B.Id FROM A RIGHT OUTER JOIN B ON A.X = B.Y")),
            Sorted(Rows("SELECT A.Id, B.Id FROM B LEFT OUTER JOIN A ON A.X = B.Y")));
}

TEST_F(Joins, LeftJoinKeepsItsFlagConditionInTheJoin) {
  // The row of A without a B of that flag is still there, with NULLs.
  const TRows rows = Rows("SELECT A.Id, B.Id FROM A LEFT OUTER JOIN B ON A.X = B.X AND B.Y = 99");
  EXPECT_EQ(rows.size(), tables_["A"].size());
  for (const std::string& row : rows) EXPECT_NE(row.find("|NULL"), std::string::npos) << row;
}

TEST_F(Joins, RefusedJoinClauses) {
  const testing::TSqlError noSource = PrepareError("SELECT A.Id FROM A JOIN B ON B.X = 1");
  EXPECT_EQ(noSource.Code, 11949);
  EXPECT_NE(noSource.Message.find("JOIN clause expression for table B is invalid"), std::string::npos)
      << noSource.Message;
  const testing::TSqlError later = PrepareError("SELECT A.Id FROM A JOIN B ON B.X = C.X JOIN C ON A.X = C.X");
  EXPECT_EQ(later.Code, 11949);
  EXPECT_NE(later.Message.find("in JOIN clause expression is invalid"), std::string::npos) << later.Message;
}

// ---- sub-queries ------------------------------------------------------------------------

TEST_F(Joins, InAndNotInSubQueries) {
  std::set<int32_t> values;
  for (const TRow& b : tables_["B"])
    if (b.Y > 2) values.insert(b.X);
  TRows in;
  TRows notIn;
  for (const TRow& a : tables_["A"]) (values.count(a.Y) ? in : notIn).push_back(std::to_string(a.Id));
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM A WHERE Y IN (SELECT X FROM B WHERE Y > 2)")), Sorted(in));
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM A WHERE Y NOT IN (SELECT X FROM B WHERE Y > 2)")), Sorted(notIn));
  // With a filter of the table next to it, and inside a join.
  TRows both;
  for (const TRow& a : tables_["A"])
    if (a.X == 1 && values.count(a.Y)) both.push_back(std::to_string(a.Id));
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM A WHERE X = 1 AND Y IN (SELECT X FROM B WHERE Y > 2)")), Sorted(both));
  TRows joined;
  for (const TRow& a : tables_["A"])
    for (const TRow& c : tables_["C"])
      if (a.X == c.X && values.count(c.Y)) joined.push_back(std::to_string(a.Id) + "|" + std::to_string(c.Id));
  EXPECT_EQ(Sorted(Rows("SELECT A.Id, C.Id FROM A JOIN C ON A.X = C.X WHERE C.Y IN (SELECT X FROM B WHERE Y > 2)")),
            Sorted(joined));
}

// Without a plan a sub-query's rows go straight into its lookup; with one
// they go through its answer table. Both give the same rows, for every form
// of sub-query, and a statement run again sees the sub-query's new rows.
TEST_F(Joins, SubQueryRowsGiveTheSameLookupWithAndWithoutAnswer) {
  const std::vector<std::string> kQueries = {
      "SELECT Id FROM A WHERE Y IN (SELECT X FROM B WHERE Y > 2)",
      "SELECT Id FROM A WHERE Y NOT IN (SELECT X FROM B WHERE Y > 2)",
      "SELECT Id FROM A WHERE Y IN (SELECT X + 1 FROM B WHERE Y < 3)",
      "SELECT Id FROM A WHERE Y IN (SELECT DISTINCT X FROM C)",
      "SELECT Id FROM A WHERE Y IN (SELECT X FROM B ORDER BY X DESC TOP 3)",
      "SELECT Id FROM A WHERE Y IN (SELECT X FROM B WHERE Y = 1 UNION SELECT Y FROM C WHERE X = 2)",
      "SELECT Id FROM A WHERE Y IN (SELECT C.Y FROM B LEFT OUTER JOIN C ON B.Id = C.Id)",
      "SELECT Id FROM A WHERE Y NOT IN (SELECT C.Y FROM B LEFT OUTER JOIN C ON B.Id = C.Id WHERE B.Y > 1)",
      "SELECT Id FROM A WHERE X IN (SELECT Y FROM B WHERE X IN (SELECT Y FROM C WHERE X > 1))",
      "SELECT Id FROM A WHERE Y IN (SELECT X FROM B WHERE Id > 1000)",
      "SELECT Id FROM A WHERE Y NOT IN (SELECT X FROM B WHERE Id > 1000)",
  };
  for (const std::string& sql : kQueries) {
    std::string plan;
    const TRows planned = Rows(sql, &plan);
    EXPECT_EQ(Sorted(Rows(sql)), Sorted(planned)) << sql;
  }
  // B's rows past C's 15 test NULL, and NULL is in the set of C.Y over A.
  EXPECT_EQ(Rows("SELECT B.Id FROM B LEFT OUTER JOIN C ON B.Id = C.Id WHERE C.Y IN (SELECT C.Y FROM A LEFT OUTER "
                 "JOIN C ON A.Id = C.Id)")
                .size(),
            tables_["B"].size());

  TQueryStatement& statement = NewStatement();
  statement.Prepare("SELECT Id FROM A WHERE Y IN (SELECT X FROM B WHERE Y > 2)");
  const auto count = [&] {
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr);
    return cursor ? static_cast<int64_t>(cursor->GetRecordCount()) : -1;
  };
  EXPECT_EQ(count(), static_cast<int64_t>(Rows("SELECT Id FROM A WHERE Y IN (SELECT X FROM B WHERE Y > 2)").size()));
  Rows("UPDATE B SET Y = 0");
  EXPECT_EQ(count(), 0);
}

// A sub-query whose rows only fill its lookup makes no answer table; a run
// with a plan makes it (its rows go through it), and later runs without
// one leave it empty. Every run gives the same rows.
TEST_F(Joins, SubQueryAnswerTableOnlyWhenARunStoresItsRows) {
  // Answers in a folder of this test's own (tests running beside it make theirs in the working folder).
  session_->SetPrivateDirectory(folder_.Path());
  const std::string folder = session_->GetPrivateDirectory();
  const auto tables = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      count += entry.path().extension() == ".dat" ? 1 : 0;
    return count;
  };
  const int start = tables();
  const std::string sql = "SELECT Id FROM A WHERE Y NOT IN (SELECT X FROM B WHERE Y > 2)";
  const TRows expected = Sorted(Rows(sql));
  ASSERT_FALSE(expected.empty());
  const int before = tables();
  TQueryStatement& statement = NewStatement();
  statement.Prepare(sql);
  const auto run = [&](bool plan) {
    std::string text;
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr, plan, plan ? &text : nullptr);
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      int32_t id = 0;
      bool isNull = false;
      cursor->GetFieldData(1, record.data(), isNull, &id);
      rows.push_back(std::to_string(id));
    }
    return Sorted(rows);
  };
  EXPECT_EQ(run(false), expected);
  EXPECT_EQ(tables(), before + 1);  // the statement's own answer
  EXPECT_EQ(run(true), expected);
  EXPECT_EQ(tables(), before + 2);
  EXPECT_EQ(run(false), expected);
  Rows("UPDATE B SET Y = 0");
  const TRows all = Sorted(Rows("SELECT Id FROM A"));
  EXPECT_EQ(run(false), all);
  EXPECT_EQ(run(true), all);
  statements_.clear();
  EXPECT_EQ(tables(), start);
}

// An IN sub-query on an indexed whole-number column reads the rows of its
// keys through the index: the same rows, in the answer's order, as the
// test of every row; forms the index cannot serve (NOT IN, OR, other types,
// NULL in the set) are still tested row by row.
TEST_F(Joins, InSubQueryOnAnIndexedColumnGivesTheRowsOfItsKeys) {
  const auto values = [&](const std::string& table, const std::function<bool(const TRow&)>& keep, char column) {
    std::set<int32_t> result;
    for (const TRow& row : tables_[table])
      if (keep(row)) result.insert(column == 'X' ? row.X : row.Y);
    return result;
  };
  // Sets of a few of the six values, so that the rows they leave out show.
  const std::set<int32_t> bFew = values("B", [](const TRow& r) { return r.Id <= 2; }, 'Y');
  const std::set<int32_t> cFew = values("C", [](const TRow& r) { return r.Id <= 3; }, 'X');
  const std::set<int32_t> bFirst = values("B", [](const TRow& r) { return r.Id < 5; }, 'Y');
  const std::set<int32_t> cHigh = values("C", [](const TRow& r) { return r.Y > 2; }, 'X');
  const std::set<int32_t> aZero = values("A", [](const TRow& r) { return r.Y == 0 && r.Id < 8; }, 'X');
  ASSERT_LT(bFew.size(), 3u);
  ASSERT_LT(cFew.size(), 4u);
  const struct {
    std::string Sql;
    std::function<bool(const TRow&)> Keep;
  } kCases[] = {
      {"SELECT Id FROM A WHERE X IN (SELECT Y FROM B WHERE Id <= 2)", [&](const TRow& a) { return bFew.count(a.X) > 0; }},
      {"SELECT Id FROM A WHERE X IN (SELECT X FROM C WHERE Id <= 3) AND Y < 3",
       [&](const TRow& a) { return cFew.count(a.X) > 0 && a.Y < 3; }},
      {"SELECT Id FROM A WHERE Y > 1 AND X IN (SELECT Y FROM B WHERE Id < 5) AND X IN (SELECT X FROM C WHERE Y > 2)",
       [&](const TRow& a) { return a.Y > 1 && bFirst.count(a.X) > 0 && cHigh.count(a.X) > 0; }},
      {"SELECT Id FROM A WHERE X IN (SELECT X FROM A WHERE Y = 0 AND Id < 8) AND X >= 2",
       [&](const TRow& a) { return aZero.count(a.X) > 0 && a.X >= 2; }},
      {"SELECT Id FROM A WHERE X IN (SELECT X FROM C WHERE Id <= 3) AND Y IN (SELECT Y FROM B WHERE Id <= 2)",
       [&](const TRow& a) { return cFew.count(a.X) > 0 && bFew.count(a.Y) > 0; }},
      {"SELECT Id FROM A WHERE X NOT IN (SELECT Y FROM B WHERE Id <= 2)",
       [&](const TRow& a) { return bFew.count(a.X) == 0; }},
      {"SELECT Id FROM A WHERE X IN (SELECT Y FROM B WHERE Id <= 2) OR Y = 2",
       [&](const TRow& a) { return bFew.count(a.X) > 0 || a.Y == 2; }},
      {"SELECT Id FROM A WHERE X IN (SELECT Y + 0.5 FROM B)", [](const TRow&) { return false; }},
      {"SELECT Id FROM A WHERE X IN (SELECT CAST(Y AS FLOAT) FROM B WHERE Id <= 2)",
       [&](const TRow& a) { return bFew.count(a.X) > 0; }},
      {"SELECT Id FROM A WHERE X IN (SELECT Id FROM B WHERE Id > 1000)", [](const TRow&) { return false; }},
  };
  for (const auto& c : kCases) {
    TRows expected;
    for (const TRow& a : tables_["A"])
      if (c.Keep(a)) expected.push_back(std::to_string(a.Id));
    EXPECT_EQ(Rows(c.Sql), expected) << c.Sql;
  }

  // Deleted rows stay out; an outer NULL meets the NULL of an outer join's set.
  Rows("DELETE FROM A WHERE Id <= 10");
  Rows("INSERT INTO A (Id, Y) VALUES (41, 1)");
  TRows expected;
  for (const TRow& a : tables_["A"])
    if (a.Id > 10 && cFew.count(a.X) > 0) expected.push_back(std::to_string(a.Id));
  EXPECT_EQ(Rows("SELECT Id FROM A WHERE X IN (SELECT X FROM C WHERE Id <= 3)"), expected);
  expected.clear();
  for (const TRow& a : tables_["A"])
    if (a.Id > 10 && cFew.count(a.X) > 0) expected.push_back(std::to_string(a.Id));
  expected.push_back("41");
  EXPECT_EQ(Rows("SELECT Id FROM A WHERE X IN (SELECT C.X FROM B LEFT OUTER JOIN C ON B.Id = C.Id AND C.Id <= 3)"),
            expected);

  // A prepared statement run again reads the keys of the sub-query's new rows.
  TQueryStatement& statement = NewStatement();
  statement.Prepare("SELECT Id FROM A WHERE X IN (SELECT X FROM C WHERE Id <= 3 AND Y > 100)");
  const auto count = [&] {
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr);
    return cursor ? static_cast<int64_t>(cursor->GetRecordCount()) : -1;
  };
  EXPECT_EQ(count(), 0);
  Rows("UPDATE C SET Y = 200");
  int64_t now = 0;
  for (const TRow& a : tables_["A"]) now += a.Id > 10 && cFew.count(a.X) > 0 ? 1 : 0;
  EXPECT_GT(now, 0);
  EXPECT_EQ(count(), now);
}

// The plan's sub-query section gives the estimate of the filter "answer
// column = outer value" on the sub-query's answer (ordered by that column)
// for the first outer row, although the values are looked up in memory.
TEST_F(Joins, SubQueryPlanGivesTheEstimateOfItsAnswerFilter) {
  const auto section = [&](const std::string& sql) {
    std::string plan;
    Rows(sql, &plan);
    plan = std::regex_replace(plan, std::regex("\r\n"), "\n");
    const size_t start = plan.find("Sub-Query Execution");
    if (start == std::string::npos) return plan;
    return plan.substr(start, plan.find("\n\n", plan.find("is ", plan.find("The expression:", start))) - start);
  };
  EXPECT_EQ(section("SELECT Id FROM A WHERE Y IN (SELECT X FROM C WHERE Y > 2)"), R"(Sub-Query Execution
-------------------

The expression:

Y IN SELECT X FROM C WHERE Y > 2

is OPTIMIZED and is estimated to cost 13 bytes per candidate row)");
  EXPECT_EQ(section("SELECT Id FROM A WHERE Y NOT IN (SELECT X FROM B)"), R"(Sub-Query Execution
-------------------

The expression:

Y NOT IN SELECT X FROM B

is OPTIMIZED and is estimated to cost 78 bytes per candidate row)");
}

// The dialect has IN sub-queries only, run once before their statement: a
// scalar sub-query, EXISTS, or a sub-query that names a column of the
// outer query is refused at preparation, never run to a wrong answer.
TEST_F(Joins, SubQueryFormsOutsideTheDialectAreRefused) {
  const struct {
    const char* Sql;
    const char* Text;
  } kCases[] = {
      {"SELECT Id FROM A WHERE X = (SELECT X FROM B)", "Expected ) but instead found X"},
      {"SELECT (SELECT X FROM B) FROM A", "Expected ) but instead found X"},
      {"SELECT Id FROM A WHERE EXISTS (SELECT X FROM B)", "Expected end of statement"},
      {"SELECT Id FROM A WHERE X IN (SELECT X FROM B WHERE B.Y = A.Y)", "found A.Y"},
      {"SELECT Id FROM A WHERE X IN (SELECT A.X FROM B)", "found A.X"},
      {"SELECT Id FROM A WHERE X IN (SELECT X FROM B WHERE Y IN (SELECT Y FROM C WHERE C.X = A.X))", "found A.X"},
      {"SELECT Id FROM A WHERE X IN (SELECT X, Y FROM B)", "cannot be more than 1"},
  };
  for (const auto& c : kCases) {
    const testing::TSqlError error = PrepareError(c.Sql);
    EXPECT_EQ(error.Code, 11949) << c.Sql;
    EXPECT_NE(error.Message.find(c.Text), std::string::npos) << c.Sql << ": " << error.Message;
  }
}

// ---- set operations ---------------------------------------------------------------------

TEST_F(Joins, SetOperationCounts) {
  const auto values = [&](const std::string& table, char column) {
    std::multiset<int32_t> result;
    for (const TRow& row : tables_[table]) result.insert(column == 'X' ? row.X : row.Y);
    return result;
  };
  const std::multiset<int32_t> a = values("A", 'X');
  const std::multiset<int32_t> b = values("B", 'X');
  const auto texts = [](const std::multiset<int32_t>& set) {
    TRows rows;
    for (int32_t v : set) rows.push_back(std::to_string(v));
    return rows;
  };
  // UNION removes the first query's own duplicates too.
  std::set<int32_t> unionSet(a.begin(), a.end());
  unionSet.insert(b.begin(), b.end());
  EXPECT_EQ(Sorted(Rows("SELECT X FROM A UNION SELECT X FROM B")),
            texts(std::multiset<int32_t>(unionSet.begin(), unionSet.end())));
  std::multiset<int32_t> all = a;
  all.insert(b.begin(), b.end());
  EXPECT_EQ(Sorted(Rows("SELECT X FROM A UNION ALL SELECT X FROM B")), texts(all));
  // INTERSECT ALL keeps min(count in A, count in B); EXCEPT ALL count(A) - count(B).
  std::multiset<int32_t> intersectAll;
  std::multiset<int32_t> exceptAll;
  std::multiset<int32_t> intersect;
  std::multiset<int32_t> except;
  for (int32_t v = 0; v < 6; ++v) {
    const size_t na = a.count(v);
    const size_t nb = b.count(v);
    for (size_t i = 0; i < std::min(na, nb); ++i) intersectAll.insert(v);
    for (size_t i = nb; i < na; ++i) exceptAll.insert(v);
    if (na && nb) intersect.insert(v);
    if (na && !nb) except.insert(v);
  }
  EXPECT_EQ(Sorted(Rows("SELECT X FROM A INTERSECT ALL SELECT X FROM B")), texts(intersectAll));
  EXPECT_EQ(Sorted(Rows("SELECT X FROM A INTERSECT SELECT X FROM B")), texts(intersect));
  EXPECT_EQ(Sorted(Rows("SELECT X FROM A EXCEPT ALL SELECT X FROM B")), texts(exceptAll));
  EXPECT_EQ(Sorted(Rows("SELECT X FROM A EXCEPT SELECT X FROM B")), texts(except));
}

TEST_F(Joins, OrderByAndTopApplyAfterTheMerge) {
  std::set<int32_t> ids;
  for (const TRow& row : tables_["B"]) ids.insert(row.Id);
  for (const TRow& row : tables_["C"]) ids.insert(row.Id * 100);
  TRows expected;
  for (auto it = ids.rbegin(); it != ids.rend() && expected.size() < 3; ++it) expected.push_back(std::to_string(*it));
  EXPECT_EQ(Rows("SELECT Id FROM B UNION SELECT Id * 100 FROM C ORDER BY 1 DESC TOP 3"), expected);
}

// ---- UPDATE and DELETE over joins ----------------------------------------------------------

TEST_F(Joins, UpdateWithJoinsChangesEachTargetRowOnce) {
  // Several B rows match most A rows: each A row still moves by 100 once.
  std::map<int32_t, int32_t> expected;
  int32_t changed = 0;
  for (const TRow& a : tables_["A"]) {
    const bool match = std::any_of(tables_["B"].begin(), tables_["B"].end(), [&](const TRow& b) { return b.X == a.X; });
    expected[a.Id] = a.Y + (match ? 100 : 0);
    changed += match ? 1 : 0;
  }
  TQueryStatement& update = NewStatement();
  update.Prepare("UPDATE A SET Y = Y + 100 FROM A, B WHERE A.X = B.X");
  TDataCursor* none = nullptr;
  update.Execute(none);
  EXPECT_EQ(update.RowsAffected, changed);
  TRows rows;
  for (const auto& [id, y] : expected) rows.push_back(std::to_string(id) + "|" + std::to_string(y));
  EXPECT_EQ(Sorted(Rows("SELECT Id, Y FROM A")), Sorted(rows));
  // With the join written as a JOIN clause and a value taken from the joined row.
  TQueryStatement& again = NewStatement();
  again.Prepare("UPDATE A SET Y = C.Id FROM A JOIN C ON A.X = C.X");
  again.Execute(none);
  int32_t joined = 0;
  for (const TRow& a : tables_["A"])
    joined += std::any_of(tables_["C"].begin(), tables_["C"].end(), [&](const TRow& c) { return c.X == a.X; });
  EXPECT_EQ(again.RowsAffected, joined);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM A JOIN C ON A.X = C.X AND A.Y = C.Id"), TRows{std::to_string(joined)});
}

TEST_F(Joins, DeleteWithJoins) {
  std::set<int32_t> kept;
  for (const TRow& a : tables_["A"])
    if (std::none_of(tables_["C"].begin(), tables_["C"].end(), [&](const TRow& c) { return c.Y == a.X; }))
      kept.insert(a.Id);
  TQueryStatement& erase = NewStatement();
  erase.Prepare("DELETE FROM A, C WHERE A.X = C.Y");
  TDataCursor* none = nullptr;
  erase.Execute(none);
  EXPECT_EQ(erase.RowsAffected, static_cast<int32_t>(tables_["A"].size() - kept.size()));
  TRows rows;
  for (int32_t id : kept) rows.push_back(std::to_string(id));
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM A")), Sorted(rows));

  const testing::TSqlError right = PrepareError("DELETE FROM A RIGHT OUTER JOIN B ON A.X = B.X");
  EXPECT_EQ(right.Code, 11949);
  EXPECT_NE(right.Message.find("A table cannot be the target of a RIGHT OUTER JOIN"), std::string::npos)
      << right.Message;
}


// A joined table read into memory keeps of each row only the fields the
// statement reads from it and lays its rows out by key: every way a
// statement reads the target's fields gives the rows of the same query
// read through a filter (which keeps whole records), texts longer than the
// keys held in the lookup table's slots included.
TEST_F(Joins, JoinedRowsInMemoryKeepWhatTheStatementReads) {
  CreateTable("W", {Field(1, "Id", dtInteger), Field(2, "X", dtInteger), Field(3, "Y", dtInteger),
                    Field(4, "Pad", dtString, 120), Field(5, "T", dtString, 20)},
              1);
  CreateTable("V", {Field(1, "Id", dtInteger), Field(2, "T", dtString, 20)}, 1);
  std::mt19937 random(5);
  const auto fill = [&](const std::string& name, int rows, const std::function<void(TDataCursor&, uint8_t*, int)>& set) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    for (int i = 1; i <= rows; ++i) {
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &i);
      set(cursor, record.data(), i);
      cursor.AppendRecord(record.data());
    }
    cursor.CloseCursor();
  };
  fill("W", 90, [&](TDataCursor& cursor, uint8_t* record, int i) {
    const int32_t x = static_cast<int32_t>(random() % 7);
    const int32_t y = static_cast<int32_t>(random() % 5);
    cursor.SetFieldData(2, record, i % 11 == 0, false, &x);  // some NULL keys
    cursor.SetFieldData(3, record, false, false, &y);
    const std::string pad = "P" + std::to_string(i % 4);
    cursor.SetFieldData(4, record, false, false, pad.c_str());
    // Keys longer than eight bytes, some of them shared.
    const std::string text = "LONGERKEY-" + std::to_string(i % 9);
    cursor.SetFieldData(5, record, false, false, text.c_str());
  });
  fill("V", 12, [&](TDataCursor& cursor, uint8_t* record, int i) {
    const std::string text = i % 4 == 0 ? std::string("SHORT") : "LONGERKEY-" + std::to_string(i % 10);
    cursor.SetFieldData(2, record, false, false, text.c_str());
  });
  // Rows with every visible column as text.
  const auto rows = [&](const std::string& sql, std::string* way) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    if (way) {
      *way = "none";
      for (const auto& table : statement.Query()->SourceTables)
        for (const auto& join : table->Joins)
          if (join->HashRows && join->TargetTable->TableName == "W") *way = "memory";
    }
    TRows result;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    uint8_t value[256];
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string text;
      for (int n = 1; n <= cursor->FieldCount(); ++n) {
        const TCursorField& field = cursor->CursorField(n);
        if (field.Hidden) continue;
        bool isNull = false;
        std::memset(value, 0, sizeof value);
        cursor->GetFieldData(n, record.data(), isNull, value);
        text += "|";
        if (isNull) {
          text += "NULL";
        } else if (field.Definition.DataType == dtString) {
          text += reinterpret_cast<const char*>(value);
        } else if (field.Definition.DataType == dtLargeInt) {
          int64_t number = 0;
          std::memcpy(&number, value, sizeof number);
          text += std::to_string(number);
        } else {
          int32_t number = 0;
          std::memcpy(&number, value, sizeof number);
          text += std::to_string(number);
        }
      }
      result.push_back(text);
    }
    return Sorted(result);
  };
  // Each query once with a plain equality (read into memory) and once with
  // the same test written so that it becomes a filter: {ON}, replaced.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT A.Id, W.Y FROM A JOIN W ON {A.X = W.X}", "A.X = W.X + 0"},
      {"SELECT A.Id, W.Pad FROM A JOIN W ON {A.X = W.X}", "A.X = W.X + 0"},
      {"SELECT A.Id FROM A JOIN W ON {A.X = W.X} WHERE A.Y + W.Y > 4", "A.X = W.X + 0"},
      {"SELECT A.Id, W.Id * 10 + W.Y FROM A JOIN W ON {A.X = W.X}", "A.X = W.X + 0"},
      {"SELECT A.Id, W.Id FROM A JOIN W ON {A.X = W.X} AND A.Y < W.Y", "A.X = W.X + 0"},
      {"SELECT A.Id, C.Id FROM A JOIN W ON {A.X = W.X} JOIN C ON W.Y = C.Y NOJOINOPTIMIZE", "A.X = W.X + 0"},
      {"SELECT W.Y, COUNT(*), MAX(W.Pad) FROM A JOIN W ON {A.X = W.X} GROUP BY W.Y", "A.X = W.X + 0"},
      {"SELECT A.Id, W.Id FROM A JOIN W ON {A.X = W.X} WHERE W.Y IN (SELECT Y FROM C WHERE C.X < 3)",
       "A.X = W.X + 0"},
      {"SELECT A.Id, W.Id FROM A LEFT JOIN W ON {A.X = W.X} WHERE A.Id < 20", "A.X = W.X + 0"},
      {"SELECT V.Id, W.Id, W.T FROM V JOIN W ON {V.T = W.T}", "V.T = UPPER(W.T)"},
  };
  for (const auto& [pattern, filtered] : cases) {
    const size_t open = pattern.find('{');
    const size_t close = pattern.find('}');
    const std::string sql =
        pattern.substr(0, open) + pattern.substr(open + 1, close - open - 1) + pattern.substr(close + 1);
    const std::string other = pattern.substr(0, open) + filtered + pattern.substr(close + 1);
    std::string way;
    const TRows inMemory = rows(sql, &way);
    EXPECT_EQ(way, "memory") << sql;
    std::string otherWay;
    const TRows reference = rows(other, &otherWay);
    EXPECT_EQ(otherWay, "none") << other;
    EXPECT_FALSE(reference.empty()) << other;
    EXPECT_EQ(inMemory, reference) << sql;
  }
}

// Rows read into memory are grouped by a key made from the stored bytes,
// an outer value stored the same way looks its key up the same way, and
// any other outer value is converted to the joined field's type first:
// for each key type (small integers, large ones, floating point with -0
// and 0 equal) the rows are those of the same join through a filter, and
// an IN sub-query's set finds the values equal to its own.
TEST_F(Joins, EveryKeyTypeMatchesInMemoryAsInAFilter) {
  CreateTable("K", {Field(1, "Id", dtInteger), Field(2, "S", dtSmallInt), Field(3, "L", dtLargeInt),
                    Field(4, "F", dtFloat)},
              1);
  CreateTable("Q", {Field(1, "Id", dtInteger), Field(2, "I", dtInteger), Field(3, "F", dtFloat)}, 1);
  std::vector<double> kFloats;
  for (int i = 1; i <= 60; ++i) {
    const double f = i % 13 == 0 ? -0.0 : (i % 6) * 0.5 - 1.0;
    kFloats.push_back(f);
    const std::string l = i % 9 == 0 ? "10000000000" : std::to_string(i % 5 - 2);
    const std::string values = std::to_string(i) + ", " + std::to_string(i % 7 - 3) + ", " + l + ", " +
                               (f == 0 && std::signbit(f) ? std::string("-0.0") : std::to_string(f));
    Rows(i % 11 == 0 ? "INSERT INTO K VALUES (" + std::to_string(i) + ", NULL, NULL, NULL)"
                     : "INSERT INTO K VALUES (" + values + ")");
  }
  std::vector<double> qFloats;
  for (int i = 1; i <= 12; ++i) {
    const double f = i == 5 ? -0.0 : (i % 4) * 0.5 - 0.5;
    qFloats.push_back(f);
    Rows("INSERT INTO Q VALUES (" + std::to_string(i) + ", " + std::to_string(i % 8 - 3) + ", " +
         (i == 5 ? std::string("-0.0") : std::to_string(f)) + ")");
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Q.F = K.F", "Q.F = K.F + 0"}, {"Q.I = K.S", "Q.I = K.S + 0"}, {"Q.I = K.L", "Q.I = K.L + 0"},
      {"Q.I = K.F", "Q.I = K.F + 0"}, {"Q.F = K.L", "Q.F = K.L + 0"}, {"Q.F = K.S", "Q.F = K.S + 0"},
  };
  for (const auto& [on, filtered] : cases) {
    const std::string sql = "SELECT Q.Id, K.Id FROM Q JOIN K ON " + on;
    const std::string reference = "SELECT Q.Id, K.Id FROM Q JOIN K ON " + filtered;
    EXPECT_EQ(JoinWay(sql), "memory") << sql;
    EXPECT_NE(JoinWay(reference), "memory") << reference;
    const TRows expected = Sorted(Rows(reference));
    EXPECT_FALSE(expected.empty()) << reference;
    EXPECT_EQ(Sorted(Rows(sql)), expected) << sql;
  }
  TRows in;
  for (size_t k = 0; k < kFloats.size(); ++k) {
    if ((k + 1) % 11 == 0) continue;
    if (std::find(qFloats.begin(), qFloats.end(), kFloats[k]) != qFloats.end()) in.push_back(std::to_string(k + 1));
  }
  ASSERT_FALSE(in.empty());
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM K WHERE F IN (SELECT F FROM Q)")), Sorted(in));
  std::string plan;
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM K WHERE F IN (SELECT F FROM Q)", &plan)), Sorted(in));

  // Thousands of distinct keys: the lookup grows while the rows come.
  CreateTable("G", {Field(1, "Id", dtInteger), Field(2, "V", dtLargeInt)}, 1);
  CreateTable("H", {Field(1, "Id", dtInteger), Field(2, "V", dtLargeInt)}, 1);
  const auto g = [](int i) { return static_cast<int64_t>(i) * 37 % 4000; };
  const auto h = [](int i) { return static_cast<int64_t>(i) * 53 % 4000; };
  Rows("START TRANSACTION");
  for (int i = 1; i <= 3000; ++i) {
    Rows("INSERT INTO G VALUES (" + std::to_string(i) + ", " + std::to_string(g(i)) + ")");
    if (i <= 2500) Rows("INSERT INTO H VALUES (" + std::to_string(i) + ", " + std::to_string(h(i)) + ")");
  }
  Rows("COMMIT");
  TRows joined;
  for (int i = 1; i <= 3000; ++i)
    for (int j = 1; j <= 2500; ++j)
      if (g(i) == h(j)) joined.push_back(std::to_string(i) + "|" + std::to_string(j));
  ASSERT_GT(joined.size(), 1000u);
  const std::string sql = "SELECT G.Id, H.Id FROM G JOIN H ON G.V = H.V";
  EXPECT_EQ(JoinWay(sql), "memory");
  EXPECT_EQ(Sorted(Rows(sql)), Sorted(joined));
  TRows hIn;
  for (int j = 1; j <= 2500; ++j)
    for (int i = 1; i <= 3000; ++i)
      if (g(i) == h(j)) {
        hIn.push_back(std::to_string(j));
        break;
      }
  EXPECT_EQ(Sorted(Rows("SELECT Id FROM H WHERE V IN (SELECT V FROM G)")), Sorted(hIn));
}

// A canned SELECT reads its driver's rows, and a join reads the rows it
// keeps in memory, a block at a time: the rows and their order are the
// cursor's own walk in natural order, over several blocks, with deleted
// slots, slots taken again, a filter, an early stop, and changes of an open
// transaction that are not in the file yet.
TEST_F(Joins, RowsReadInBlocksAreTheNaturalWalk) {
  std::mt19937 random(31);
  // Long enough for blocks: a piece of the read lock must hold whole blocks.
  Fill("R", 8000, 50, random, true);
  const auto run = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
  };
  // Some slots free, some of them taken again by later rows.
  run("DELETE FROM R WHERE Y = 3 OR Y = 17");
  for (int id = 9001; id <= 9030; ++id)
    run("INSERT INTO R VALUES (" + std::to_string(id) + ", " + std::to_string(id % 50) + ", 5)");
  const auto natural = [&] {
    std::vector<TRow> rows;
    TDataCursor cursor(*directory_);
    cursor.SetTableName("R");
    cursor.OpenCursor();
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      TRow row;
      bool isNull = false;
      cursor.GetFieldData(1, record.data(), isNull, &row.Id);
      cursor.GetFieldData(2, record.data(), isNull, &row.X);
      cursor.GetFieldData(3, record.data(), isNull, &row.Y);
      rows.push_back(row);
    }
    return rows;
  };
  const auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const std::vector<TRow> walk = natural();
    ASSERT_GT(walk.size(), 6400u);
    TRows all, filtered, joined, loaded;
    for (const TRow& r : walk) {
      all.push_back(std::to_string(r.X) + "|" + std::to_string(r.Y));
      if (r.X < 10) filtered.push_back(std::to_string(r.X) + "|" + std::to_string(r.Y));
      for (const TRow& a : tables_["A"]) {
        if (r.Y != a.Y) continue;
        joined.push_back(std::to_string(r.Id) + "|" + std::to_string(a.Id));
        loaded.push_back(std::to_string(a.Id) + "|" + std::to_string(r.Id));
      }
    }
    // Without the primary key among the columns the answer keeps the order
    // the rows were produced in.
    EXPECT_EQ(Rows("SELECT X, Y FROM R"), all);
    EXPECT_EQ(Rows("SELECT X, Y FROM R WHERE X < 10"), filtered);
    EXPECT_EQ(Rows("SELECT X, Y FROM R TOP 100"), TRows(all.begin(), all.begin() + 100));
    EXPECT_EQ(Sorted(Rows("SELECT R.Id, A.Id FROM R JOIN A ON R.Y = A.Y NOJOINOPTIMIZE")),
              Sorted(joined));
    EXPECT_EQ(Sorted(Rows("SELECT A.Id, R.Id FROM A JOIN R ON A.Y = R.Y")), Sorted(loaded));
  };
  check("written");
  run("START TRANSACTION");
  run("UPDATE R SET Y = Y + 1 WHERE X = 4");
  run("DELETE FROM R WHERE X = 7");
  for (int id = 9501; id <= 9520; ++id)
    run("INSERT INTO R VALUES (" + std::to_string(id) + ", " + std::to_string(id % 50) + ", 1)");
  check("in a transaction");
  run("ROLLBACK");
}

// An IN sub-query's set of values, whatever layout it takes (keys close
// together as bits, others by bucket, texts by their hash): every key added
// is in it once, however many copies came; a key not added is not, nor one
// of the same bytes and another length; small keys of several lengths are
// kept apart.
TEST(ValueSets, EveryKeyAddedIsInTheSetOnce) {
  std::mt19937 random(8);
  const auto bitsOf = [](int32_t key) {
    uint64_t bits = 0;
    std::memcpy(&bits, &key, sizeof key);
    return bits;
  };
  const std::vector<std::pair<const char*, std::function<int32_t()>>> layouts = {
      {"dense", [&] { return static_cast<int32_t>(random() % 100); }},
      {"gaps", [&] { return static_cast<int32_t>(random() % 60) * 300 + 1000; }},
      {"negative", [&] { return -static_cast<int32_t>(random() % 50) - 1; }},
      {"both signs", [&] { return static_cast<int32_t>(random() % 40) - 20; }},
      {"sparse", [&] { return static_cast<int32_t>(random()); }},
      {"copies of sparse keys", [&] { return static_cast<int32_t>(random() % 3) * 1000003 + 77; }},
      {"one key", [] { return 7; }},
  };
  for (const auto& [name, next] : layouts) {
    SCOPED_TRACE(name);
    TValueSet set;
    std::set<int32_t> expected;
    for (int row = 0; row < 3000; ++row) {
      const int32_t key = next();
      set.AddSmall(bitsOf(key), 4);
      expected.insert(key);
    }
    set.Finish();
    EXPECT_EQ(set.KeyCount(), expected.size());
    std::set<int32_t> listed;
    for (const std::string& key : set.Keys()) {
      ASSERT_EQ(key.size(), 4u);
      int32_t value = 0;
      std::memcpy(&value, key.data(), 4);
      listed.insert(value);
    }
    EXPECT_EQ(listed, expected);
    for (const int32_t key : expected) {
      EXPECT_TRUE(set.ContainsSmall(bitsOf(key), 4)) << key;
      EXPECT_FALSE(set.ContainsSmall(bitsOf(key), 8)) << key;
    }
    const int32_t low = *expected.begin();
    const int32_t high = *expected.rbegin();
    for (int32_t key : {low - 1, low - 200, high + 1, high + 200, INT32_MIN, INT32_MAX, (low + high) / 2 + 1, 0}) {
      if (!expected.count(key)) {
        EXPECT_FALSE(set.ContainsSmall(bitsOf(key), 4)) << key;
      }
    }
  }

  // Texts, short and long, with many copies of some (one bucket sorted).
  TValueSet texts;
  std::set<std::string> words;
  for (int row = 0; row < 2000; ++row) {
    const int n = row < 1000 ? static_cast<int>(random() % 5) : static_cast<int>(random() % 700);
    const std::string word = n % 2 == 0 ? "k" + std::to_string(n) : "a longer text key number " + std::to_string(n);
    texts.Add(word);
    words.insert(word);
  }
  texts.Finish();
  EXPECT_EQ(texts.KeyCount(), words.size());
  const std::vector<std::string> listed = texts.Keys();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), words);
  for (const std::string& word : words) {
    EXPECT_TRUE(texts.Contains(word)) << word;
    EXPECT_FALSE(texts.Contains(word + "x")) << word;
    const std::string shorter = word.substr(0, word.size() - 1);
    EXPECT_EQ(texts.Contains(shorter), words.count(shorter) > 0) << word;
  }

  // Small keys of two lengths.
  TValueSet mixed;
  mixed.AddSmall(5, 4);
  mixed.AddSmall(6, 8);
  mixed.AddSmall(5, 4);
  mixed.Finish();
  EXPECT_EQ(mixed.KeyCount(), 2u);
  EXPECT_TRUE(mixed.ContainsSmall(5, 4));
  EXPECT_TRUE(mixed.ContainsSmall(6, 8));
  EXPECT_FALSE(mixed.ContainsSmall(5, 8));
  EXPECT_FALSE(mixed.ContainsSmall(6, 4));

  TValueSet empty;
  empty.Finish();
  EXPECT_EQ(empty.KeyCount(), 0u);
  EXPECT_FALSE(empty.ContainsSmall(0, 4));
  EXPECT_FALSE(empty.Contains("a"));
}

// Two tables joined on one equality, walked in one loop: over the driver
// with the target's rows in memory, or turned round (the larger table
// walked, the smaller driver in memory) when the answer's key holds the
// walked table's primary key. Either way the answer shows the rows of the
// nested walk in the same order: by its key, and rows of one walked row in
// the driver's order; with the RecordID as the key, in the nested order.
TEST_F(Joins, OneLoopJoinsGiveTheNestedRowsInTheirOrder) {
  std::mt19937 random(47);
  // Long enough for blocks, also filtered (see RowsReadInBlocksAreTheNaturalWalk).
  std::vector<TRow> r = Fill("R", 9000, 8, random, true);
  std::vector<TRow>& a = tables_["A"];
  // NULL equals NULL: rows without Y on both sides meet.
  const auto run = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
  };
  run("INSERT INTO R (Id, X) VALUES (9001, 1)");
  run("INSERT INTO R (Id, X) VALUES (9002, 2)");
  run("INSERT INTO R (Id, Y) VALUES (9003, 2)");
  run("INSERT INTO A (Id, X) VALUES (41, 3)");
  run("INSERT INTO A (Id, Y) VALUES (42, 3)");
  const int32_t kNull = INT32_MIN;
  r.push_back({9001, 1, kNull});
  r.push_back({9002, 2, kNull});
  r.push_back({9003, kNull, 2});
  a.push_back({41, 3, kNull});
  a.push_back({42, kNull, 3});
  std::vector<TRow> byId = r;
  std::sort(byId.begin(), byId.end(), [](const TRow& x, const TRow& y) { return x.Id < y.Id; });
  const auto pairs = [](const std::vector<TRow>& outer, const std::vector<TRow>& inner, bool outerFirst,
                        const std::function<bool(const TRow&, const TRow&)>& keep, char column = 'Y') {
    TRows rows;
    for (const TRow& o : outer)
      for (const TRow& i : inner)
        if (Column(o, column) == Column(i, column) && keep(o, i))
          rows.push_back(outerFirst ? std::to_string(o.Id) + "|" + std::to_string(i.Id)
                                    : std::to_string(i.Id) + "|" + std::to_string(o.Id));
    return rows;
  };
  const auto all = [](const TRow&, const TRow&) { return true; };
  struct TCase {
    std::string Sql;
    TRows Expected;
    std::string Way;  // "turned", "loop" (over the driver), "keys" (over its index keys) or "nested"
  };
  const std::vector<TCase> cases = {
      {"SELECT R.Id, A.Id FROM R JOIN A ON R.Y = A.Y", pairs(byId, a, true, all), "turned"},
      {"SELECT A.Id, R.Id FROM R JOIN A ON A.Y = R.Y WHERE R.X <> 4 AND A.X > 1",
       pairs(byId, a, false, [](const TRow& o, const TRow& i) { return o.X != 4 && i.X > 1; }),
       "turned"},
      {"SELECT R.Id, A.Id FROM R JOIN A ON R.Y = A.Y NOJOINOPTIMIZE", pairs(byId, a, true, all), "loop"},
      // The answer keyed by RecordID keeps the production order: the driver's
      // natural order, each row with the target's rows in theirs.
      {"SELECT R.Id + 0, A.Id FROM R JOIN A ON R.Y = A.Y NOJOINOPTIMIZE", pairs(r, a, true, all), "loop"},
      {"SELECT R.Id + 0, A.Id FROM R JOIN A ON R.Y = A.Y", pairs(a, r, false, all), "nested"},
      // R's X is indexed: the driver's rows come from its keys, in the
      // answer's order.
      {"SELECT R.Id, A.Id FROM R JOIN A ON R.X = A.X NOJOINOPTIMIZE", pairs(byId, a, true, all, 'X'), "keys"},
      {"SELECT R.Id, A.Id, R.X FROM R JOIN A ON R.X = A.X WHERE R.X <> 4 NOJOINOPTIMIZE",
       pairs(byId, a, true, [](const TRow& o, const TRow&) { return o.X != 4; }, 'X'), "keys"},
      {"SELECT R.Id + 0, A.Id FROM R JOIN A ON R.X = A.X NOJOINOPTIMIZE", pairs(r, a, true, all, 'X'), "loop"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQueryStatement& statement = NewStatement();
    statement.Prepare(c.Sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    ASSERT_NE(cursor, nullptr);
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string text;
      for (int n = 1; n <= 2; ++n) {
        int32_t value = 0;
        bool isNull = false;
        cursor->GetFieldData(n, record.data(), isNull, &value);
        text += (n > 1 ? "|" : "") + std::to_string(value);
      }
      rows.push_back(text);
    }
    EXPECT_EQ(rows, c.Expected);
    const TDataQuery& query = *statement.Query();
    const TJoin& join = *query.SourceTables[0]->Joins[0];
    EXPECT_EQ(join.Turned ? "turned"
                          : (query.JoinLoop ? (query.SourceTables[0]->KeyRows ? "keys" : "loop") : "nested"),
              c.Way);
  }
}

// A table whose indexes hold every field a canned SELECT reads gives its
// rows from the index keys alone, in its primary key's order: the fields
// come back exactly (every whole-number type, dates, times, NULLs, both
// signs and the ends of each range, descending indexes, keys compressed in
// the file), alone, with a WHERE an index serves, as the walked table of a
// join turned round, and with changes of an open transaction. A field no key
// gives back (a text, a float), or too few rows for whole walks, leave the
// rows to the block read, with the same answer.
TEST_F(Joins, RowsMadeFromIndexKeysAreTheTableRows) {
  {
    TDataCursor creator(*directory_);
    creator.SetTableName("K");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    const char* const names[] = {"ByG", "ByL", "ByS", "ByW", "ByD", "ByT", "ByN"};
    for (int i = 1; i <= 7; ++i) {
      indexes[static_cast<size_t>(i)].Name = names[i - 1];
      indexes[static_cast<size_t>(i)].FieldNumbers[0] = static_cast<int16_t>(i + 1);
    }
    indexes[2].Descending = true;
    indexes[2].FieldDescending[0] = 1;
    indexes[3].FieldDescending[0] = 1;
    // Keys compressed in the file.
    indexes[0].Compression = 3;
    indexes[1].Compression = 1;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Id", dtInteger), Field(2, "G", dtInteger), Field(3, "L", dtLargeInt),
                         Field(4, "S", dtSmallInt), Field(5, "W", dtWord), Field(6, "D", dtDate),
                         Field(7, "T", dtTime), Field(8, "N", dtString, 10), Field(9, "F", dtFloat)},
                        7, indexes);
  }
  CreateTable("M", {Field(1, "Id", dtInteger), Field(2, "V", dtInteger)}, 1);
  // Every value as its text ("NULL" for none), by field number 1 to 7.
  using TValues = std::array<std::string, 7>;
  std::map<int32_t, TValues> rows;
  std::mt19937 random(77);
  // The values of a row: field 1 the id, NULLs and the ends of each range
  // among the others.
  const auto values = [&](int32_t id) {
    TValues v;
    v[0] = std::to_string(id);
    for (int f = 1; f < 7; ++f) {
      const uint32_t r = random();
      std::string& text = v[static_cast<size_t>(f)];
      if (r % 10 == 0) {
        text = "NULL";
        continue;
      }
      const int64_t ends[] = {INT64_MIN, INT64_MAX, -1, 0};
      switch (f) {
        case 1: text = std::to_string((r >> 4) % 20); break;
        case 2: text = std::to_string(r % 5 < 4 ? ends[r % 4] : static_cast<int64_t>(uint64_t{r} << 33 | random())); break;
        case 3: text = std::to_string(r % 3 == 0 ? (r % 2 ? -32768 : 32767) : static_cast<int16_t>(r >> 8)); break;
        case 4: text = std::to_string(r % 3 == 0 ? 65535 : (r >> 8) % 65536); break;
        case 5: text = std::to_string(730000 + r % 3000); break;
        default: text = std::to_string(r % 86400000); break;
      }
    }
    return v;
  };
  const auto run = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
  };
  {
    TDataCursor cursor(*directory_);
    cursor.SetTableName("K");
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    // Ids in no order of the file, both signs.
    // Enough rows for the join to walk its target in blocks.
    for (int i = 0; i < 9500; ++i) {
      const auto id = static_cast<int32_t>((i * 7919) % 10007) - 5000;
      const TValues v = values(id);
      cursor.InitRecord(record.data());
      for (int f = 0; f < 7; ++f) {
        const std::string& text = v[static_cast<size_t>(f)];
        const int64_t x = text == "NULL" ? 0 : std::stoll(text);
        const auto i32 = static_cast<int32_t>(x);
        const auto i16 = static_cast<int16_t>(x);
        const void* data = f == 2 ? static_cast<const void*>(&x)
                           : f == 3 || f == 4 ? static_cast<const void*>(&i16) : &i32;
        cursor.SetFieldData(f + 1, record.data(), false, false, text == "NULL" ? nullptr : data);
      }
      const std::string name = "n" + std::to_string(id % 97);
      const double price = id % 3 + 0.5;
      cursor.SetFieldData(8, record.data(), false, false, name.c_str());
      cursor.SetFieldData(9, record.data(), false, false, &price);
      cursor.AppendRecord(record.data());
      rows[id] = v;
    }
  }
  // Slots freed, and taken again by rows without a date, a time or a text.
  const auto insert = [&](int32_t id) {
    TValues v = values(id);
    v[5] = v[6] = "NULL";
    if (v[2] == std::to_string(INT64_MIN)) v[2] = std::to_string(INT64_MIN + 1);
    run("INSERT INTO K (Id, G, L, S, W) VALUES (" + v[0] + ", " + v[1] + ", " + v[2] + ", " + v[3] + ", " + v[4] + ")");
    rows[id] = v;
  };
  run("DELETE FROM K WHERE S < -20000");
  for (auto it = rows.begin(); it != rows.end();)
    it = it->second[3] != "NULL" && std::stoi(it->second[3]) < -20000 ? rows.erase(it) : std::next(it);
  for (int32_t id = 6000; id < 6200; ++id) insert(id);
  for (int32_t id = 0; id < 100; ++id)
    run("INSERT INTO M VALUES (" + std::to_string(id) + ", " + std::to_string(id * 11) + ")");
  ASSERT_GT(rows.size(), 6800u);

  struct TCase {
    std::string Sql;
    std::vector<int> Fields;                        // of K, by number; 0 M.V
    std::function<bool(const TValues&)> Keep;
    bool ByKeys;
  };
  const auto all = [](const TValues&) { return true; };
  const auto smallG = [](const TValues& v) { return v[1] != "NULL" && std::stoi(v[1]) < 7; };
  const auto joined = [](const TValues& v) { return v[1] != "NULL"; };
  const std::vector<TCase> cases = {
      {"SELECT Id FROM K", {1}, all, true},
      {"SELECT Id, G, L, S, W, D, T FROM K", {1, 2, 3, 4, 5, 6, 7}, all, true},
      {"SELECT T, Id, L FROM K WHERE G IN (SELECT Id FROM M WHERE V < 77)", {7, 1, 3}, smallG, true},
      // Too few rows for a walk of two whole indexes.
      {"SELECT Id, L FROM K WHERE G IN (SELECT Id FROM M WHERE V < 11)", {1, 3},
       [](const TValues& v) { return v[1] == "0"; }, false},
      {"SELECT K.Id, M.V, K.S FROM K JOIN M ON K.G = M.Id", {1, 0, 4}, joined, true},
      {"SELECT Id, G, N FROM K", {1, 2}, all, false},
      {"SELECT Id, F * 0 FROM K", {1}, all, false},
  };
  const auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Sql);
      TRows expected;
      for (const auto& [id, v] : rows) {
        if (!c.Keep(v)) continue;
        std::string text;
        for (const int f : c.Fields) {
          if (!text.empty()) text += "|";
          text += f == 0 ? std::to_string(std::stoi(v[1]) * 11) : v[static_cast<size_t>(f - 1)];
        }
        expected.push_back(text);
      }
      TQueryStatement& statement = NewStatement();
      statement.Prepare(c.Sql);
      TDataCursor* cursor = nullptr;
      statement.Execute(cursor);
      ASSERT_NE(cursor, nullptr);
      TRows got;
      std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
        std::string text;
        for (size_t n = 1; n <= c.Fields.size(); ++n) {
          uint8_t data[16] = {};
          bool isNull = false;
          cursor->GetFieldData(static_cast<int>(n), record.data(), isNull, data);
          std::string one = "NULL";
          if (!isNull) {
            switch (cursor->CursorField(static_cast<int>(n)).Definition.DataType) {
              case dtLargeInt: { int64_t x; std::memcpy(&x, data, 8); one = std::to_string(x); break; }
              case dtSmallInt: { int16_t x; std::memcpy(&x, data, 2); one = std::to_string(x); break; }
              case dtWord: { uint16_t x; std::memcpy(&x, data, 2); one = std::to_string(x); break; }
              case dtString: one = reinterpret_cast<const char*>(data); break;
              case dtFloat: one = "float"; break;
              default: { int32_t x; std::memcpy(&x, data, 4); one = std::to_string(x); break; }
            }
          }
          if (n > 1) text += "|";
          text += one;
        }
        got.push_back(text);
      }
      EXPECT_EQ(got, expected);
      bool byKeys = false;
      for (const auto& table : statement.Query()->SourceTables) byKeys = byKeys || table->KeyRows != nullptr;
      EXPECT_EQ(byKeys, c.ByKeys);
    }
  };
  check("written");
  const std::map<int32_t, TValues> before = rows;
  run("START TRANSACTION");
  run("UPDATE K SET G = 3, L = -7 WHERE Id < -4000");
  run("DELETE FROM K WHERE W < 3000");
  for (auto& [id, v] : rows)
    if (id < -4000) v[1] = "3", v[2] = "-7";
  for (auto it = rows.begin(); it != rows.end();)
    it = it->second[4] != "NULL" && std::stoi(it->second[4]) < 3000 ? rows.erase(it) : std::next(it);
  for (int32_t id = 7000; id < 7050; ++id) insert(id);
  check("in a transaction");
  run("ROLLBACK");
  rows = before;
  check("rolled back");
}


// Keys read into memory are laid out by bucket: by their number less the
// lowest when they lie close together, else (texts too) by a hash, where a
// bucket also holds rows of other keys that a lookup passes over. Either way, inner and
// outer joins give the nested rows in their order (the target's rows of one
// outer row in natural order), NULL meets NULL, a key no row holds (below,
// above or between the stored ones) meets nothing, and a walk back gives
// the forward walk reversed.
TEST_F(Joins, KeysInMemoryByBucketGiveTheNestedRows) {
  for (const char* name : {"P", "O"})
    CreateTable(name,
                {Field(1, "Id", dtInteger), Field(2, "X", dtInteger), Field(3, "Y", dtInteger),
                 Field(4, "T", dtString, 16)},
                1);
  std::mt19937 random(77);
  constexpr int32_t kNull = INT32_MIN;
  // X: sparse values of both signs (hashed); Y: close together (by number);
  // T: texts of X's draw, short and long (hashed; an empty one is NULL).
  const auto sparse = [](uint32_t n) { return static_cast<int32_t>(n * 2654435761u); };
  std::map<std::string, std::vector<TRow>> rows;
  std::map<std::string, std::vector<std::string>> texts;
  const auto fill = [&](const std::string& name, int count, uint32_t xs, int32_t yLow, uint32_t ys) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    for (int i = 1; i <= count; ++i) {
      const auto drawn = static_cast<uint32_t>(random() % xs);
      TRow row{i, sparse(drawn), yLow + static_cast<int32_t>(random() % ys)};
      if (i % 37 == 5) row.X = kNull;
      if (i % 41 == 7) row.Y = kNull;
      std::string text = (drawn % 3 == 0 ? "long key " : "k") + std::to_string(drawn);
      if (i % 43 == 9) text.clear();
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &row.Id);
      cursor.SetFieldData(2, record.data(), row.X == kNull, false, &row.X);
      cursor.SetFieldData(3, record.data(), row.Y == kNull, false, &row.Y);
      cursor.SetFieldData(4, record.data(), text.empty(), false, text.c_str());
      cursor.AppendRecord(record.data());
      rows[name].push_back(row);
      texts[name].push_back(text);
    }
    cursor.CloseCursor();
  };
  // P holds X of 1200 values, Y from 1000 to 1049; O also asks for others.
  fill("P", 3000, 1200, 1000, 50);
  fill("O", 300, 1500, 990, 70);
  const auto reference = [&](char column, bool outer) {
    TRows result;
    for (size_t oi = 0; oi < rows["O"].size(); ++oi) {
      const TRow& o = rows["O"][oi];
      bool any = false;
      for (size_t pi = 0; pi < rows["P"].size(); ++pi) {
        const TRow& p = rows["P"][pi];
        if (column == 'T' ? texts["O"][oi] != texts["P"][pi] : Column(o, column) != Column(p, column)) continue;
        any = true;
        result.push_back(std::to_string(o.Id) + "|" + std::to_string(p.Id));
      }
      if (!any && outer) result.push_back(std::to_string(o.Id) + "|NULL");
    }
    return result;
  };
  for (const char column : {'X', 'Y', 'T'}) {
    for (const bool outer : {false, true}) {
      const std::string sql = std::string("SELECT O.Id, P.Id FROM O ") + (outer ? "LEFT OUTER " : "") + "JOIN P ON O." +
                              column + " = P." + column;
      SCOPED_TRACE(sql);
      const TRows expected = reference(column, outer);
      ASSERT_GT(expected.size(), 300u);
      EXPECT_EQ(Rows(sql), expected);
      EXPECT_EQ(JoinWay(sql), "memory");
      TDataQuery& query = ExecutedQuery(sql);
      const auto [forward, backward] = DriverWalks(query);
      EXPECT_EQ(forward, expected);
      EXPECT_EQ(backward, expected);
    }
  }
}
}  // namespace
}  // namespace korvex
