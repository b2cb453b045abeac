// A query's answer may keep its rows in memory while its reader only walks
// forward, and store them at the first operation that needs the table. This
// runs every cursor operation a caller can reach on an answer after a
// forward walk of k rows, once on the answer as executed and once on the
// same answer stored right after execution, and compares what each
// operation returns and the state it leaves: position, flags, bookmark,
// current record, counts and the rows of a forward and a backward walk.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/sql/answer_operations.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using namespace answer_test;
using testing::Field;
using testing::SqlTest;

// Items (30 rows, a memo on two of three, a category 5 no Cats row has)
// and Cats (4 rows); answers go to a folder of their own.
class AnswerTables : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // A crowded temporary folder makes every new file's name look-up slow.
    std::filesystem::create_directory(folder_ / "private");
    session_->SetPrivateDirectory(folder_ / "private");
    CreateTable("Items",
                {Field(1, "Id", dtInteger), Field(2, "Cat", dtInteger), Field(3, "Name", dtString, 20),
                 Field(4, "Notes", dtBlob, 0, stMemo)},
                1, 2);
    CreateTable("Cats", {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 10)}, 1);
    static const char* const kLabels[] = {"uno", "dos", "tres", "cuatro"};
    for (int id = 1; id <= 4; ++id)
      Run("INSERT INTO Cats VALUES (" + std::to_string(id) + ", '" + kLabels[id - 1] + "')");
    for (int id = 1; id <= 30; ++id) {
      const int cat = 1 + (id * 7) % 5;  // 5 has no category: the join drops it
      const std::string name = "n" + std::to_string((id * 11) % 13);
      const std::string notes = id % 3 == 0 ? "NULL" : "'nota " + std::to_string(id) + "'";
      Run("INSERT INTO Items VALUES (" + std::to_string(id) + ", " + std::to_string(cat) + ", '" + name + "', " +
          notes + ")");
    }
  }

  void Run(const std::string& sql) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
  }
};

// The queries: canned answers of a join, an IN sub-query and an ORDER BY,
// a join with a memo column, an empty one, a one-row one, an order of two
// keys (one descending), a TOP and a statement's row limit.
struct TQuery {
  const char* Name;
  const char* Sql;
  int Rows;
  int32_t MaxRows = -1;  // the statement's row limit
};

const TQuery kQueries[] = {
    {"join", "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id", 24},
    {"in", "SELECT Id, Name FROM Items WHERE Cat IN (SELECT Id FROM Cats WHERE Label <> 'tres')", 18},
    {"order", "SELECT Id, Name, Cat FROM Items ORDER BY Name DESC", 30},
    {"memo", "SELECT i.Id, i.Name, c.Label, i.Notes FROM Items i JOIN Cats c ON i.Cat = c.Id", 24},
    {"empty", "SELECT i.Id, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id < 0", 0},
    {"one", "SELECT i.Id, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id = 8", 1},
    {"two keys", "SELECT c.Label, i.Id, i.Name FROM Items i JOIN Cats c ON i.Cat = c.Id ORDER BY c.Label, i.Id DESC", 24},
    {"top", "SELECT Id, Name FROM Items ORDER BY Id TOP 5", 5},
    {"limited", "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id", 7, 7},
};


class PendingAnswer : public AnswerTables {
 protected:
  // The answer's rows from a stored execution.
  TReference Reference(const TQuery& query) {
    TReference ref = StoredReference(*directory_, query.Name, query.Sql, query.MaxRows);
    EXPECT_EQ(ref.Count(), query.Rows) << query.Name;
    return ref;
  }

  // A prepared statement of the query; each run executes it again.
  std::unique_ptr<TCase> Prepare(const std::string& sql, const TReference& ref, int32_t maxRows = -1) {
    auto t = std::unique_ptr<TCase>(new TCase{*directory_, folder_.Path(), folder_.Path(), ref, nullptr, nullptr, {}});
    t->Statement = std::make_unique<TQueryStatement>(*directory_);
    t->Statement->Prepare(sql);
    t->Statement->SetMaxRowCount(maxRows);
    return t;
  }

