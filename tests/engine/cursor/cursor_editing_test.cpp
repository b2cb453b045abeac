/*
 * Writes records through TDataCursor and checks what that does to indexes, locks, triggers,
 * transactions and file headers. A write starts with a record buffer: AppendRecord takes a new
 * one, while an edit reads the record with GetCurRecord, begins with a second GetCurRecord,
 * changes fields and ends in ModifyRecord or CancelRecord. EditingRecords supplies the table
 * "Pedidos" and a randomised model test, EditingPedidos creates the table for each test, and
 * EditingConflicts adds a second session. Find and Walk both change the active index and the
 * position of the cursor they are given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/session/data_table.h"
#include "engine/cursor/key_descriptor.h"
#include "platform/os/exceptions.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

using testing::Field;

// Fields of table "Pedidos".
constexpr int kId = 1;        // INTEGER, the primary key
constexpr int kNombre = 2;    // VARCHAR(12), unique case-insensitive index "PorNombre"
constexpr int kCantidad = 3;  // INTEGER, descending unique index "PorCantidad" on (Cantidad, Id)
constexpr int kGrupo = 4;     // SMALLINT, non-unique index "PorGrupo"
constexpr int kNumero = 5;    // AUTOINC

// The first four values are what a test puts into a record. Numero and RecordId are assigned by
// the engine on append, so the model fills them in afterwards.
struct Row {
  int32_t Id = 0;
  std::string Nombre;
  int32_t Cantidad = 0;
  int16_t Grupo = 0;
  int32_t Numero = 0;
  int32_t RecordId = 0;
};

class EditingRecords : public testing::CursorFolderTest {
 protected:
  // Hooks go in before the engine is activated.
  void SetUp() override {
    // The hooks forward to onTrigger_ and onError_, which a test may set at any later time. While
    // they are empty, a trigger does nothing and an error keeps its default action.
    TServiceHooks hooks;
    hooks.Trigger = [this](TTriggerKind kind, TSessionInternalMode*, uint8_t* oldRecord, uint8_t* newRecord,
                           int32_t recordNumber, TDataCursor* cursor, TDataDirectory*) {
      if (onTrigger_) onTrigger_(kind, oldRecord, newRecord, recordNumber, cursor);
    };
    hooks.ErrorTrigger = [this](TErrorTriggerKind kind, TSessionInternalMode*, int& action,
                                const std::exception& error, void*, int32_t recordNumber, TDataCursor*,
                                TDataDirectory*) {
      if (onError_) onError_(kind, action, error, recordNumber);
    };
    engine_.SetServiceHooks(hooks);
    CursorFolderTest::SetUp();
    // Few retries and a short wait let the tests that expect a refused lock get their error soon.
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(1);
  }

  void CreatePedidos() {
    TDataCursor& creator = NewCursor("Pedidos");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    // Slot 0 holds the primary index, here on Id. The three slots after it are the secondary
    // indexes counted by the 3 in the CreateTable call.
    indexes[0].FieldNumbers[0] = kId;
    indexes[1].Name = "PorNombre";
    indexes[1].FieldNumbers[0] = kNombre;
    indexes[1].CaseInsensitive = true;
    indexes[1].Unique = true;
    indexes[2].Name = "PorCantidad";
    indexes[2].FieldNumbers[0] = kCantidad;
    indexes[2].FieldNumbers[1] = kId;
    // Descending marks the index as a whole and FieldDescending each key field, so both are set.
    // Since Id is part of the key, rows with equal Cantidad run from the highest Id to the lowest.
    indexes[2].Descending = true;
    indexes[2].FieldDescending[0] = 1;
    indexes[2].FieldDescending[1] = 1;
    indexes[2].Unique = true;
    // Not unique, so rows of one Grupo are ordered by the RecordID that ends the key.
    indexes[3].Name = "PorGrupo";
    indexes[3].FieldNumbers[0] = kGrupo;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kId, "Id", dtInteger), Field(kNombre, "Nombre", dtString, 12),
                         Field(kCantidad, "Cantidad", dtInteger), Field(kGrupo, "Grupo", dtSmallInt),
                         Field(kNumero, "Numero", dtInteger, 0, stAutoInc)},
                        3, indexes);
  }

  TDataCursor& OpenPedidos(TDataDirectory* directory = nullptr) {
    if (directory == nullptr) {
      TDataCursor& cursor = NewCursor("Pedidos");
      cursor.OpenCursor();
      return cursor;
    }
    // A cursor on another directory is owned by the fixture too. It has to be destroyed before the
    // session that owns the directory.
    cursors_.push_back(std::make_unique<TDataCursor>(*directory));
    cursors_.back()->SetTableName("Pedidos");
    cursors_.back()->OpenCursor();
    return *cursors_.back();
  }

  // Numero is not filled in and stays NULL, which makes the append assign the next auto-increment
  // value.
  static std::vector<uint8_t> MakeRecord(TDataCursor& cursor, const Row& row) {
    std::vector<uint8_t> record = cursor.NewRecord();
    Fill(cursor, record.data(), row);
    return record;
  }

  static void Fill(TDataCursor& cursor, uint8_t* record, const Row& row) {
    cursor.SetFieldData(kId, record, false, false, &row.Id);
    cursor.SetFieldData(kNombre, record, false, false, row.Nombre.c_str());
    cursor.SetFieldData(kCantidad, record, false, false, &row.Cantidad);
    cursor.SetFieldData(kGrupo, record, false, false, &row.Grupo);
  }

  // NULL comes back as -1, so a test that uses this helper should not store -1 and expect to tell
  // the two apart.
  static int32_t IntegerOf(TDataCursor& cursor, const uint8_t* record, int field) {
    int32_t value = 0;
    bool isNull = false;
    cursor.GetFieldData(field, record, isNull, &value);
    return isNull ? -1 : value;
  }

  static std::string TextOf(TDataCursor& cursor, const uint8_t* record, int field) {
    // Zero-filled and larger than any text of this table: a Nombre needs 12 characters and a
    // terminator.
    char value[64] = {};
    bool isNull = false;
    cursor.GetFieldData(field, record, isNull, value);
    return isNull ? "<null>" : std::string(value);
  }

  // Reads the current record and begins an edit on it.
  static uint16_t BeginEdit(TDataCursor& cursor, uint8_t* record) {
    // The first call copies the record as it stands now, the second begins the edit on that copy.
    // Going straight to the second call with an older copy is refused if the record has changed
    // since.
    uint16_t result = cursor.GetCurRecord(record, false);
    return result != 0 ? result : cursor.GetCurRecord(record, true);
  }

  // Positions the cursor on the record with that primary key.
  static bool Find(TDataCursor& cursor, int32_t id) {
    // The primary index stays active afterwards. A caller that wants another order has to select
    // it after Find, not before.
    cursor.SetIndexNumber(0);
    std::vector<uint8_t> probe = cursor.NewRecord();
    // The key is built from a record that has nothing but Id set, so the search depends on the
    // primary key being that one field.
    cursor.SetFieldData(kId, probe.data(), false, false, &id);
    TKeyBuffer key{};
    cursor.BuildKey(probe.data(), key.data());
    // The search runs between SyncBeforeRead and ReadUnlockTable, so it works on the current state
    // of the index and gives the read lock back afterwards.
    cursor.SyncBeforeRead();
    bool found = cursor.SearchKey(key.data(), false, false);
    cursor.ReadUnlockTable();
    return found;
  }

  // The values of one field along an index, first to last.
  static std::vector<int32_t> Walk(TDataCursor& cursor, const std::string& index, int field = kId) {
    // An empty name selects the primary index. The cursor is left past its last record with this
    // index active.
    cursor.SetIndexName(index);
    cursor.SetToBegin();
    std::vector<int32_t> values;
    std::vector<uint8_t> record = cursor.NewRecord();
    while (cursor.GetNextRecord(record.data()) == 0) values.push_back(IntegerOf(cursor, record.data(), field));
    return values;
  }

  // Gives 0 when the action raises nothing, which the model test relies on to tell a good write
  // from a refused one. The message is handed out when the caller asks for it.
  static uint16_t ErrorOf(const std::function<void()>& action, std::string* message = nullptr) {
    return testing_support::ErrorOf(action, message);
  }

  static void RunModel(const std::vector<TDataCursor*>& users, int total, uint32_t seed);

  std::function<void(TTriggerKind, uint8_t*, uint8_t*, int32_t, TDataCursor*)> onTrigger_;
  std::function<void(TErrorTriggerKind, int&, const std::exception&, int32_t)> onError_;
};

// ---- The model test -------------------------------------------------------------------

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// KORVEX_EDIT_OPERATIONS sets the length of a run. The lower bound is 1000, the interval at which
// the tables are compared with the model; text that is no number counts as 0 and also becomes
// 1000.
int OperationCount() {
  const char* count = std::getenv("KORVEX_EDIT_OPERATIONS");
  return count != nullptr ? std::max(1000, std::atoi(count)) : 20000;
}

// Random appends, modifies and deletes against a model of the table, each
// through one of the users' cursors: every index walk follows the model's
// order, counts agree, duplicate keys are refused by the index they break,
// and deleted slots come back last in, first out.
void EditingRecords::RunModel(const std::vector<TDataCursor*>& users, int total, uint32_t seed) {
  // A fixed seed repeats the same sequence of operations with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(seed);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto randomName = [&] {
    std::string name;
    // Five letters in two cases and as few as two characters make names collide often. "ab" and
    // "AB" are the same key, because PorNombre ignores case.
    for (int i = pick(2, 6); i > 0; --i) name += "abcdeABCDE"[pick(0, 9)];
    return name;
  };

  // Ordered by Id, so going through the map gives the rows in primary key order without a sort.
  std::map<int32_t, Row> rows;        // by Id
  std::map<int32_t, int32_t> slots;   // Id -> physical record number
  std::vector<int32_t> freeSlots;     // deleted slots, last deleted at the back
  int32_t slotCount = 0;
  int32_t lastRecordId = 0;
  int32_t lastNumero = 0;
  int duplicates = 0;

  // Which index a row would break, "" when none.
  auto conflict = [&](const Row& row, int32_t exceptId) -> std::string {
    // The indexes are tried in slot order, since the engine reports the first one that is broken.
    // PorCantidad needs no test: its key contains Id, so two equal keys would mean a duplicate
    // primary key.
    if (row.Id != exceptId && rows.count(row.Id) != 0) return "Primary";
    for (const auto& [id, other] : rows) {
      if (id != exceptId && Upper(other.Nombre) == Upper(row.Nombre)) return "PorNombre";
    }
    return "";
  };
  auto randomRow = [&] {
    Row row;
    row.Id = pick(1, 6000);
    row.Nombre = randomName();
    row.Cantidad = pick(-50, 50);
    row.Grupo = static_cast<int16_t>(pick(0, 9));
    return row;
  };
  // Needs at least one row. The main loop makes sure of that by appending whenever the model is
  // empty.
  auto randomExisting = [&] {
    auto it = rows.begin();
    std::advance(it, pick(0, static_cast<int>(rows.size()) - 1));
    return it->first;
  };

  auto check = [&](TDataCursor& cursor, int done) {
    SCOPED_TRACE("after " + std::to_string(done) + " operations");
    // Copies the rows in Id order; the other three orders below are sorted from this list.
    std::vector<Row> all;
    for (const auto& entry : rows) all.push_back(entry.second);
    auto ids = [](const std::vector<Row>& list) {
      std::vector<int32_t> out;
      for (const Row& row : list) out.push_back(row.Id);
      return out;
    };
    EXPECT_EQ(Walk(cursor, ""), ids(all));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(rows.size()));
    std::vector<Row> byName = all;
    std::sort(byName.begin(), byName.end(),
              [](const Row& a, const Row& b) { return Upper(a.Nombre) < Upper(b.Nombre); });
    EXPECT_EQ(Walk(cursor, "PorNombre"), ids(byName));
    std::vector<Row> byCantidad = all;
    // Comparing b with a turns both parts around, as the index does: (5, 2) comes before (5, 1),
    // and both come before (4, 9).
    std::sort(byCantidad.begin(), byCantidad.end(), [](const Row& a, const Row& b) {
      return std::tie(b.Cantidad, b.Id) < std::tie(a.Cantidad, a.Id);
    });
    EXPECT_EQ(Walk(cursor, "PorCantidad"), ids(byCantidad));
    std::vector<Row> byGrupo = all;
    // RecordId decides between rows of the same group, because it is the tail of the non-unique
    // key.
    std::sort(byGrupo.begin(), byGrupo.end(),
              [](const Row& a, const Row& b) { return std::tie(a.Grupo, a.RecordId) < std::tie(b.Grupo, b.RecordId); });
    EXPECT_EQ(Walk(cursor, "PorGrupo"), ids(byGrupo));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(rows.size()));
    // The total counts the records that exist, while the physical count includes deleted slots
    // waiting for reuse.
    EXPECT_EQ(cursor.GetTotalRecordCount(), rows.size());
    EXPECT_EQ(cursor.GetPhysicalRecordCount(), static_cast<uint32_t>(slotCount));
    // Every field of every record as the model has it.
    cursor.SetIndexNumber(0);
    cursor.SetToBegin();
    std::vector<uint8_t> record = cursor.NewRecord();
    for (const Row& row : all) {
      ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
      EXPECT_EQ(TextOf(cursor, record.data(), kNombre), row.Nombre);
      EXPECT_EQ(IntegerOf(cursor, record.data(), kNumero), row.Numero);
      EXPECT_EQ(TDataCursor::GetRecordID(record.data()), row.RecordId);
    }
  };

  std::vector<uint8_t> record = users.front()->NewRecord();
  for (int done = 1; done <= total; ++done) {
    TDataCursor& cursor = *users[pick(0, static_cast<int>(users.size()) - 1)];
    // Out of 100, 45 operations are appends, 30 are edits and 25 are deletes, so the table tends
    // to grow. An empty table gets an append whatever was drawn.
    int kind = rows.empty() ? 0 : pick(0, 99);
    if (kind < 45) {
      Row row = randomRow();
      std::vector<uint8_t> image = MakeRecord(cursor, row);
      // Worked out before the write, so the model predicts the refusal instead of learning it from
      // the engine. The 0 exempts no row, because ids start at 1.
      std::string broken = conflict(row, 0);
      std::string message;
      uint16_t code = ErrorOf([&] { cursor.AppendRecord(image.data()); }, &message);
      if (!broken.empty()) {
        // A refused append leaves the model untouched, its counters included. If the engine used
        // up a slot, a RecordID or a Numero here, the next good append would no longer match.
        ASSERT_EQ(code, KORVEX_KEYVIOL) << "append " << row.Id << " " << row.Nombre;
        EXPECT_NE(message.find("Duplicate key found in the index '" + broken + "' of the table 'Pedidos'"),
                  std::string::npos)
            << message;
        ++duplicates;
        continue;
      }
      ASSERT_EQ(code, 0) << message;
      // The last deleted slot is reused first; a new slot is added when none is free. Deleting
      // slot 3 and then slot 7 makes the next append take 7.
      int32_t expectedSlot = freeSlots.empty() ? ++slotCount : freeSlots.back();
      if (!freeSlots.empty()) freeSlots.pop_back();
      // AppendRecord writes the slot number back into the caller's buffer.
      ASSERT_EQ(TDataCursor::GetRecordNumberSlot(image.data()), expectedSlot);
      row.RecordId = ++lastRecordId;
      row.Numero = ++lastNumero;
      rows[row.Id] = row;
      slots[row.Id] = expectedSlot;
    } else if (kind < 75) {
      int32_t id = randomExisting();
      ASSERT_TRUE(Find(cursor, id));
      ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
      Row row = rows[id];
      Row changed = randomRow();
      // Three edits in four keep their Id. The others move to a random one, which may belong to
      // another row and break the primary key.
      if (pick(0, 3) != 0) changed.Id = id;  // the primary key changes now and then
      // An edit changes neither Numero nor RecordID, so the model carries both over from the old
      // row.
      changed.Numero = row.Numero;
      changed.RecordId = row.RecordId;
      Fill(cursor, record.data(), changed);
      std::string broken = conflict(changed, id);
      std::string message;
      uint16_t code = ErrorOf([&] { cursor.ModifyRecord(record.data()); }, &message);
      if (!broken.empty()) {
        ASSERT_EQ(code, KORVEX_KEYVIOL) << message;
        EXPECT_NE(message.find("'" + broken + "'"), std::string::npos) << message;
        // A refused post leaves the edit open, so it has to be cancelled before the cursor can be
        // used for another record.
        cursor.CancelRecord();
        ++duplicates;
        continue;
      }
      ASSERT_EQ(code, 0) << message;
      // The slot is fetched before the old entry goes, because the Id may change while the record
      // stays where it is.
      int32_t slot = slots[id];
      rows.erase(id);
      slots.erase(id);
      rows[changed.Id] = changed;
      slots[changed.Id] = slot;
    } else {
      int32_t id = randomExisting();
      ASSERT_TRUE(Find(cursor, id));
      // The delete is given a copy read just now, as a stale one would be refused.
      ASSERT_EQ(cursor.GetCurRecord(record.data(), false), 0);
      ASSERT_EQ(IntegerOf(cursor, record.data(), kId), id);
      cursor.DeleteRecord(record.data(), true);
      freeSlots.push_back(slots[id]);
      rows.erase(id);
      slots.erase(id);
    }
    if (done % 1000 == 0) {
      // Each user's cursor is checked, since each has to notice what the others wrote. The run
      // ends at the first failure, because later differences would follow from the same cause.
      for (TDataCursor* user : users) check(*user, done);
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Guards against an empty success: the run must have met duplicates and must end with a table of
  // some size.
  EXPECT_GT(duplicates, 0);
  EXPECT_GT(rows.size(), 100u);
}

TEST_F(EditingRecords, RandomWritesKeepEveryIndexInStepWithAModel) {
  CreatePedidos();
  RunModel({&OpenPedidos()}, OperationCount(), 20261213);
}

// Two sessions write the same table by turns; each sees the other's writes
// at its next read.
TEST_F(EditingRecords, RandomWritesOfTwoSessions) {
  CreatePedidos();
  // This session is local to the test and ends before the fixture does, so the cursors opened
  // through it need the clear at the end.
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Otra", folder_);
  // Set on both sides, because each session must detect the other's writes before it reads.
  session_->SetStrictChangeDetection(true);
  other.SetStrictChangeDetection(true);
  TDataCursor& mine = OpenPedidos();
  TDataCursor& theirs = OpenPedidos(otherDirectory);
  // A quarter of the operations: with the default of 20000 that makes 5000, and every 1000 of them
  // both cursors are compared with the model.
  RunModel({&mine, &theirs}, OperationCount() / 4, 7);
  cursors_.clear();
}


// ---- Appending --------------------------------------------------------------------------

class EditingPedidos : public EditingRecords {
 protected:
  void SetUp() override {
    EditingRecords::SetUp();
    CreatePedidos();
  }

  // Appends rows with the ids given (name "N<id>", Cantidad = id, Grupo 1).
  void AppendIds(TDataCursor& cursor, std::initializer_list<int32_t> ids) {
    // With Grupo 1 in every row, PorGrupo gives them in RecordID order, which is the order in
    // which they were appended.
    for (int32_t id : ids) {
      std::vector<uint8_t> record = MakeRecord(cursor, {id, "N" + std::to_string(id), id, 1});
      cursor.AppendRecord(record.data());
    }
  }

  // Appends ids 1..count the same way, in one transaction.
  void AppendOneTo(TDataCursor& cursor, int32_t count) {
    // One transaction covers the whole load, and Reposition is off because no caller needs the
    // cursor on the new row after each append.
    directory_->StartTransaction(true, {});
    for (int32_t id = 1; id <= count; ++id) {
      std::vector<uint8_t> row = MakeRecord(cursor, {id, "N" + std::to_string(id), id, 1});
      cursor.AppendRecord(row.data(), {.Reposition = false});
    }
    directory_->Commit({});
  }

  std::vector<uint8_t> Current(TDataCursor& cursor, int32_t id) {
    // The expectations note a failure without leaving the helper, so the caller gets a buffer in
    // any case. The primary index is active afterwards.
    std::vector<uint8_t> record = cursor.NewRecord();
    EXPECT_TRUE(Find(cursor, id));
    EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
    return record;
  }
};

TEST_F(EditingPedidos, DuplicatePrimaryKeyWritesNothing) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1, 2, 3});
  std::vector<uint8_t> two = Current(cursor, 2);
  // Frees slot 2, so there is a chain of free records that a refused append could damage.
  cursor.DeleteRecord(two.data(), true);
  const uint32_t freeHead = cursor.GetFreeRecord();
  ASSERT_EQ(freeHead, 2u);

  // A secondary index is made active to show that the append, which has to visit every index,
  // gives the cursor back its own one.
  cursor.SetIndexName("PorGrupo");
  std::vector<uint8_t> record = MakeRecord(cursor, {3, "Otro", 9, 1});
  std::string message;
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(record.data()); }, &message),
            KORVEX_KEYVIOL);
  EXPECT_EQ(message, "KORVEX Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'Pedidos'");
  EXPECT_EQ(cursor.ActiveIndex(), 3);  // the cursor's own index again
  EXPECT_EQ(cursor.GetFreeRecord(), freeHead);
  EXPECT_EQ(cursor.GetTotalRecordCount(), 2u);
  // Two live records in three slots: the refused row has neither taken the free slot nor added a
  // new one.
  EXPECT_EQ(cursor.GetPhysicalRecordCount(), 3u);
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Walk(cursor, "PorNombre"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{1, 3}));

  // A secondary unique index names itself; case does not make a name new.
  record = MakeRecord(cursor, {7, "n1", 9, 1});
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(record.data()); }, &message),
            KORVEX_KEYVIOL);
  EXPECT_NE(message.find("'PorNombre'"), std::string::npos);

  // The next good append takes the slot the delete freed.
  record = MakeRecord(cursor, {4, "Cuatro", 4, 1});
  cursor.AppendRecord(record.data());
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(record.data()), 2);
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 3, 4}));
}

TEST_F(EditingPedidos, AutoIncrementAndTheNewRecordNumber) {
  TDataCursor& cursor = OpenPedidos();
  std::vector<uint8_t> first = MakeRecord(cursor, {1, "Uno", 1, 1});
  cursor.AppendRecord(first.data());
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(first.data()), 1);
  // Numero is supplied here instead of being left NULL. The engine keeps the 500 and continues
  // from it, so the next row gets 501.
  std::vector<uint8_t> given = MakeRecord(cursor, {2, "Dos", 2, 1});
  int32_t numero = 500;
  cursor.SetFieldData(kNumero, given.data(), false, false, &numero);
  cursor.AppendRecord(given.data());
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(given.data()), 2);
  std::vector<uint8_t> third = MakeRecord(cursor, {3, "Tres", 3, 1});
  cursor.AppendRecord(third.data());
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(third.data()), 3);

  EXPECT_EQ(Walk(cursor, "", kNumero), (std::vector<int32_t>{1, 500, 501}));
  EXPECT_EQ(cursor.GetLastAutoInc(), 501u);
  // The cursor stands on the record it appended last.
  std::vector<uint8_t> record = cursor.NewRecord();
  AppendIds(cursor, {9});
  ASSERT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  EXPECT_EQ(IntegerOf(cursor, record.data(), kId), 9);
  EXPECT_EQ(IntegerOf(cursor, record.data(), kNumero), 502);
  // The fourth append gets RecordID 4. The Numero that was given by hand has no effect on that
  // counter.
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 4);
}

// ---- Reading --------------------------------------------------------------------------

TEST_F(EditingPedidos, ReadingPastEitherEndReturnsTheResultAndZeroesTheRecord) {
  TDataCursor& cursor = OpenPedidos();
  // Filled with a pattern so that the zeroes found afterwards must have been written by the call.
  std::vector<uint8_t> record(cursor.RecordSize(), 0xAB);
  const std::vector<uint8_t> zeroes(cursor.RecordSize(), 0);
  // An empty table has its own result, different from standing before the first or after the last
  // record.
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), TDataCursor::kResultNoCurrentRecord);
  EXPECT_EQ(record, zeroes);
  // A null buffer is accepted when the caller wants the result alone.
  EXPECT_EQ(cursor.GetNextRecord(nullptr), TDataCursor::kResultEndOfTable);

  AppendIds(cursor, {1, 2});
  cursor.SetToBegin();
  // SetToBegin stops before the first record, so there is nothing current until GetNextRecord has
  // moved onto it.
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), TDataCursor::kResultBeginOfTable);
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntegerOf(cursor, record.data(), kId), 1);
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntegerOf(cursor, record.data(), kId), 2);
  std::fill(record.begin(), record.end(), 0xAB);
  EXPECT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultEndOfTable);
  EXPECT_EQ(record, zeroes);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), TDataCursor::kResultEndOfTable);

  // From past the end, one step back gives the last record again, not the one before it.
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntegerOf(cursor, record.data(), kId), 2);
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntegerOf(cursor, record.data(), kId), 1);
  std::fill(record.begin(), record.end(), 0xAB);
  EXPECT_EQ(cursor.GetPriorRecord(record.data()), TDataCursor::kResultBeginOfTable);
  EXPECT_EQ(record, zeroes);
}

TEST_F(EditingPedidos, CloneCopiesFieldsWithoutRecordIdOrAutoIncrement) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1});
  std::vector<uint8_t> clone = cursor.NewRecord();
  ASSERT_TRUE(Find(cursor, 1));
  ASSERT_EQ(cursor.CloneCurRecord(clone.data()), 0);
  EXPECT_EQ(IntegerOf(cursor, clone.data(), kId), 1);
  EXPECT_EQ(TextOf(cursor, clone.data(), kNombre), "N1");
  // The -1 from IntegerOf means NULL, so the append below hands out a new number instead of
  // repeating the old one.
  EXPECT_EQ(IntegerOf(cursor, clone.data(), kNumero), -1);
  EXPECT_EQ(TDataCursor::GetRecordID(clone.data()), 0);

  // Id and Nombre both have unique indexes, so the clone needs new values for the two before it
  // can be appended.
  int32_t id = 2;
  cursor.SetFieldData(kId, clone.data(), false, false, &id);
  cursor.SetFieldData(kNombre, clone.data(), false, false, "Copia");
  cursor.AppendRecord(clone.data());
  EXPECT_EQ(Walk(cursor, "", kNumero), (std::vector<int32_t>{1, 2}));
}

// ---- Modifying --------------------------------------------------------------------------

TEST_F(EditingPedidos, ModifyReplacesOnlyTheKeysThatChanged) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1, 2, 3});
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_TRUE(Find(cursor, 2));
  ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
  const int32_t recordId = TDataCursor::GetRecordID(record.data());

  // Numero is in no index: the index file is left alone.
  const int32_t indexChanges = cursor.Table()->GetIndexChangeCount();
  // The pair of counters tells whether a post wrote to the data file, the index file or both.
  const int32_t dataChanges = cursor.Table()->GetDataChangeCount();
  int32_t numero = 70;
  cursor.SetFieldData(kNumero, record.data(), false, false, &numero);
  cursor.ModifyRecord(record.data());
  EXPECT_EQ(cursor.Table()->GetIndexChangeCount(), indexChanges);
  EXPECT_NE(cursor.Table()->GetDataChangeCount(), dataChanges);

  // No search is needed: the cursor still stands on the record it has just posted.
  ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
  int32_t id = 10;
  int32_t cantidad = 100;
  cursor.SetFieldData(kId, record.data(), false, false, &id);
  cursor.SetFieldData(kCantidad, record.data(), false, false, &cantidad);
  cursor.ModifyRecord(record.data());
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 3, 10}));
  // The quantities are now 100, 3 and 1, so the descending index begins with the record that
  // became Id 10.
  EXPECT_EQ(Walk(cursor, "PorCantidad"), (std::vector<int32_t>{10, 3, 1}));
  EXPECT_EQ(Walk(cursor, "", kNumero), (std::vector<int32_t>{1, 3, 70}));
  std::vector<uint8_t> stored = Current(cursor, 10);
  EXPECT_EQ(TDataCursor::GetRecordID(stored.data()), recordId);  // a modify keeps the RecordID
  EXPECT_EQ(cursor.GetTotalRecordCount(), 3u);
}

// Keys whose fields keep their value bytes can still change: a NULL made
// zero differs only in its null flag, and a RecordID the caller keeps is the
// tail of every non-unique key.
TEST_F(EditingPedidos, ModifyMovesKeysThatDifferOnlyInTheNullFlagOrTheRecordId) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1, 2, 3});
  std::vector<uint8_t> record = cursor.NewRecord();
  // A null pointer passed as the value stores NULL, which is how the calls below clear Grupo.
  const auto setGrupo = [&](int32_t id, const int16_t* grupo) {
    ASSERT_TRUE(Find(cursor, id));
    ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
    cursor.SetFieldData(kGrupo, record.data(), false, false, grupo);
    cursor.ModifyRecord(record.data());
  };
  const int16_t minusFive = -5;
  const int16_t zero = 0;
  // NULL sorts before every value, even -5, so 1 and 3 come first, in RecordID order, and 2 comes
  // last.
  setGrupo(1, nullptr);
  setGrupo(2, &minusFive);
  setGrupo(3, nullptr);
  EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{1, 3, 2}));
  // The value bytes of a NULL and of 0 are equal, so a comparison of those alone would leave
  // record 1 in front. It has to move behind the -5.
  setGrupo(1, &zero);
  EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{3, 2, 1}));
  // Now 1 and 3 both hold 0, and RecordIDs 1 and 3 decide their order.
  setGrupo(3, &zero);
  EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{2, 1, 3}));

  // Record 3 has RecordID 3, so this gives 13, higher than any RecordID in the table.
  const int32_t laterId = TDataCursor::GetRecordID(Current(cursor, 3).data()) + 10;
  // With this mode the RecordID in the caller's buffer is stored. It changes the tail of the
  // PorGrupo key while Grupo itself stays 0, so record 1 moves behind record 3.
  cursor.Modes().KeepRecordIDs = true;
  ASSERT_TRUE(Find(cursor, 1));
  ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
  TDataCursor::SetRecordID(record.data(), laterId);
  cursor.ModifyRecord(record.data());
  cursor.Modes().KeepRecordIDs = false;
  EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(TDataCursor::GetRecordID(Current(cursor, 1).data()), laterId);
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 2, 3}));
}

// A key moves whichever byte of its field's value alone changed (the
// writer tells unchanged keys by the parts of the record that changed).
TEST_F(EditingPedidos, ModifyMovesKeysWhoseFieldChangedInASingleByte) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1, 2, 3});
  std::vector<uint8_t> record = cursor.NewRecord();
  const auto set = [&](int32_t id, int field, const void* value) {
    ASSERT_TRUE(Find(cursor, id));
    ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
    cursor.SetFieldData(field, record.data(), false, false, value);
    cursor.ModifyRecord(record.data());
  };
  const int16_t zeroGrupo = 0;
  const int32_t zeroCantidad = 0;
  // All rows start with equal values, so the order between them rests on the tie-breaker until a
  // single byte changes.
  for (int32_t id : {1, 2, 3}) {
    set(id, kGrupo, &zeroGrupo);
    set(id, kCantidad, &zeroCantidad);
  }
  for (int byte = 0; byte < 2; ++byte) {
    SCOPED_TRACE("Grupo byte " + std::to_string(byte));
    // Gives 1 and then 256, each different from 0 in one byte. Either value puts record 2 behind
    // the two that still hold 0.
    const auto grupo = static_cast<int16_t>(1 << (8 * byte));
    set(2, kGrupo, &grupo);
    EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{1, 3, 2}));
    set(2, kGrupo, &zeroGrupo);
    EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{1, 2, 3}));
  }
  for (int byte = 0; byte < 4; ++byte) {
    SCOPED_TRACE("Cantidad byte " + std::to_string(byte));
    // Runs through 1, 256, 65536 and 16777216. The index descends, so record 1 comes first, and
    // the rows left at 0 follow with the higher Id ahead: 1, 3, 2.
    const int32_t cantidad = 1 << (8 * byte);
    set(1, kCantidad, &cantidad);
    EXPECT_EQ(Walk(cursor, "PorCantidad"), (std::vector<int32_t>{1, 3, 2}));
    set(1, kCantidad, &zeroCantidad);
    EXPECT_EQ(Walk(cursor, "PorCantidad"), (std::vector<int32_t>{3, 2, 1}));
  }
  // Names that differ in their first or their last character only.
  set(2, kNombre, "N2aaaaaaaaam");
  set(1, kNombre, "N4aaaaaaaaam");
  // The long names fill all 12 characters of the field, so a change in the last one sits at the
  // very end of the key's text.
  EXPECT_EQ(Walk(cursor, "PorNombre"), (std::vector<int32_t>{2, 3, 1}));
  set(1, kNombre, "N4aaaaaaaaaa");
  set(1, kNombre, "N2aaaaaaaaaa");
  // Record 1 now ends in "a" and record 2 in "m" after the same eleven characters, so 1 comes
  // first.
  EXPECT_EQ(Walk(cursor, "PorNombre"), (std::vector<int32_t>{1, 2, 3}));
  set(1, kNombre, "N2aaaaaaaaaz");
  // Changing the final "a" to "z" is enough to move record 1 behind record 2, but not behind the
  // name that starts with "N3".
  EXPECT_EQ(Walk(cursor, "PorNombre"), (std::vector<int32_t>{2, 1, 3}));
}

// The writer keeps what it learnt of the table's indexes from post to post:
// indexes added and dropped through the cursor in between are followed,
// also when the count stays and another index takes the slot.
TEST_F(EditingPedidos, ModifyFollowsIndexesAddedAndDroppedBetweenPosts) {
  TDataCursor& cursor = NewCursor("Pedidos");
  // The cursor adds and drops indexes between its own posts, so it is opened for exclusive use.
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  AppendIds(cursor, {1, 2, 3});
  std::vector<uint8_t> record = cursor.NewRecord();
  const auto set = [&](int32_t id, int field, int32_t value) {
    ASSERT_TRUE(Find(cursor, id));
    ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
    cursor.SetFieldData(field, record.data(), false, false, &value);
    cursor.ModifyRecord(record.data());
  };
  set(2, kNumero, 70);  // in no index yet
  TIndexDefinition byNumero;
  byNumero.Name = "PorNumero";
  byNumero.FieldNumbers[0] = kNumero;
  // The index is built from the stored values 1, 70 and 3. The post that follows must already
  // maintain it: with 100 in record 1 the order becomes 3, 2, 1.
  cursor.AddSecondaryIndex(byNumero);
  set(1, kNumero, 100);
  EXPECT_EQ(Walk(cursor, "PorNumero"), (std::vector<int32_t>{3, 2, 1}));

  cursor.DeleteIndex("PorNumero");
  TIndexDefinition byNumeroDown;
  byNumeroDown.Name = "PorNumeroDesc";
  byNumeroDown.FieldNumbers[0] = kNumero;
  byNumeroDown.Descending = true;
  byNumeroDown.FieldDescending[0] = 1;
  // Takes the place of the dropped index, so the number of indexes is what it was before. A writer
  // that went by the count alone would go on building ascending keys.
  cursor.AddSecondaryIndex(byNumeroDown);
  set(3, kNumero, 200);
  EXPECT_EQ(Walk(cursor, "PorNumeroDesc"), (std::vector<int32_t>{3, 1, 2}));

  cursor.DeleteIndex("PorCantidad");  // the slots after it move down
  set(2, kNumero, 300);
  set(2, kCantidad, 5);
  // The values are 300, 200 and 100 for records 2, 3 and 1. The index has a new slot number and
  // must still get the key of the last post.
  EXPECT_EQ(Walk(cursor, "PorNumeroDesc"), (std::vector<int32_t>{2, 3, 1}));
  // Every Grupo is 1, so the walk follows RecordID and shows the Numero of records 1, 2 and 3.
  EXPECT_EQ(Walk(cursor, "PorGrupo", kNumero), (std::vector<int32_t>{100, 300, 200}));
}

// A natural-order walk that edits each record it reads, over a table several
// times the data cache (groups dropped and read again under it), outside a
// transaction and inside one (dirty groups spilled): every record and every
// index entry follows.
TEST_F(EditingPedidos, AWalkEditsEveryRecordOfATableLargerThanTheCache) {
  TDataCursor& cursor = OpenPedidos();
  constexpr int32_t kCount = 3000;
  AppendOneTo(cursor, kCount);
  std::vector<uint8_t> record = cursor.NewRecord();
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "transaction" : "one post each");
    if (transaction) directory_->StartTransaction(false, {});
    // The walk runs along the primary index, and the edits change Cantidad, which is no part of
    // that key. No record can therefore move ahead of the walk and be met twice.
    cursor.SetIndexName("");
    cursor.SetToBegin();
    int32_t edited = 0;
    while (cursor.GetNextRecord(record.data()) == 0) {
      // The edit begins on the buffer GetNextRecord has just filled, without a second read.
      ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
      // Each pass adds 3000, so after two passes a row holds its Id + 6000.
      const int32_t cantidad = IntegerOf(cursor, record.data(), kCantidad) + kCount;
      cursor.SetFieldData(kCantidad, record.data(), false, false, &cantidad);
      // The walk goes on from where it stands, so the post is told not to reposition the cursor.
      cursor.ModifyRecord(record.data(), {.Reposition = false});
      ++edited;
    }
    EXPECT_EQ(edited, kCount);
    if (transaction) directory_->Commit({});
  }
  // The index descends, so the expected values run from 3000 + 6000 = 9000 down to 6001.
  std::vector<int32_t> expected;
  for (int32_t id = kCount; id >= 1; --id) expected.push_back(id + 2 * kCount);
  EXPECT_EQ(Walk(cursor, "PorCantidad", kCantidad), expected);
  std::vector<int32_t> ids = Walk(cursor, "");
  ASSERT_EQ(ids.size(), static_cast<size_t>(kCount));
  // Looks each record up by key and compares its own value, which would expose an edit that landed
  // on the wrong record even if the index looks right.
  for (int32_t id : ids) EXPECT_EQ(IntegerOf(cursor, Current(cursor, id).data(), kCantidad), id + 2 * kCount);
}

// An edit of the record a read left while the cache has since dropped it
// (another cursor of the table read the rest) writes that record, and no
// other.
TEST_F(EditingPedidos, AnEditAfterTheCacheDroppedItsRecordWritesThatRecord) {
  TDataCursor& cursor = OpenPedidos();
  constexpr int32_t kCount = 3000;
  AppendOneTo(cursor, kCount);
  TDataCursor& other = OpenPedidos();
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetIndexName("");
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  ASSERT_EQ(IntegerOf(cursor, record.data(), kId), 1);
  // Reading the whole table through a second cursor pushes the first record out of the cache,
  // while the first cursor still stands on it.
  EXPECT_EQ(Walk(other, "").size(), static_cast<size_t>(kCount));

  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  const int32_t cantidad = -5;
  cursor.SetFieldData(kCantidad, record.data(), false, false, &cantidad);
  cursor.ModifyRecord(record.data(), {.Reposition = false});
  // Goes through all rows, because a write to the wrong place would show in a record other than
  // the first.
  for (int32_t id = 1; id <= kCount; ++id)
    ASSERT_EQ(IntegerOf(cursor, Current(cursor, id).data(), kCantidad), id == 1 ? -5 : id) << id;
}

// After a post the record read again can be edited at once, whichever key
// the post changed and wherever it left the cursor (the posted buffer itself
// keeps the hash from before the post).
TEST_F(EditingPedidos, ARecordReadAfterAPostCanBeEditedAgain) {
  for (const std::string index : {"", "PorCantidad"}) {
    for (bool reposition : {true, false}) {
      for (int field : {kNumero, kCantidad, kNombre, kId}) {
        SCOPED_TRACE("index '" + index + "' reposition " + std::to_string(reposition) + " field " +
                     std::to_string(field));
        TDataCursor& cursor = OpenPedidos();
        // Rows are added in the first round alone. Every later round depends on the one before
        // having left Id 2 in place.
        if (cursor.GetTotalRecordCount() == 0) AppendIds(cursor, {1, 2, 3});
        std::vector<uint8_t> record = cursor.NewRecord();
        ASSERT_TRUE(Find(cursor, 2));
        // Comes after Find, which has just made the primary index active.
        if (!index.empty()) cursor.SetIndexName(index);
        ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
        // The second value is posted after the changed one. For Id that is 20 and then 2 again, so
        // the next round finds its record; for Cantidad it is 53 and then 43.
        const int32_t value = field == kId ? 2 : 40 + field;
        const int32_t changed = field == kId ? 20 : 50 + field;
        for (int32_t v : {changed, value}) {
          if (field == kNombre) {
            cursor.SetFieldData(field, record.data(), false, false, ("X" + std::to_string(v)).c_str());
          } else {
            cursor.SetFieldData(field, record.data(), false, false, &v);
          }
          cursor.ModifyRecord(record.data(), {.Reposition = reposition});
          // Two checks in one: beginning the edit must raise no error, and its own result must be
          // 0.
          EXPECT_EQ(testing_support::ErrorOf([&] { EXPECT_EQ(BeginEdit(cursor, record.data()), 0); }), 0);
          // Shows that the cursor is still on the posted record, even when the changed field
          // belongs to the active index.
          EXPECT_EQ(IntegerOf(cursor, record.data(), kId), field == kId ? v : 2);
        }
        // The last BeginEdit is still open, and has to end before the cursor is closed.
        cursor.CancelRecord();
        cursor.CloseCursor();
      }
    }
  }
}

// A post refused for a duplicate key leaves the edit going: the caller
// mends the record and posts again.
TEST_F(EditingPedidos, RefusedPostCanBeMendedAndPostedAgain) {
  // Both protocols work on the same rows. The second round relies on the first having put the name
  // back to "N2".
  for (TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(protocol == lpOptimistic ? "optimistic" : "pessimistic");
    session_->SetLockProtocol(protocol);
    TDataCursor& cursor = OpenPedidos();
    // A cursor of the same session, which the record lock keeps out just as it would one of
    // another session.
    TDataCursor& other = OpenPedidos();
    if (protocol == lpPessimistic) AppendIds(cursor, {1, 2});
    std::vector<uint8_t> record = cursor.NewRecord();
    ASSERT_TRUE(Find(cursor, 2));
    ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
    // Differs from the "N1" of record 1 in case alone, which PorNombre treats as the same key.
    cursor.SetFieldData(kNombre, record.data(), false, false, "n1");
    EXPECT_EQ(ErrorOf([&] { cursor.ModifyRecord(record.data()); }), KORVEX_KEYVIOL);
    if (protocol == lpPessimistic) {
      // The record stays locked for the edit.
      ASSERT_TRUE(Find(other, 2));
      std::vector<uint8_t> probe = other.NewRecord();
      other.GetCurRecord(probe.data(), false);
      EXPECT_EQ(ErrorOf([&] { other.GetCurRecord(probe.data(), true); }), KORVEX_RECLOCKFAILED);
    }
    // The same buffer is used again without a new read, so the refused post must have left both it
    // and the edit usable.
    cursor.SetFieldData(kNombre, record.data(), false, false, "Nuevo");
    cursor.ModifyRecord(record.data());
    EXPECT_EQ(TextOf(cursor, Current(cursor, 2).data(), kNombre), "Nuevo");
    ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
    cursor.SetFieldData(kNombre, record.data(), false, false, "N2");
    cursor.ModifyRecord(record.data());
  }
}

// ---- Conflicts between users -----------------------------------------------------------------

class EditingConflicts : public EditingPedidos {
 protected:
  void SetUp() override {
    EditingPedidos::SetUp();
    // The second session gets the same short lock settings as the fixture's own, and opens the
    // same folder under another directory name.
    otherSession_ = std::make_unique<TDataSession>(&engine_);
    otherSession_->SetLockRetryCount(2);
    otherSession_->SetLockWaitTime(1);
    otherDirectory_ = otherSession_->OpenDataDirectory("Otra", folder_);
  }
  void TearDown() override {
    // The order matters: cursors on otherDirectory_ have to go before the session that owns it,
    // and the fixture is taken down last.
    cursors_.clear();
    otherSession_.reset();
    EditingPedidos::TearDown();
  }
  void SetProtocol(TLockProtocol protocol) {
    // Both sessions are changed together, because the tests expect the two sides to follow one
    // protocol.
    session_->SetLockProtocol(protocol);
    otherSession_->SetLockProtocol(protocol);
  }

  std::unique_ptr<TDataSession> otherSession_;
  TDataDirectory* otherDirectory_ = nullptr;
};

TEST_F(EditingConflicts, OptimisticPostOfAChangedRecordIsRefused) {
  SetProtocol(lpOptimistic);
  TDataCursor& a = OpenPedidos();
  AppendIds(a, {1, 2});
  TDataCursor& b = OpenPedidos(otherDirectory_);
  std::vector<uint8_t> mine = a.NewRecord();
  ASSERT_TRUE(Find(a, 1));
  ASSERT_EQ(a.GetCurRecord(mine.data(), false), 0);
  // A's edit begins before B's, so it is A's copy that becomes outdated.
  ASSERT_EQ(a.GetCurRecord(mine.data(), true), 0);

  std::vector<uint8_t> theirs = b.NewRecord();
  ASSERT_TRUE(Find(b, 1));
  ASSERT_EQ(b.GetCurRecord(theirs.data(), false), 0);
  ASSERT_EQ(b.GetCurRecord(theirs.data(), true), 0);  // no lock is held while editing
  int32_t cantidad = 77;
  b.SetFieldData(kCantidad, theirs.data(), false, false, &cantidad);
  b.ModifyRecord(theirs.data());

  cantidad = 99;
  a.SetFieldData(kCantidad, mine.data(), false, false, &cantidad);
  // No lock announced the conflict, so it comes out at the post, when the stored record no longer
  // matches the copy the edit began with.
  EXPECT_EQ(ErrorOf([&] { a.ModifyRecord(mine.data()); }), KORVEX_KEYORRECDELETED);
  a.CancelRecord();
  // B's value is still there, so the refused post has written nothing.
  EXPECT_EQ(IntegerOf(a, Current(a, 1).data(), kCantidad), 77);
  // A delete with the stale copy is refused the same way.
  EXPECT_EQ(ErrorOf([&] { a.DeleteRecord(mine.data(), true); }), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(Walk(a, ""), (std::vector<int32_t>{1, 2}));
}

TEST_F(EditingConflicts, PessimisticEditLocksTheRecordUntilPostOrCancel) {
  SetProtocol(lpPessimistic);
  TDataCursor& a = OpenPedidos();
  AppendIds(a, {1, 2});
  TDataCursor& b = OpenPedidos(otherDirectory_);
  std::vector<uint8_t> mine = a.NewRecord();
  std::vector<uint8_t> theirs = b.NewRecord();
  ASSERT_TRUE(Find(a, 1));
  a.GetCurRecord(mine.data(), false);
  ASSERT_EQ(a.GetCurRecord(mine.data(), true), 0);
  ASSERT_TRUE(Find(b, 1));
  b.GetCurRecord(theirs.data(), false);
  EXPECT_EQ(ErrorOf([&] { b.GetCurRecord(theirs.data(), true); }), KORVEX_RECLOCKFAILED);
  // The lock of an edit stops a delete by another user as well as an edit.
  EXPECT_EQ(ErrorOf([&] { b.DeleteRecord(theirs.data(), true); }), KORVEX_RECLOCKFAILED);

  a.CancelRecord();
  // B's copy was read before the cancel and is still good, because A changed nothing.
  ASSERT_EQ(b.GetCurRecord(theirs.data(), true), 0);
  int32_t cantidad = 55;
  b.SetFieldData(kCantidad, theirs.data(), false, false, &cantidad);
  b.ModifyRecord(theirs.data());
  // A's copy is stale now: its edit cannot begin on it.
  EXPECT_EQ(ErrorOf([&] { a.GetCurRecord(mine.data(), true); }), KORVEX_KEYORRECDELETED);
  ASSERT_EQ(a.GetCurRecord(mine.data(), false), 0);
  EXPECT_EQ(IntegerOf(a, mine.data(), kCantidad), 55);
  ASSERT_EQ(a.GetCurRecord(mine.data(), true), 0);
  // A deletes the record while holding its own edit lock, which does not stand in its way.
  a.DeleteRecord(mine.data(), true);
  EXPECT_EQ(Walk(a, ""), (std::vector<int32_t>{2}));
}

// An edit begins only on the record as stored: a copy read before another
// cursor posted a field of no index is refused, whether that cursor is of
// the same session (in a transaction too, where no change counter moves)
// or of another one.
TEST_F(EditingConflicts, PessimisticEditOfACopyReadBeforeAnotherPostIsRefused) {
  SetProtocol(lpPessimistic);
  TDataCursor& a = OpenPedidos();
  AppendIds(a, {1, 2, 3});
  TDataCursor& sameSession = OpenPedidos();
  TDataCursor& otherSession = OpenPedidos(otherDirectory_);
  struct Case {
    const char* name;
    TDataCursor* poster;
    bool transaction;
  };
  int32_t id = 0;
  for (const Case& c : {Case{"same session", &sameSession, false}, Case{"same session, transaction", &sameSession, true},
                        Case{"other session", &otherSession, false}}) {
    SCOPED_TRACE(c.name);
    // Every case takes a record of its own, so a post from an earlier case cannot be what makes
    // the copy stale.
    ++id;
    // The transaction is begun in the directory that both cursors of the first session share, so A
    // is to see B's post before the commit.
    if (c.transaction) directory_->StartTransaction(false, {});
    std::vector<uint8_t> mine = a.NewRecord();
    ASSERT_TRUE(Find(a, id));
    ASSERT_EQ(a.GetCurRecord(mine.data(), false), 0);

    TDataCursor& b = *c.poster;
    std::vector<uint8_t> theirs = b.NewRecord();
    ASSERT_TRUE(Find(b, id));
    ASSERT_EQ(BeginEdit(b, theirs.data()), 0);
    const int32_t numero = 100 + id;
    // Numero is in no index, so the index file gives no hint of the change and the record itself
    // has to be compared.
    b.SetFieldData(kNumero, theirs.data(), false, false, &numero);
    b.ModifyRecord(theirs.data());

    EXPECT_EQ(ErrorOf([&] { a.GetCurRecord(mine.data(), true); }), KORVEX_KEYORRECDELETED);
    ASSERT_EQ(a.GetCurRecord(mine.data(), false), 0);
    EXPECT_EQ(IntegerOf(a, mine.data(), kNumero), numero);
    ASSERT_EQ(a.GetCurRecord(mine.data(), true), 0);
    // Ends the edit, and with it the record lock, before the transaction is committed.
    a.CancelRecord();
    if (c.transaction) directory_->Commit({});
  }
}

// The same two conflicts with the other user in a second process.
TEST_F(EditingConflicts, ConflictsAcrossProcesses) {
  TDataCursor& a = OpenPedidos();
  AppendIds(a, {1, 2});
  // The peer is a separate process driven by text commands. Each Send waits for the answer, so the
  // steps of the two processes run in a fixed order.
  tool_process::ToolProcess peer("record_editor", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Pedidos"), "ok");
  std::vector<uint8_t> mine = a.NewRecord();

  // Pessimistic: the peer's edit holds the record.
  SetProtocol(lpPessimistic);
  ASSERT_EQ(peer.Send("protocol pessimistic"), "ok");
  ASSERT_EQ(peer.Send("find 1"), "ok");
  ASSERT_EQ(peer.Send("edit"), "ok");
  ASSERT_TRUE(Find(a, 1));
  a.GetCurRecord(mine.data(), false);
  EXPECT_EQ(ErrorOf([&] { a.GetCurRecord(mine.data(), true); }), KORVEX_RECLOCKFAILED);
  // Field 3 is Cantidad, addressed by number in the peer's commands.
  ASSERT_EQ(peer.Send("set 3 44"), "ok");
  ASSERT_EQ(peer.Send("post"), "ok");
  EXPECT_EQ(ErrorOf([&] { a.GetCurRecord(mine.data(), true); }), KORVEX_KEYORRECDELETED);
  ASSERT_EQ(a.GetCurRecord(mine.data(), false), 0);
  EXPECT_EQ(IntegerOf(a, mine.data(), kCantidad), 44);

  // Optimistic: this process edits, the peer posts first.
  SetProtocol(lpOptimistic);
  ASSERT_EQ(peer.Send("protocol optimistic"), "ok");
  // Begins on the copy read just above, which holds the 44 the peer posted.
  ASSERT_EQ(a.GetCurRecord(mine.data(), true), 0);
  ASSERT_EQ(peer.Send("edit"), "ok");
  ASSERT_EQ(peer.Send("set 3 45"), "ok");
  ASSERT_EQ(peer.Send("post"), "ok");
  int32_t cantidad = 46;
  a.SetFieldData(kCantidad, mine.data(), false, false, &cantidad);
  EXPECT_EQ(ErrorOf([&] { a.ModifyRecord(mine.data()); }), KORVEX_KEYORRECDELETED);
  a.CancelRecord();
  EXPECT_EQ(IntegerOf(a, Current(a, 1).data(), kCantidad), 45);
  // And the other way round: the peer's post of a stale edit is refused.
  ASSERT_EQ(peer.Send("edit"), "ok");
  ASSERT_EQ(BeginEdit(a, mine.data()), 0);
  a.SetFieldData(kCantidad, mine.data(), false, false, &cantidad);
  a.ModifyRecord(mine.data());
  ASSERT_EQ(peer.Send("set 3 47"), "ok");
  // 8708 is the number this process knows as KORVEX_KEYORRECDELETED.
  EXPECT_EQ(peer.Send("post"), "error 8708");
  ASSERT_EQ(peer.Send("cancel"), "ok");
  // After the cancel the peer reads the 46 that this process posted, not its own 47.
  EXPECT_EQ(peer.Send("get 3"), "46");
  peer.Send("quit");
}

// ---- Triggers --------------------------------------------------------------------------

TEST_F(EditingPedidos, TriggersRunInOrderWithOldAndNewImages) {
  TDataCursor& cursor = OpenPedidos();
  std::vector<std::string> log;
  onTrigger_ = [&](TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t n, TDataCursor* owner) {
    EXPECT_EQ(owner, &cursor);
    // Builds one line per trigger: kind, old and new name, record number and RecordID. Comparing
    // the whole list checks the order of the calls along with their contents.
    log.push_back(std::to_string(kind) + " " + TextOf(cursor, oldRecord, kNombre) + ">" +
                  TextOf(cursor, newRecord, kNombre) + " #" + std::to_string(n) + " id" +
                  std::to_string(TDataCursor::GetRecordID(newRecord)));
  };
  std::vector<uint8_t> record = MakeRecord(cursor, {1, "Uno", 1, 1});
  cursor.AppendRecord(record.data());
  ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
  cursor.SetFieldData(kNombre, record.data(), false, false, "Otro");
  cursor.ModifyRecord(record.data());
  ASSERT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  cursor.DeleteRecord(record.data(), true);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "0 <null>>Uno #-1 id0",   // before insert: the caller's record, no RecordID yet
                     "1 <null>>Uno #1 id1",    // after insert: the stored image
                     "2 Uno>Otro #1 id1",      // before update: edit copy, caller's record
                     "3 Uno>Otro #1 id1",      // after update
                     "4 Otro>Otro #1 id1",     // before delete: the record, twice
                     "5 Otro><null> #1 id0",   // after delete: an empty image
                 }));

  log.clear();
  // The mode belongs to the cursor, so the hook stays in place and is not called for this append.
  cursor.Modes().NoTriggers = true;
  record = MakeRecord(cursor, {2, "Dos", 2, 1});
  cursor.AppendRecord(record.data());
  EXPECT_TRUE(log.empty());
}

TEST_F(EditingPedidos, ErrorTriggerRetriesAbortsOrFails) {
  TDataCursor& cursor = OpenPedidos();
  int beforeInserts = 0;
  bool failNext = false;
  onTrigger_ = [&](TTriggerKind kind, uint8_t*, uint8_t*, int32_t, TDataCursor*) {
    if (kind != tkBeforeInsert) return;
    ++beforeInserts;
    if (failNext) {
      // Cleared before the throw, so that the retried insert gets through. Left set, it would make
      // every retry fail again.
      failNext = false;
      throw platform::Exception("ocupado");
    }
  };
  int answer = 0;
  std::vector<std::string> errors;
  onError_ = [&](TErrorTriggerKind kind, int& action, const std::exception& error, int32_t n) {
    errors.push_back(std::to_string(kind) + " " + error.what() + " #" + std::to_string(n));
    // The action handed back decides what happens next: 0 lets the error through, 1 aborts and 2
    // tries again.
    action = answer;
  };

  // Retry runs the insert again from its before trigger.
  answer = 2;
  failNext = true;
  std::vector<uint8_t> record = MakeRecord(cursor, {1, "Uno", 1, 1});
  cursor.AppendRecord(record.data());
  EXPECT_EQ(beforeInserts, 2);
  EXPECT_EQ(errors, (std::vector<std::string>{"0 ocupado #-1"}));
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1}));

  // Abort ends the write silently: nothing written.
  answer = 1;
  errors.clear();
  // Id 1 is taken, so this append fails on the primary key and reaches the error trigger with
  // 9729.
  record = MakeRecord(cursor, {1, "Repetido", 1, 1});
  EXPECT_THROW(cursor.AppendRecord(record.data()), platform::EAbort);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("9729"), std::string::npos);
  EXPECT_EQ(cursor.GetTotalRecordCount(), 1u);

  // Fail lets the error through; locks are given back, so the next write
  // goes ahead.
  answer = 0;
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(record.data()); }), KORVEX_KEYVIOL);
  record = MakeRecord(cursor, {2, "Dos", 2, 1});
  cursor.AppendRecord(record.data());

  // Update and delete errors carry the record number.
  errors.clear();
  session_->SetLockProtocol(lpOptimistic);
  // Kept as it was before the edit below, to serve as the outdated copy for the delete.
  std::vector<uint8_t> stale = Current(cursor, 2);
  std::vector<uint8_t> fresh = cursor.NewRecord();
  ASSERT_EQ(BeginEdit(cursor, fresh.data()), 0);
  // Record 1 already has the name "Uno", so the update fails on PorNombre.
  cursor.SetFieldData(kNombre, fresh.data(), false, false, "Uno");
  EXPECT_EQ(ErrorOf([&] { cursor.ModifyRecord(fresh.data()); }), KORVEX_KEYVIOL);
  // The refused update left its edit open, so the same buffer is mended and posted. That in turn
  // makes the stale copy differ from the stored record.
  cursor.SetFieldData(kNombre, fresh.data(), false, false, "Dos bis");
  cursor.ModifyRecord(fresh.data());
  EXPECT_EQ(ErrorOf([&] { cursor.DeleteRecord(stale.data(), true); }), KORVEX_KEYORRECDELETED);
  ASSERT_EQ(errors.size(), 2u);
  // Update errors come with kind 1 and delete errors with kind 3. Both name record 2, where an
  // insert had -1 because it had no slot yet.
  EXPECT_EQ(errors[0].substr(0, 2), "1 ");
  EXPECT_EQ(errors[0].substr(errors[0].size() - 3), " #2");
  EXPECT_EQ(errors[1].substr(0, 2), "3 ");
  EXPECT_EQ(errors[1].substr(errors[1].size() - 3), " #2");
}

TEST_F(EditingPedidos, BulkLoadLeavesDeletedSlotsOffTheFreeChain) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1, 2, 3});
  cursor.Modes().BulkLoad = true;
  // In this mode the delete does not chain slot 2, so the next append goes to slot 4. Without it
  // the append would have reused slot 2.
  std::vector<uint8_t> two = Current(cursor, 2);
  cursor.DeleteRecord(two.data(), true);
  EXPECT_EQ(cursor.GetFreeRecord(), 4u);  // the next new slot: the chain stays empty
  std::vector<uint8_t> record = MakeRecord(cursor, {4, "Cuatro", 4, 1});
  cursor.AppendRecord(record.data());
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(record.data()), 4);
  cursor.Modes().BulkLoad = false;
  std::vector<uint8_t> stored = cursor.NewRecord();
  ASSERT_TRUE(Find(cursor, 4));
  ASSERT_EQ(cursor.GetCurRecord(stored.data(), false), 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(stored.data()), rsCopyMode);
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 3, 4}));
}


// Inside a transaction the writes take no table write lock; a rollback
// takes them all back, a commit keeps them.
TEST_F(EditingPedidos, WritesInsideATransaction) {
  TDataCursor& cursor = OpenPedidos();
  AppendIds(cursor, {1, 2});
  directory_->StartTransaction(false, {});
  AppendIds(cursor, {3, 4});
  std::vector<uint8_t> one = Current(cursor, 1);
  cursor.DeleteRecord(one.data(), true);
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{2, 3, 4}));
  // Takes back the two appends and the delete together. The walks by both indexes and the count
  // must agree that nothing but 1 and 2 is left.
  directory_->Rollback(false);
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Walk(cursor, "PorGrupo"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(cursor.GetTotalRecordCount(), 2u);

  directory_->StartTransaction(false, {});
  AppendIds(cursor, {5});
  directory_->Commit({});
  EXPECT_EQ(Walk(cursor, ""), (std::vector<int32_t>{1, 2, 5}));
}


// An exclusive cursor takes no locks and writes its headers at close; what
// it wrote is there for the next user.
TEST_F(EditingPedidos, ExclusiveWritesReachTheFilesAtClose) {
  TDataCursor& cursor = NewCursor("Pedidos");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  AppendIds(cursor, {1, 2, 3});
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_TRUE(Find(cursor, 2));
  ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
  ASSERT_EQ(BeginEdit(cursor, record.data()), 0);  // no record lock to trip over
  int32_t cantidad = 20;
  cursor.SetFieldData(kCantidad, record.data(), false, false, &cantidad);
  cursor.ModifyRecord(record.data());
  std::vector<uint8_t> three = Current(cursor, 3);
  cursor.DeleteRecord(three.data(), true);
  // The close has to come before the reader opens, both because the use is exclusive and because
  // the headers are written at that point.
  cursor.CloseCursor();

  TDataCursor& reader = OpenPedidos();
  EXPECT_EQ(Walk(reader, ""), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Walk(reader, "", kCantidad), (std::vector<int32_t>{1, 20}));
  EXPECT_EQ(reader.GetTotalRecordCount(), 2u);
  // The free chain has to survive the close as well: the deleted record 3 is the next slot to be
  // handed out.
  EXPECT_EQ(reader.GetFreeRecord(), 3u);
}

// RecordID and auto-increment counters continue at 1 after the largest
// 32-bit value, skip a value a record still holds, and the header follows
// them.
TEST_F(EditingRecords, CountersWrapAndSkipValuesInUse) {
  {
    TDataCursor& creator = NewCursor("Contadores");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[1].Name = "PorNumero";
    indexes[1].FieldNumbers[0] = 1;
    // The unique index on Numero is what shows that a value is still in use; RecordID has the
    // primary index for the same purpose.
    indexes[1].Unique = true;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Numero", dtInteger, 0, stAutoInc), Field(2, "Nombre", dtString, 10)}, 1, indexes);
  }
  const auto append = [](TDataCursor& cursor, const char* name) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetFieldData(2, record.data(), false, false, name);
    cursor.AppendRecord(record.data());
  };
  TDataCursor& first = NewCursor("Contadores");
  first.OpenCursor();
  append(first, "uno");  // RecordID 1, Numero 1
  first.CloseCursor();

  // Both counters at 2,147,483,646 (change counter raised, as a writer does).
  {
    // The inner scope closes the stream, so the changed header is on disk before the next cursor
    // opens the table.
    std::fstream file(FileOf("Contadores.dat"), std::ios::in | std::ios::out | std::ios::binary);
    // Covers the header up to the end of the counter at offset 37, which takes 4 bytes: 37 + 4 =
    // 41.
    uint8_t header[41];
    file.read(reinterpret_cast<char*>(header), sizeof header);
    StoreI32(&header[0], LoadI32(&header[0]) + 1);
    StoreU32(&header[33], 2147483646u);
    StoreU32(&header[37], 2147483646u);
    // A file stream needs a seek between reading and writing, and the write has to start at the
    // beginning again.
    file.seekp(0);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  TDataCursor& cursor = NewCursor("Contadores");
  cursor.OpenCursor();
  // "a" takes 2147483647, the last value. The counter then starts over, passes 1 because "uno"
  // still holds it, and gives 2, 3 and 4 to the others.
  for (const char* name : {"a", "b", "c", "d"}) append(cursor, name);

  const auto stamps = [&] {
    std::map<std::string, std::pair<int32_t, int32_t>> seen;  // RecordID and Numero by name
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      char name[16] = {};
      int32_t numero = 0;
      bool isNull = false;
      cursor.GetFieldData(2, record.data(), isNull, name);
      cursor.GetFieldData(1, record.data(), isNull, &numero);
      seen[name] = {TDataCursor::GetRecordID(record.data()), numero};
    }
    return seen;
  };
  const auto counters = [&] {
    // The counters are read from the table header, so they are checked apart from the values in
    // the records.
    TDataHeader header;
    std::string password;
    cursor.GetDataHeader(header, password);
    return std::pair<uint32_t, uint32_t>{header.LastRecordID(), header.LastAutoIncValue()};
  };
  using Stamps = std::map<std::string, std::pair<int32_t, int32_t>>;
  EXPECT_EQ(stamps(), (Stamps{{"uno", {1, 1}}, {"a", {2147483647, 2147483647}}, {"b", {2, 2}}, {"c", {3, 3}},
                              {"d", {4, 4}}}));
  EXPECT_EQ(counters(), (std::pair<uint32_t, uint32_t>{4, 4}));

  // A post keeps the record's RecordID and leaves the counters alone.
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToBegin();
  // Stops on the record named "a", leaving the cursor there for the edit. If it were missing, the
  // walk would run to the end and the assertion below would fail.
  while (cursor.GetNextRecord(record.data()) == 0 && TDataCursor::GetRecordID(record.data()) != 2147483647) {
  }
  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  cursor.SetFieldData(2, record.data(), false, false, "aa");
  cursor.ModifyRecord(record.data());
  append(cursor, "e");
  EXPECT_EQ(stamps()["e"], (std::pair<int32_t, int32_t>{5, 5}));
  EXPECT_EQ(stamps()["aa"], (std::pair<int32_t, int32_t>{2147483647, 2147483647}));
  EXPECT_EQ(counters(), (std::pair<uint32_t, uint32_t>{5, 5}));
}

// The buffer a post wrote is the record as it stands: editing it again at
// once is no change by somebody else, with either protocol, shared or not.
TEST_F(EditingRecords, AnEditAgainAfterAPostStartsFromTheWrittenBuffer) {
  CreatePedidos();
  int32_t id = 0;
  for (const bool optimistic : {false, true}) {
    for (const bool exclusive : {false, true}) {
      SCOPED_TRACE(std::string(optimistic ? "optimistic" : "pessimistic") + (exclusive ? ", exclusive" : ""));
      session_->SetLockProtocol(optimistic ? lpOptimistic : lpPessimistic);
      TDataCursor& cursor = NewCursor("Pedidos");
      cursor.Modes().Exclusive = exclusive;
      cursor.OpenCursor();
      // Each of the four rounds appends a row of its own: Ids 1 to 4, with Cantidad starting at
      // 10, 20, 30 and 40.
      ++id;
      std::vector<uint8_t> record = MakeRecord(cursor, {id, "n" + std::to_string(id), 10 * id, 1});
      cursor.AppendRecord(record.data());
      ASSERT_TRUE(Find(cursor, id));
      ASSERT_EQ(BeginEdit(cursor, record.data()), 0);
      for (int32_t cantidad = 10 * id + 1; cantidad <= 10 * id + 3; ++cantidad) {
        cursor.SetFieldData(kCantidad, record.data(), false, false, &cantidad);
        cursor.ModifyRecord(record.data());
        // The edit begins on the buffer just posted, with no read in between, so ModifyRecord must
        // have left it equal to the stored record.
        ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0) << cantidad;
      }
      // An exclusive cursor admits no second user, so the counter-check runs in the shared rounds
      // alone.
      if (!exclusive) {
        // Another cursor's post in between is still a change.
        cursor.ModifyRecord(record.data());
        TDataCursor& other = OpenPedidos();
        ASSERT_TRUE(Find(other, id));
        std::vector<uint8_t> theirs = other.NewRecord();
        ASSERT_EQ(BeginEdit(other, theirs.data()), 0);
        const int16_t grupo = 9;
        other.SetFieldData(kGrupo, theirs.data(), false, false, &grupo);
        other.ModifyRecord(theirs.data());
        other.CloseCursor();
        EXPECT_EQ(ErrorOf([&] { cursor.GetCurRecord(record.data(), true); }), KORVEX_KEYORRECDELETED);
      }
      // Ends the edit that the loop left open in the exclusive rounds.
      cursor.CancelRecord();
      ASSERT_EQ(cursor.GetCurRecord(record.data(), false), 0);
      // The other cursor changed Grupo and nothing else, so Cantidad is the last value of the loop
      // in every round: 13 in the first.
      EXPECT_EQ(IntegerOf(cursor, record.data(), kCantidad), 10 * id + 3);
      cursor.CloseCursor();
    }
  }
}

// A table with the engine's largest record count takes no more: "table is
// full", not a record lock refused.
class FullTables : public testing::CursorFolderTest {
 protected:
  void SetUp() override {
    // The settings have to be changed before the base SetUp, like the hooks in EditingRecords.
    TEngineSettings settings = engine_.Settings();
    settings.LargeFileSupport = true;
    engine_.SetSettings(settings);
    CursorFolderTest::SetUp();
  }
};

TEST_F(FullTables, AnAppendPastTheRecordLimitReportsATableFull) {
  WriteEmptyTable("Lleno", {Field(1, "N", dtSmallInt)});
  const uint32_t limit = engine_.MaxRecordCount();
  TDataHeader header;
  {
    // Reads the header as the engine wrote it, so everything but the two record counters stays
    // valid. The scope closes the file before it is written.
    std::ifstream in(FileOf("Lleno.dat"), std::ios::binary);
    in.read(reinterpret_cast<char*>(header.Bytes.data()), kTableHeaderSize);
  }
  // With every slot counted as a live record and the next one past the limit, an append finds
  // neither a free slot nor room for a new one.
  header.SetNextRecord(static_cast<int32_t>(limit) + 1);
  header.SetRecordCount(limit);
  {
    // Opened for input as well as output, because output alone would cut the existing file to
    // nothing.
    std::fstream out(FileOf("Lleno.dat"), std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.Bytes.data()), kTableHeaderSize);
  }
  // The records lie in a sparse file.
  std::filesystem::resize_file(FileOf("Lleno.dat"),
                               512 + kFieldDefinitionSize + uint64_t{limit} * header.RecordSize());
  TDataCursor& cursor = NewCursor("Lleno");
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  const int16_t n = 7;
  cursor.SetFieldData(1, record.data(), false, false, &n);
  std::string message;
  // The full table must be noticed before the append tries to lock a record beyond the limit,
  // since that would report a refused lock instead.
  EXPECT_EQ(testing_support::ErrorOf([&] { cursor.AppendRecord(record.data()); }, &message), KORVEX_TABLEFULL);
  EXPECT_NE(message.find("is full"), std::string::npos) << message;
}

}  // namespace
}  // namespace korvex
