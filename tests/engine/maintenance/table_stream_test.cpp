/*
 * Exercises SaveToStream and LoadFromStream by carrying records between small tables that each
 * test creates for itself. A test typically fills one cursor, saves it to a byte vector in values,
 * copy or changes mode, loads those bytes through a second cursor and compares rows, RecordIDs,
 * memos or error codes. The change-set tests add a step: RefreshCopy must link the copy before it
 * is edited, because the saved changes are the edits made after that point. Byte offsets in the
 * truncation test are worked out by hand from the field sizes, so a change to the stream layout or
 * to the fixture's fields has to be repeated there.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/table_stream.h"
#include "engine/maintenance/table_transfer.h"
#include "tests/engine/maintenance/maintenance_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// Helpers shared by the stream tests. Append and Find assume that Id is field 1, and Rows and
// Append also need a text in field 2, so a table with a memo there can use Find but not Rows.
class TableStreams : public testing::MaintenanceTest {
 protected:
  // "Origen": Id, Texto (unique index PorTexto), Cantidad.
  TDataCursor& MakeOrigin(const std::string& name = "Origen", uint16_t textSize = 20, bool exclusive = false) {
    // The text size is a parameter so that a test can build two tables whose Texto fields have the
    // same name but different widths.
    CreateTable(name, {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, textSize), Field(3, "Cantidad", dtSmallInt)});
    return Open(name, exclusive);
  }

  static void Append(TDataCursor& cursor, int32_t id, const std::string& text, int16_t amount = 0) {
    // Values are handed over by address, so each variable's width must match its field: int32_t
    // for dtInteger, int16_t for dtSmallInt, and a zero-terminated string for the text.
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.SetFieldData(2, record.data(), false, false, text.c_str());
    cursor.SetFieldData(3, record.data(), false, false, &amount);
    cursor.AppendRecord(record.data());
  }

  // Id, Texto and RecordID of every record in natural order.
  static std::vector<std::tuple<int32_t, std::string, int32_t>> Rows(TDataCursor& cursor) {
    std::vector<std::tuple<int32_t, std::string, int32_t>> rows;
    std::vector<uint8_t> record = cursor.NewRecord();
    // Walks the physical slots from 1 and leaves out deleted ones. An index into the result
    // therefore equals slot minus one only while no earlier slot is deleted.
    for (uint32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
      cursor.ReadRecord(n, false, false, record.data(), 0);
      if (TDataCursor::GetRecordStatus(record.data()) == rsDeleted) continue;
      rows.emplace_back(IntegerOf(cursor, record.data(), 1), TextOf(cursor, record.data(), 2),
                        TDataCursor::GetRecordID(record.data()));
    }
    return rows;
  }

  // Moves the cursor onto the record with that Id and returns a copy of it.
  static std::vector<uint8_t> Find(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> record = cursor.NewRecord();
    // Scans from the start, so the result doesn't depend on where the cursor stood. Returning at
    // the match leaves the cursor there, which the edits and deletes in the tests rely on.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      if (IntegerOf(cursor, record.data(), 1) == id) return record;
    }
    // ADD_FAILURE marks the test as failed but doesn't stop it, so a caller still receives a
    // buffer, though not the record it asked for.
    ADD_FAILURE() << "no record " << id;
    return record;
  }
};

TEST_F(TableStreams, ValuesFollowTheIndexOrderAndCopiesKeepRecordIDs) {
  TDataCursor& origin = MakeOrigin();
  Append(origin, 1, "c");
  Append(origin, 2, "a");
  Append(origin, 3, "b");
  // With this index active the records are saved as a, b, c, which is Ids 2, 3, 1. That differs
  // from the order of insertion, so the checks below can tell the two apart.
  origin.SetIndexName("PorTexto");
  const std::vector<uint8_t> values = SaveToStream(origin, smValues);
  const std::vector<uint8_t> copy = SaveToStream(origin, smCopy);

  TDataCursor& target = MakeOrigin("Destino");
  Append(target, 9, "z");
  LoadFromStream(target, values.data(), values.size(), smValues);
  auto rows = Rows(target);
  ASSERT_EQ(rows.size(), 4u);
  // Row 0 is the record with Id 9 that was there before the load; the loaded ones follow in stream
  // order.
  EXPECT_EQ(std::get<0>(rows[1]), 2);
  EXPECT_EQ(std::get<0>(rows[2]), 3);
  EXPECT_EQ(std::get<0>(rows[3]), 1);
  EXPECT_EQ(std::get<2>(rows[3]), 4);  // new RecordIDs

  TDataCursor& exact = MakeOrigin("Exacta");
  LoadFromStream(exact, copy.data(), copy.size(), smCopy);
  // The slots follow the stream order, while each record keeps the RecordID it had in the origin:
  // the record with Id 1 lies last but still has RecordID 1.
  EXPECT_EQ(Rows(exact), (std::vector<std::tuple<int32_t, std::string, int32_t>>{{2, "a", 2}, {3, "b", 3}, {1, "c", 1}}));
  std::vector<uint8_t> stored = exact.NewRecord();
  exact.ReadRecord(1, false, false, stored.data(), 0);
  // Recomputing the hash from the loaded record must give the stored one, so a copied record has
  // to be consistent with its own contents.
  EXPECT_EQ(TDataCursor::GetRecordHash(stored.data()), exact.ComputeRecordHash(stored.data()));

  // Only the header: nothing changes, 100 percent is reported.
  const size_t headerSize = 16 + 8 + 2 + 3 * 5 + std::strlen("IdTextoCantidad");
  std::vector<int> reported;
  exact.SetProgressEvent([&](int percent) { reported.push_back(percent); });
  LoadFromStream(exact, copy.data(), headerSize, smCopy);
  EXPECT_EQ(Rows(exact).size(), 3u);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
}

TEST_F(TableStreams, FieldsAreMatchedByNameAndConverted) {
  TDataCursor& origin = MakeOrigin();
  Append(origin, 1, "una cadena larga", 7);
  const std::vector<uint8_t> stream = SaveToStream(origin, smValues);
  // A shorter text field: the value is cut and the next field read behind
  // the stream's 21 bytes.
  TDataCursor& narrow = MakeOrigin("Estrecha", 10);
  LoadFromStream(narrow, stream.data(), stream.size(), smValues);
  std::vector<uint8_t> record = Find(narrow, 1);
  // The ten-character field keeps the first ten characters of "una cadena larga". The amount of 7
  // checked below comes out right only if the loader steps over the source's width and not the
  // target's.
  EXPECT_EQ(TextOf(narrow, record.data(), 2), "una cadena");
  int16_t amount = 0;
  bool isNull = true;
  narrow.GetFieldData(3, record.data(), isNull, &amount);
  EXPECT_EQ(amount, 7);
  // A field the table lacks: 9985 before any record.
  CreateTable("Otra", {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20)});
  TDataCursor& other = Open("Otra");
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(other, stream.data(), stream.size(), smValues); }), 9985);
  EXPECT_EQ(other.GetRecordCount(), 0);
}

TEST_F(TableStreams, BlobsTravelWhole) {
  const std::vector<TFieldDefinition> fields{Field(1, "Id", dtInteger), Field(2, "Nota", dtBlob, 0, stMemo)};
  CreateTable("Origen", fields, false);
  CreateTable("Destino", fields, false);
  CreateTable("Compartida", fields, false);
  TDataCursor& origin = Open("Origen", true);
  std::vector<uint8_t> memo(3000);
  // The period of 251 doesn't line up with block sizes that are powers of two: offset 0 holds 0
  // and offset 512 holds 10. A block that is lost, repeated or swapped would therefore show in the
  // comparison.
  for (size_t i = 0; i < memo.size(); ++i) memo[i] = static_cast<uint8_t>(i % 251);
  std::vector<uint8_t> record = origin.NewRecord();
  origin.InitRecord(record.data());
  const int32_t id = 1;
  origin.SetFieldData(1, record.data(), false, false, &id);
  WriteStoredBlob(origin, 2, record.data(), memo);
  // The memo was stored before the record existed, with its reference set in the record buffer, so
  // the append has to keep that reference.
  origin.AppendRecord(record.data(), {.KeepBlobReferences = true});
  const std::vector<uint8_t> stream = SaveToStream(origin, smValues);

  TDataCursor& target = Open("Destino", true);
  LoadFromStream(target, stream.data(), stream.size(), smValues);
  target.SetToBegin();
  ASSERT_EQ(target.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(ReadStoredBlob(target, 2, record.data()), memo);
  // A shared table takes them through the cursor's BLOB handles.
  TDataCursor& shared = Open("Compartida");
  LoadFromStream(shared, stream.data(), stream.size(), smValues);
  EXPECT_EQ(shared.GetRecordCount(), 1);
  // A second cursor reads the memo back, so the check sees what reached the table and not what the
  // loading cursor still holds.
  TDataCursor& reader = Open("Compartida");
  reader.SetToBegin();
  ASSERT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
  const int32_t size = reader.OpenBlob(2, record.data(), kBlobRead);
  std::vector<uint8_t> value(static_cast<size_t>(size));
  EXPECT_EQ(reader.GetBlob(2, record.data(), 0, value.data(), size), size);
  reader.FreeBlob(2, record.data());
  EXPECT_EQ(value, memo);
  EXPECT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultEndOfTable);
  // A failed load adds nothing.
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(shared, stream.data(), stream.size(), smValues); }), 9729);
  EXPECT_EQ(shared.GetRecordCount(), 1);
}

TEST_F(TableStreams, ATruncatedStreamIsRefusedAtEveryOffset) {
  TDataCursor& origin = MakeOrigin();
  Append(origin, 1, "uno", 1);
  Append(origin, 2, "dos", 2);
  const std::vector<uint8_t> stream = SaveToStream(origin, smCopy);
  // 25 fixed bytes, then a null byte and the value for each field; the 20-character text takes 21.
  // That makes 55 bytes a record.
  const size_t recordSize = 4 + 4 + 16 + 1 + (1 + 4) + (1 + 21) + (1 + 2);
  const size_t headerSize = stream.size() - 2 * recordSize;
  TDataCursor& target = MakeOrigin("Destino", 20, true);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    // An exact-size copy, so that a read past its end is a read past the
    // allocation.
    std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    // A cut after the first whole record loads "uno", which would collide with the next round in
    // the unique text index if it stayed.
    target.EmptyTable();
    const uint16_t error = ErrorOf([&] { LoadFromStream(target, part.data(), part.size(), smCopy); });
    // A stream may end after the header or after any whole record. With a 56-byte header, only
    // cuts at 56 and 111 of the 166 bytes load without error.
    const bool boundary = cut == headerSize || cut == headerSize + recordSize;
    EXPECT_EQ(error, boundary ? 0 : 11312) << "cut at " << cut;
  }
  std::vector<uint8_t> bad = stream;
  bad[0] ^= 1;
  std::string message;
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(target, bad.data(), bad.size(), smCopy); }), 11312);
  bad = stream;
  // Offset 25 skips the fixed part of the record, and 2 is neither of the two values a null flag
  // can take.
  bad[headerSize + 25] = 2;  // the first record's first null byte
  target.EmptyTable();
  EXPECT_EQ(testing_support::ErrorOf([&] { LoadFromStream(target, bad.data(), bad.size(), smCopy); }, &message),
            11312);
  EXPECT_NE(message.find("Invalid NULL byte in stream data"), std::string::npos) << message;
}

TEST_F(TableStreams, ChangeSetsApplyToTheSameRecordOnly) {
  TDataCursor& origin = MakeOrigin();
  Append(origin, 1, "uno");
  Append(origin, 2, "dos");
  Append(origin, 3, "tres");
  // A linked copy records its changes.
  TDataCursor& copy = MakeOrigin("Copia", 20, true);
  RefreshCopy(origin, copy);
  ASSERT_TRUE(copy.Modes().BulkLoad);
  std::vector<uint8_t> record = Find(copy, 2);
  copy.GetCurRecord(record.data(), true);
  copy.SetFieldData(2, record.data(), false, false, "DOS");
  copy.ModifyRecord(record.data());
  record = Find(copy, 3);
  copy.DeleteRecord(record.data(), false);
  Append(copy, 4, "cuatro");
  const std::vector<uint8_t> changes = SaveToStream(copy, smChanges);

  // Meanwhile slot 2 of the origin went to another record.
  record = Find(origin, 2);
  origin.DeleteRecord(record.data(), false);
  Append(origin, 5, "cinco");
  // Proves that the new record reused slot 2. Had it gone to the end, the row at this position
  // would be Id 3 and no conflict would arise.
  ASSERT_EQ(std::get<0>(Rows(origin)[1]), 5);

  // Without a callback the conflict is raised.
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(origin, changes.data(), changes.size(), smChanges); }), 8708);
  EXPECT_EQ(std::get<1>(Rows(origin)[1]), "cinco");

  // With one: asked once with the modify, retried, then skipped.
  std::vector<std::pair<uint8_t, bool>> asked;
  LoadFromStream(origin, changes.data(), changes.size(), smChanges,
                 [&](const TStreamConflict& conflict, uint8_t& action) {
                   asked.emplace_back(conflict.Kind, conflict.Retrying);
                   EXPECT_EQ(conflict.RecordNumber, 2);
                   // Action 2 asks for another try and 3 skips the change. Answering 2 every time
                   // would repeat the same conflict, so the second answer has to differ.
                   action = conflict.Retrying ? 3 : 2;
                 });
  EXPECT_EQ(asked, (std::vector<std::pair<uint8_t, bool>>{{1, false}, {1, true}}));
  // Skipping the modify doesn't stop the rest: Id 3 is deleted and Id 4 inserted.
  EXPECT_EQ(Rows(origin), (std::vector<std::tuple<int32_t, std::string, int32_t>>{
                              {1, "uno", 1}, {5, "cinco", 4}, {4, "cuatro", 5}}));
  // The insert's RecordID 4 was the copy's own; the origin had handed it out
  // already, so the inserted record got the origin's next one.
}

TEST_F(TableStreams, ChangeSetsCarryMemosIntoASharedTable) {
  const std::vector<TFieldDefinition> fields{Field(1, "Id", dtInteger), Field(2, "Nota", dtBlob, 0, stMemo)};
  CreateTable("Origen", fields, false);
  CreateTable("Copia", fields, false);
  TDataCursor& origin = Open("Origen");
  auto append = [](TDataCursor& cursor, int32_t id, const std::string& memo) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.OpenBlob(2, record.data(), kBlobReadWrite);
    cursor.PutBlob(2, record.data(), 0, memo.data(), static_cast<int32_t>(memo.size()));
    cursor.AppendRecord(record.data());
    // The blob is freed only after the record is written, here and in the edits below, so that the
    // memo is still open when the record goes in.
    cursor.FreeBlob(2, record.data());
  };
  auto memo = [](TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> record = Find(cursor, id);
    const int32_t size = cursor.OpenBlob(2, record.data(), kBlobRead);
    std::string value(static_cast<size_t>(size), '\0');
    cursor.GetBlob(2, record.data(), 0, value.data(), size);
    cursor.FreeBlob(2, record.data());
    return value;
  };
  append(origin, 1, "nota original");
  append(origin, 3, "nota borrada");
  TDataCursor& copy = Open("Copia", true);
  RefreshCopy(origin, copy);
  const std::string longer(2000, 'z');
  std::vector<uint8_t> record = Find(copy, 1);
  copy.GetCurRecord(record.data(), true);
  copy.OpenBlob(2, record.data(), kBlobReadWrite);
  // Emptying the memo first makes the new text replace the old one instead of overwriting part of
  // it.
  copy.TruncateBlob(2, record.data(), 0);
  copy.PutBlob(2, record.data(), 0, longer.data(), static_cast<int32_t>(longer.size()));
  copy.ModifyRecord(record.data());
  copy.FreeBlob(2, record.data());
  append(copy, 2, "nota nueva");
  record = Find(copy, 3);
  copy.GetCurRecord(record.data(), true);
  copy.OpenBlob(2, record.data(), kBlobReadWrite);
  // Nothing is put after the truncation, so the change set has to carry an empty memo as a change
  // in its own right.
  copy.TruncateBlob(2, record.data(), 0);
  copy.ModifyRecord(record.data());
  copy.FreeBlob(2, record.data());
  const std::vector<uint8_t> changes = SaveToStream(copy, smChanges);

  LoadFromStream(origin, changes.data(), changes.size(), smChanges);
  TDataCursor& reader = Open("Origen");
  EXPECT_EQ(memo(reader, 1), longer);
  EXPECT_EQ(memo(reader, 2), "nota nueva");
  // A memo the change cleared is cleared.
  EXPECT_EQ(memo(reader, 3), "");
  EXPECT_EQ(reader.GetRecordCount(), 3);
}

}  // namespace
}  // namespace korvex