  static void Execute(TCase& t, bool store) {
    t.Cursor = nullptr;
    t.Statement->Execute(t.Cursor);
    ASSERT_NE(t.Cursor, nullptr);
    if (store) {
      t.Cursor->StorePendingAnswer();
      EXPECT_FALSE(t.Cursor->HasPendingAnswer());
    }
  }

  // The operation on a run: what the walk read, what the operation gave,
  // and the state it left; whether the answer was pending before it and
  // after it.
  struct TOutcome {
    std::string Text;
    bool PendingBefore = false;
    bool PendingAfter = false;
  };

  // Executes the statement again (stored right away unless pending),
  // walks, runs the operations.
  static TOutcome RunOperations(TCase& t, const TWalk& walk, const std::vector<const TOperation*>& operations,
                                bool store) {
    TOutcome outcome;
    Execute(t, store);
    if (t.Cursor == nullptr) return outcome;
    outcome.Text = "rows affected " + Int(t.Statement->RowsAffected) + " walk:" + Guarded([&] { return Walk(t, walk); });
    for (const TOperation* operation : operations) {
      const bool pending = t.C().HasPendingAnswer();
      if (operation == operations.front()) outcome.PendingBefore = pending;
      outcome.Text += "\n  " + std::string(operation->Name) + ": " + Guarded([&] { return operation->Call(t); });
      if (operation == operations.back()) outcome.PendingAfter = t.C().IsOpen() && t.C().HasPendingAnswer();
    }
    outcome.Text += "\n  " + Observe(t);
    return outcome;
  }
};

const TWalk kWalks[] = {{0, true}, {0, false}, {1, false}, {3, false}, {-1, false}, {-2, false}, {2, true}};

TEST_F(PendingAnswer, EveryOperationGivesWhatTheStoredAnswerGives) {
  int pendingRuns = 0;
  for (const TQuery& query : kQueries) {
    const TReference ref = Reference(query);
    std::unique_ptr<TCase> pendingCase = Prepare(query.Sql, ref, query.MaxRows);
    std::unique_ptr<TCase> storedCase = Prepare(query.Sql, ref, query.MaxRows);
    for (const TWalk& walk : kWalks) {
      for (const TOperation& operation : Operations()) {
        const std::string context =
            std::string("query ") + query.Name + ", walk " + WalkName(walk) + ", operation " + operation.Name;
        const TOutcome pending = RunOperations(*pendingCase, walk, {&operation}, false);
        const TOutcome stored = RunOperations(*storedCase, walk, {&operation}, true);
        EXPECT_EQ(pending.Text, stored.Text) << context;
        if (pending.PendingBefore) ++pendingRuns;
        // An operation refused before it reaches the table (a copied
        // answer is read-only to its user) leaves the rows held.
        const bool refused = pending.Text.find(std::string(operation.Name) + ": E11013") != std::string::npos;
        if (pending.PendingBefore && !operation.MayServe && !refused) {
          EXPECT_FALSE(pending.PendingAfter) << context << ": the answer is still pending after it";
        }
      }
    }
  }
  // Without a held answer the comparison guards nothing.
  EXPECT_GT(pendingRuns, 0) << "no answer kept its rows in memory";
  RecordProperty("PendingRuns", pendingRuns);
}


