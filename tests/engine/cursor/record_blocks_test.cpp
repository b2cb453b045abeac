/*
 * Exercises block transfers through a table cursor: reading, adding, updating, refreshing and
 * deleting several records per call, and decoding the request items that carry such blocks. Create
 * fills a small table through AddRecordBlock, and Values lays out the field buffer that adds,
 * updates and the request test share. Records and bookmarks travel in parallel byte arrays with
 * their own strides, slot i of one belonging to slot i of the other. In the read test order
 * matters, because next and prior reads continue from where the previous read left the cursor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/record_block_items.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

constexpr int kId = 1;      // INTEGER, the primary key
constexpr int kNombre = 2;  // VARCHAR(20)
constexpr int kNotas = 3;   // memo

class RecordBlocks : public testing::CursorFolderTest {
 protected:
  // One cursor creates the table and a second one fills it and is returned. Create(3) gives ids 1
  // to 3 named T1 to T3; Create(0) leaves the table empty.
  TDataCursor& Create(int rows) {
    TDataCursor& creator = NewCursor("Tareas");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    // The first index is keyed on Id alone, which is what makes a second record with Id 2 fail in
    // the write test.
    indexes[0].FieldNumbers[0] = kId;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kId, "Id", dtInteger), Field(kNombre, "Nombre", dtString, 20),
                         Field(kNotas, "Notas", dtBlob, 0, stMemo)},
                        0, indexes);
    TDataCursor& cursor = NewCursor("Tareas");
    cursor.OpenCursor();
    for (int32_t id = 1; id <= rows; ++id) {
      int32_t count = 0;
      std::vector<uint8_t> record = cursor.NewRecord();
      std::vector<uint8_t> bookmark(cursor.GetBookmarkSize());
      cursor.AddRecordBlock(count, Values(cursor, id, "T" + std::to_string(id)).data(), {}, record.data(),
                            bookmark.data());
      EXPECT_EQ(count, 1);
    }
    return cursor;
  }

  // The field-values buffer of a record (no BLOB bytes unless given).
  static std::vector<uint8_t> Values(TDataCursor& cursor, int32_t id, const std::string& name,
                                     int32_t blobLength = 0) {
    // Fields are packed in number order, each a presence byte followed by its value. With a 4-byte
    // Id, its flag is at 0 and its value at 1, and the name's flag is at 5 and its text at 6. The
    // zero fill terminates the name, so the name must fit within its 20 characters.
    std::vector<uint8_t> values(cursor.BlockValuesSize(), 0);
    size_t at = 0;
    values[at] = 1;
    StoreI32(values.data() + at + 1, id);
    at += cursor.GetFieldDef(kId).PhysicalSize + 1;
    values[at] = 1;
    std::memcpy(values.data() + at + 1, name.c_str(), name.size());
    at += cursor.GetFieldDef(kNombre).PhysicalSize + 1;
    // The length is stored even when the flag is 0, so a negative blobLength still reaches the
    // entry; the request test needs that for its -4 case.
    values[at] = blobLength > 0 ? 1 : 0;
    StoreI32(values.data() + at + 1, blobLength);
    return values;
  }

  static int32_t IdOf(TDataCursor& cursor, const uint8_t* record) {
    int32_t id = 0;
    bool isNull = false;
    cursor.GetFieldData(kId, record, isNull, &id);
    return id;
  }

  static std::vector<int32_t> Ids(TDataCursor& cursor, const std::vector<uint8_t>& records, int32_t count) {
    std::vector<int32_t> ids;
    // Pass only the count the read returned: slots beyond it can still hold records from an
    // earlier read.
    for (int32_t i = 0; i < count; ++i) ids.push_back(IdOf(cursor, records.data() + i * cursor.RecordSize()));
    return ids;
  }

  using Ids_ = std::vector<int32_t>;
};

TEST_F(RecordBlocks, ReadsFromEveryStartingPoint) {
  TDataCursor& cursor = Create(3);
  const int32_t size = cursor.RecordSize();
  const int32_t mark = cursor.GetBookmarkSize();
  std::vector<uint8_t> records(10 * size);
  std::vector<uint8_t> bookmarks(10 * mark);

  // The count goes in as the number wanted and comes out as the number delivered. Asking for the
  // last 10 of 3 rows runs into the beginning, yet the rows still arrive in ascending order.
  int32_t count = 10;
  EXPECT_EQ(cursor.ReadLastRecordBlock(count, records.data(), bookmarks.data()), KORVEX_BOF);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Ids(cursor, records, 3), (Ids_{1, 2, 3}));

  // A block that is filled completely returns 0. It ends on record 2, so the next read starts at 3
  // and finds one row for its five slots.
  count = 2;
  EXPECT_EQ(cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(Ids(cursor, records, count), (Ids_{1, 2}));
  count = 5;
  EXPECT_EQ(cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data()), KORVEX_EOF);
  EXPECT_EQ(Ids(cursor, records, count), (Ids_{3}));
  // The previous read ran off the end, so going back from there includes record 3 again.
  count = 5;
  EXPECT_EQ(cursor.ReadPriorRecordBlock(count, records.data(), bookmarks.data()), KORVEX_BOF);
  EXPECT_EQ(Ids(cursor, records, count), (Ids_{1, 2, 3}));

  count = 5;
  EXPECT_EQ(cursor.ReadAbsoluteRecordBlock(2, count, records.data(), bookmarks.data()), KORVEX_EOF);
  EXPECT_EQ(Ids(cursor, records, count), (Ids_{2, 3}));

  // From the record after a bookmark; with restore back on the bookmark.
  std::vector<uint8_t> first(bookmarks.begin(), bookmarks.begin() + mark);
  count = 10;
  cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
  first.assign(bookmarks.begin(), bookmarks.begin() + mark);
  count = 1;
  // Offset 1 from the bookmark of record 1 delivers record 2, while the restore flag leaves record
  // 1 current, as GetCurRecord shows.
  EXPECT_EQ(cursor.ReadBookmarkRecordBlock(1, first.data(), true, count, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(Ids(cursor, records, count), (Ids_{2}));
  std::vector<uint8_t> current = cursor.NewRecord();
  ASSERT_EQ(cursor.GetCurRecord(current.data(), false), 0);
  EXPECT_EQ(IdOf(cursor, current.data()), 1);

  // An empty request succeeds without reporting an end.
  count = 0;
  EXPECT_EQ(cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(RecordBlocks, WritesReportPerRecordResults) {
  TDataCursor& cursor = Create(3);
  const int32_t size = cursor.RecordSize();
  const int32_t mark = cursor.GetBookmarkSize();
  std::vector<uint8_t> records(3 * size);
  std::vector<uint8_t> bookmarks(3 * mark);
  // This snapshot is taken before the changes below; its slots hold ids 1, 2 and 3 and are reused
  // for the refresh and the final delete.
  int32_t count = 3;
  cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());

  // A duplicate primary key: status 2, the code in the slot, no exception.
  int32_t added = 9;
  std::vector<uint8_t> record = cursor.NewRecord();
  std::vector<uint8_t> bookmark(mark);
  // The counter starts at 9 so that the 0 expected afterwards proves the call wrote it.
  cursor.AddRecordBlock(added, Values(cursor, 2, "otra").data(), {}, record.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 2);
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(record.data()), KORVEX_KEYVIOL);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);

  // A record with a memo.
  const std::vector<uint8_t> memo = {'h', 'o', 'l', 'a'};
  // The field entry carries only the length, 4; the bytes themselves come in the separate list.
  cursor.AddRecordBlock(added, Values(cursor, 4, "nueva", 4).data(), {memo}, record.data(), bookmark.data());
  ASSERT_EQ(added, 1);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  ASSERT_TRUE(cursor.SetToBookmark(bookmark.data(), false, false));
  std::vector<uint8_t> stored = cursor.NewRecord();
  ASSERT_EQ(cursor.GetCurRecord(stored.data(), false), 0);
  EXPECT_EQ(cursor.OpenBlob(kNotas, stored.data(), kBlobRead), 4);
  cursor.FreeAllBlobs(true);

  // Record 2 is deleted by another cursor; 3 gets a new name by an update.
  TDataCursor& other = NewCursor("Tareas");
  other.OpenCursor();
  int32_t one = 1;
  int32_t deleted = 0;
  std::vector<uint8_t> second(records.begin() + size, records.begin() + 2 * size);
  std::vector<uint8_t> secondMark(bookmarks.begin() + mark, bookmarks.begin() + 2 * mark);
  other.DeleteRecordBlock(one, deleted, second.data(), secondMark.data());
  EXPECT_EQ(deleted, 1);
  int32_t updated = 0;
  // The bookmark was produced by the first cursor but locates the row for the second one as well.
  std::vector<uint8_t> thirdMark(bookmarks.begin() + 2 * mark, bookmarks.end());
  other.UpdateRecordBlock(updated, Values(other, 3, "cambiada").data(), {}, record.data(), thirdMark.data());
  EXPECT_EQ(updated, 1);

  // Refresh reports per slot: status 0 for a row that was read again, 1 for one that is gone, with
  // the reason in the number slot.
  cursor.RefreshRecordBlock(3, records.data(), bookmarks.data());
  EXPECT_EQ(TDataCursor::GetRecordStatus(records.data()), 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + size), 1);
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(records.data() + size), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(TDataCursor::GetRecordStatus(records.data() + 2 * size), 0);
  char name[21] = {};
  bool isNull = false;
  cursor.GetFieldData(kNombre, records.data() + 2 * size, isNull, name);
  EXPECT_STREQ(name, "cambiada");

  // Deleting the same bookmarks again: the one already gone is not found.
  cursor.DeleteRecordBlock(3, deleted, records.data(), bookmarks.data());
  // Rows 1 and 3 go now and row 2 went earlier, so of the four rows only the added Id 4 remains.
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(TDataCursor::GetRecordNumberSlot(records.data() + size), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

TEST_F(RecordBlocks, RequestItemsAreBoundedBeforeAnythingIsAllocated) {
  TDataCursor& cursor = Create(0);
  // Sends the items through a real frame, written and then read back, so the decoder sees what a
  // request would contain. The cursor supplies only the layout, so an empty table is enough.
  auto read = [&](uint16_t code, const std::function<void(TFrameWriter&)>& items) {
    TFrameWriter writer;
    writer.Begin(code);
    items(writer);
    writer.Complete(engine_, 0, 40900, nullptr);
    TFrameReader reader;
    reader.Accept(engine_, std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength()), nullptr);
    return ReadRecordBlockRequest(reader, code, cursor);
  };
  EXPECT_EQ(read(RQ_READNEXTRECORDBLOCK, [](TFrameWriter& w) { w.WriteInt32(7); }).Count, 7);
  // A negative count, the largest 32-bit value and one slot above the limit must each be refused.
  for (int32_t count : {-1, 0x7FFFFFFF, MaxBlockSlots(cursor) + 1}) {
    EXPECT_EQ(ErrorOf([&] { read(RQ_READFIRSTRECORDBLOCK, [&](TFrameWriter& w) { w.WriteInt32(count); }); }),
              KORVEX_REMOTEINVREQUEST)
        << count;
  }
  // Blocks must be exactly count records and count bookmarks long.
  const std::vector<uint8_t> records(2 * cursor.RecordSize());
  const std::vector<uint8_t> bookmarks(2 * cursor.GetBookmarkSize());
  TRecordBlockRequest refresh = read(RQ_REFRESHRECORDBLOCK, [&](TFrameWriter& w) {
    w.WriteInt32(2);
    w.WriteItem(records.data(), static_cast<int32_t>(records.size()));
    w.WriteItem(bookmarks.data(), static_cast<int32_t>(bookmarks.size()));
  });
  EXPECT_EQ(refresh.Records.size(), records.size());
  // The count says 3 but the items hold two records and two bookmarks.
  EXPECT_NE(ErrorOf([&] {
              read(RQ_DELETERECORDBLOCK, [&](TFrameWriter& w) {
                w.WriteInt32(3);
                w.WriteItem(records.data(), static_cast<int32_t>(records.size()));
                w.WriteItem(bookmarks.data(), static_cast<int32_t>(bookmarks.size()));
              });
            }),
            0);

  // An add: each field's item, the BLOB's bytes as long as its entry says.
  auto add = [&](int32_t announced, int32_t sent) {
    // Announced is the length written in the memo's entry, sent the number of bytes that really
    // follow; keeping them apart lets the cases below disagree.
    return read(RQ_ADDRECORDBLOCK, [&](TFrameWriter& w) {
      const std::vector<uint8_t> record(cursor.RecordSize());
      const std::vector<uint8_t> bookmark(cursor.GetBookmarkSize());
      w.WriteItem(record.data(), static_cast<int32_t>(record.size()));
      w.WriteItem(bookmark.data(), static_cast<int32_t>(bookmark.size()));
      const std::vector<uint8_t> values = Values(cursor, 1, "uno", announced);
      size_t at = 0;
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        const TFieldDefinition& field = cursor.GetFieldDef(n);
        // Each step skips the presence byte plus the value, as Values laid them out. A memo entry
        // takes 9 bytes, and its content follows directly as an item of its own.
        const size_t width = field.DataType == dtBlob ? 9 : field.PhysicalSize + 1;
        w.WriteItem(values.data() + at, static_cast<int32_t>(width));
        at += width;
        if (field.DataType == dtBlob) {
          const std::vector<uint8_t> bytes(static_cast<size_t>(sent), 'x');
          w.WriteItem(bytes.data(), sent);
        }
      }
    });
  };
  TRecordBlockRequest request = add(5, 5);
  ASSERT_EQ(request.Blobs.size(), 1u);
  EXPECT_EQ(request.Blobs[0].size(), 5u);
  EXPECT_EQ(request.Values.size(), cursor.BlockValuesSize());
  // Each of these announces a length that differs from the bytes sent: too short, negative, and
  // far too long.
  EXPECT_NE(ErrorOf([&] { add(2, 5); }), 0);
  EXPECT_NE(ErrorOf([&] { add(-4, 0); }), 0);
  EXPECT_NE(ErrorOf([&] { add(0x7FFFFFFF, 5); }), 0);
}

}  // namespace
}  // namespace korvex