// Served reads, an operation that stores, then served reads again.
TEST_F(PendingAnswer, SequencesOfServedAndStoringOperations) {
  const std::vector<std::vector<std::string>> kSequences = {
      {"GetNextRecord x2", "GetPriorRecord", "GetNextRecord x2", "GetRecordCount"},
      {"GetRecordCount", "SetToEnd", "SetToBegin", "GetNextRecord"},
      {"GetNextRecord", "GetBookmark", "GetNextRecord x2", "SetToBookmark(sample)", "GetNextRecord"},
      {"SetToBegin", "ReadNextRecordBlock", "GetNextRecord"},
      {"GetNextRecord", "AppendRecord(copy of sample)", "SetToBegin", "GetNextRecord x2"},
      {"GetNextRecord", "SetIndexNumber(natural)", "GetNextRecord", "SetIndexNumber(0)", "GetNextRecord"},
      {"the server's first rows", "GetPriorRecord", "GetNextRecord x2"},
      {"GetNextRecord", "AddFilter+ActivateFilter", "SetToBegin", "GetNextRecord x2"},
      {"GetNextRecord x2", "GetTotalRecordCount", "GetNextRecord"},
      {"GetNextRecord", "Execute again", "GetNextRecord x2", "GetPriorRecord"},
      {"SetRange(sample)", "Execute again", "GetRecordCount", "GetNextRecord x2", "GetPriorRecord"},
      {"AddFilter+ActivateFilter", "Execute again", "GetRecordCount", "GetNextRecord x2", "GetPriorRecord"},
      {"SetIndexNumber(natural)", "Execute again", "GetRecordCount", "GetNextRecord x2", "GetPriorRecord"},
  };
  for (const TQuery& query : kQueries) {
    const TReference ref = Reference(query);
    std::unique_ptr<TCase> pendingCase = Prepare(query.Sql, ref, query.MaxRows);
    std::unique_ptr<TCase> storedCase = Prepare(query.Sql, ref, query.MaxRows);
    for (const TWalk& walk : {TWalk{0, true}, TWalk{3, false}}) {
      for (const std::vector<std::string>& names : kSequences) {
        std::vector<const TOperation*> operations;
        std::string context = std::string("query ") + query.Name + ", walk " + WalkName(walk) + ", sequence";
        for (const std::string& name : names) {
          operations.push_back(&Operation(name));
          context += " " + name + ";";
        }
        const TOutcome pending = RunOperations(*pendingCase, walk, operations, false);
        const TOutcome stored = RunOperations(*storedCase, walk, operations, true);
        EXPECT_EQ(pending.Text, stored.Text) << context;
      }
    }
  }
}

// Executing again or closing drops what the answer held; the statement's
// next execution and a new statement give the same rows.
TEST_F(PendingAnswer, ExecutingAgainOrClosingWithRowsPending) {
  for (const TQuery& query : kQueries) {
    SCOPED_TRACE(query.Name);
    const TReference ref = Reference(query);
    auto rows = [](TDataCursor& cursor) {
      std::vector<std::string> result;
      std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) result.push_back(RowText(cursor, record.data()));
      // A join's order may change between executions (the join order is
      // chosen again): the rows are compared as a set.
      std::sort(result.begin(), result.end());
      return result;
    };
    std::vector<std::string> expected = ref.Rows;
    std::sort(expected.begin(), expected.end());
    std::vector<uint8_t> record;
    {
      std::unique_ptr<TCase> t = Prepare(query.Sql, ref, query.MaxRows);
      Execute(*t, false);
      record.assign(static_cast<size_t>(t->C().RecordSize()), 0);
      t->C().GetNextRecord(record.data());
      t->C().GetNextRecord(record.data());
      Execute(*t, false);
      EXPECT_EQ(rows(t->C()), expected);
      Execute(*t, false);
      t->C().GetNextRecord(record.data());
      t->C().CloseCursor();
      EXPECT_FALSE(t->C().IsOpen());
      EXPECT_FALSE(t->C().HasPendingAnswer());
      Execute(*t, false);
      EXPECT_EQ(rows(t->C()), expected);
      // The statement goes with its answer still pending.
      Execute(*t, false);
      t->C().GetNextRecord(record.data());
    }
    std::unique_ptr<TCase> t = Prepare(query.Sql, ref, query.MaxRows);
    Execute(*t, false);
    EXPECT_EQ(rows(t->C()), expected);
  }
}

// Two answers alive at once, read in turns: each gives its own rows
// whether the other is pending or stored.
TEST_F(PendingAnswer, TwoAnswersReadInTurns) {
  const TQuery& join = kQueries[0];
  const TQuery& in = kQueries[1];
  const TReference joinRef = Reference(join);
  const TReference inRef = Reference(in);
  // Each step: which answer (0 or 1) and the operation.
  const std::vector<std::pair<int, std::string>> kSteps = {
      {0, "GetNextRecord"},  {1, "GetNextRecord"},   {0, "GetNextRecord x2"}, {1, "GetRecordCount"},
      {0, "GetPriorRecord"}, {1, "GetNextRecord x2"}, {0, "GetNextRecord"},    {1, "SetToEnd"},
      {0, "GetRecordNumber"}, {1, "GetPriorRecord"},  {0, "GetNextRecord"},    {1, "GetNextRecord"},
  };
  for (const bool sameText : {false, true}) {
    const TQuery& second = sameText ? join : in;
    const TReference& secondRef = sameText ? joinRef : inRef;
    std::string texts[2];
    for (const bool store : {false, true}) {
      std::unique_ptr<TCase> cases[2] = {Prepare(join.Sql, joinRef), Prepare(second.Sql, secondRef)};
      Execute(*cases[0], store);
      Execute(*cases[1], store);
      std::string& text = texts[store ? 1 : 0];
      for (const auto& [which, name] : kSteps)
        text += std::to_string(which) + " " + name + ": " +
                Guarded([&] { return Operation(name).Call(*cases[which]); }) + "\n";
      text += Observe(*cases[0]) + "\n" + Observe(*cases[1]);
    }
    EXPECT_EQ(texts[0], texts[1]) << (sameText ? "two answers of one query" : "answers of two queries");
  }
}

// The range and filters a caller set on the last result do not narrow the
// next execution's rows.
TEST_F(PendingAnswer, ExecutingAgainDropsTheRangeAndFiltersOfTheLastResult) {
  for (const TQuery& query : kQueries) {
    if (query.Rows < 2) continue;
    SCOPED_TRACE(query.Name);
    const TReference ref = Reference(query);
    std::unique_ptr<TCase> t = Prepare(query.Sql, ref, query.MaxRows);
    Execute(*t, false);
    Operation("SetRange(sample)").Call(*t);
    Operation("AddFilter+ActivateFilter").Call(*t);
    ASSERT_LT(t->C().GetRecordCount(), query.Rows);
    Execute(*t, false);
    EXPECT_EQ(t->C().GetRecordCount(), query.Rows);
    std::vector<std::string> rows;
    t->C().SetToBegin();
    while (t->C().GetNextRecord(t->R()) == 0) rows.push_back(RowText(t->C(), t->Record.data()));
    EXPECT_EQ(static_cast<int>(rows.size()), query.Rows);
    EXPECT_FALSE(t->C().RangeActive());
    EXPECT_FALSE(t->C().FilterActive());
  }
}

// A parameter's value at each execution, and a source row added between
// executions: each held answer has that execution's rows.
TEST_F(PendingAnswer, EachExecutionHoldsItsOwnRows) {
  const std::string sql = "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id > ?";
  auto parameter = [](int32_t value) {
    TParameterValues parameters;
    TFieldDefinition definition = Field(1, "p", dtInteger);
    definition.PhysicalSize = 4;
    parameters.Definitions.push_back(definition);
    parameters.Buffer.assign(5, 0);
    parameters.Buffer[0] = 1;
    std::memcpy(&parameters.Buffer[1], &value, 4);
    return parameters;
  };
  const TReference none;
  std::string texts[2];
  int held = 0;
  for (const bool store : {false, true}) {
    std::unique_ptr<TCase> t = Prepare(sql, none);
    std::string& text = texts[store ? 1 : 0];
    int step = 0;
    for (const int32_t value : {5, 20, 28, 40, 5, 5}) {
      // Before the last execution a row joins the answer.
      if (++step == 6) Run("INSERT INTO Items VALUES (31, 2, 'n31', NULL)");
      const TParameterValues values = parameter(value);
      t->Statement->Execute(t->Cursor, &values);
      if (store) t->C().StorePendingAnswer();
      if (!store && t->C().HasPendingAnswer()) ++held;
      text += "> " + std::to_string(value) + ": rows affected " + Int(t->Statement->RowsAffected) + " count " +
              Int(t->C().GetRecordCount());
      for (int i = 0; i < 2; ++i) text += " " + ReadResult(*t, t->C().GetNextRecord(t->R()));
      text += " / " + ReadResult(*t, t->C().GetPriorRecord(t->R())) + "\n  " + Observe(*t) + "\n";
    }
    if (!store) Run("DELETE FROM Items WHERE Id = 31");
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_GT(held, 0);
}

}  // namespace
}  // namespace korvex
