/*
 * Creates tables through TDataCursor in the fixture's folder and checks both the bytes on disk and
 * what a cursor reports about them. Create builds the two-field table several tests share, while
 * ReadBytes and ShortTextAt pick raw values out of the files, so the layout is checked apart from
 * the engine's own reading. Creating needs a cursor with Exclusive set and ReadOnly clear. Later
 * tests cover a temporary table kept open from its create, an index file that has gone, emptying a
 * table and renumbering its fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/values/byte_order.h"
#include "engine/session/data_table.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// Opens in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, which is why the callers that read at fixed offsets assert the size first.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes a text stored as a length byte followed by its characters, so "Name" is the byte 4 and
// then four letters. The vector must reach past the end of the text.
std::string ShortTextAt(const std::vector<uint8_t>& bytes, size_t at) {
  return std::string(reinterpret_cast<const char*>(&bytes[at + 1]), bytes[at]);
}

class CreatingTables : public testing::CursorFolderTest {
 protected:
  // Code (INTEGER), Name (VARCHAR 30) and a secondary index on Name.
  void Create(const std::string& table, const std::string& description, bool replace = false,
              uint32_t pageSize = 4096) {
    // Each call takes a new cursor, so a second Create of the same name has to find the table by
    // its files. Without Exclusive the create is refused with 10253.
    TDataCursor& cursor = NewCursor(table);
    cursor.Modes().Exclusive = true;
    TNewTableOptions options;
    options.Description = description;
    options.LocaleID = 0x0C0A;
    options.IndexPageSize = pageSize;
    options.UserMajorVersion = 2;
    // Slot 0 is left as constructed, which makes RecordID the primary key. Secondary indexes start
    // at slot 1, and the 1 passed to CreateTable before this array is their count.
    TIndexDefinitions indexes{};
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = 2;
    indexes[1].CaseInsensitive = true;
    cursor.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, replace,
                       {Field(1, "Code", dtInteger), Field(2, " Name ", dtString, 30)}, 1, indexes);
  }
};

TEST_F(CreatingTables, CreatedFilesHoldTheDefinitionByteForByte) {
  Create("Clients", "Clientes de prueba");
  ASSERT_TRUE(Exists("Clients.dat"));
  ASSERT_TRUE(Exists("Clients.idx"));
  EXPECT_FALSE(Exists("Clients.blb"));

  std::vector<uint8_t> data = ReadBytes(FileOf("Clients.dat"));
  // The 512-byte header and two field definitions of 768 bytes each must be there, 2048 bytes in
  // all, before the fixed offsets below may be read.
  ASSERT_GE(data.size(), 512u + 2 * 768u);
  EXPECT_EQ(data[8], 6);                                  // format "4.00"
  EXPECT_EQ(LoadU32(&data[41]), 0u);                      // no records
  // The first field starts 25 bytes into the record. Code takes 4 bytes and a null flag, Name
  // takes 30 characters, a terminator and a flag.
  EXPECT_EQ(LoadU16(&data[45]), 64);                      // 25 + 5 + 32 = 62, rounded to 8
  EXPECT_EQ(LoadU16(&data[47]), 2);                       // fields
  EXPECT_EQ(LoadU32(&data[59]), 4096u);                   // index page size
  EXPECT_EQ(ShortTextAt(data, 71), "Clientes de prueba");
  EXPECT_EQ(LoadU32(&data[189]), 0x0C0Au);
  EXPECT_EQ(LoadU16(&data[193]), 2);
  // Field definitions follow the header in order, so the second one starts at 512 + 768 = 1280.
  const size_t name = 512 + 768;
  EXPECT_EQ(LoadI16(&data[name]), 2);
  EXPECT_EQ(ShortTextAt(data, name + 2), "Name");         // trimmed on the way in
  EXPECT_EQ(data[name + 164], dtString);
  EXPECT_EQ(LoadU16(&data[name + 166]), 30);
  EXPECT_EQ(LoadU16(&data[name + 169]), 31);
  EXPECT_EQ(LoadU16(&data[name + 172]), 30);              // after Code at 25

  std::vector<uint8_t> index = ReadBytes(FileOf("Clients.idx"));
  // Room for 32 index definitions follows the header however few are in use. Slot 0 is the primary
  // index and slot 31 the text index, which therefore starts at 512 + 31 * 768 = 24320 even with a
  // single secondary index.
  ASSERT_GE(index.size(), 512u + 32 * 768u);
  EXPECT_EQ(index[33], 1);                                // one secondary index
  const size_t primary = 512;
  // A RecordID key is a 4-byte number and its null flag, 5 bytes.
  EXPECT_EQ(LoadU16(&index[primary + 61]), 5);
  EXPECT_EQ(index[primary + 128], 1);
  EXPECT_EQ(LoadI16(&index[primary + 259]), -1);          // RecordID
  const size_t byName = 512 + 768;
  EXPECT_EQ(ShortTextAt(index, byName), "ByName");
  EXPECT_EQ(LoadU16(&index[byName + 61]), 36);            // 31 + 1, then the RecordID
  EXPECT_EQ(index[byName + 127], 1);
  EXPECT_EQ(LoadI16(&index[byName + 259]), 2);
  const size_t text = 512 + 31 * 768;
  EXPECT_EQ(ShortTextAt(index, text), "Sys Text");
  EXPECT_EQ(LoadU16(&index[text + 61]), 68);
}

TEST_F(CreatingTables, CreatingTwiceIsRefusedWithoutTouchingTheFiles) {
  Create("Clients", "first");
  std::vector<uint8_t> before = ReadBytes(FileOf("Clients.dat"));
  // The write time is kept as well as the bytes, because a rewrite with equal content would leave
  // the bytes the same.
  auto stamp = std::filesystem::last_write_time(FileOf("Clients.dat"));
  EXPECT_EQ(ErrorOf([&] { Create("Clients", "second"); }), 13060);
  EXPECT_EQ(ReadBytes(FileOf("Clients.dat")), before);
  EXPECT_EQ(std::filesystem::last_write_time(FileOf("Clients.dat")), stamp);

  // With replace set the same create goes through, and the new description shows that the old
  // definition is gone.
  Create("Clients", "second", true);
  EXPECT_EQ(NewCursor("Clients").GetDescription(), "second");
}

TEST_F(CreatingTables, RefusalsLeaveNoFiles) {
  // Sizes are rounded up to a multiple of 8 before the limit is applied, so 16385 fails as 16392,
  // while 1020 is accepted as 1024.
  EXPECT_EQ(ErrorOf([&] { Create("Bad", "x", false, 16385); }), 9487);  // rounded to 16392
  EXPECT_FALSE(Exists("Bad.dat"));
  Create("Rounded", "x", false, 1020);  // rounded to 1024
  EXPECT_EQ(NewCursor("Rounded").GetIndexPageSize(), 1024u);

  // One cursor is refused three times, each change of its modes or fields letting the next check
  // speak: no exclusive use gives 10253, read-only gives 11013, and a field named RecordID gives
  // 10038. No refusal may leave a file or an open cursor behind.
  TDataCursor& shared = NewCursor("Shared");
  EXPECT_EQ(ErrorOf([&] {
              shared.CreateTable({}, nullptr, {}, {}, false, {Field(1, "A", dtInteger)}, 0, TIndexDefinitions{});
            }),
            10253);
  shared.Modes().Exclusive = true;
  shared.Modes().ReadOnly = true;
  EXPECT_EQ(ErrorOf([&] {
              shared.CreateTable({}, nullptr, {}, {}, false, {Field(1, "A", dtInteger)}, 0, TIndexDefinitions{});
            }),
            11013);
  shared.Modes().ReadOnly = false;
  EXPECT_EQ(ErrorOf([&] {
              shared.CreateTable({}, nullptr, {}, {}, false, {Field(1, "RecordID", dtInteger)}, 0,
                                 TIndexDefinitions{});
            }),
            10038);
  EXPECT_FALSE(Exists("Shared.dat"));
  EXPECT_FALSE(shared.IsOpen());
}

TEST_F(CreatingTables, ClosedAndOpenPropertiesAgree) {
  Create("Clients", "Clientes");
  // This cursor is not opened by the test, yet it must give the same answers as the open one. The
  // literal values further down keep two equally wrong answers from passing as agreement.
  TDataCursor& closed = NewCursor("Clients");
  TDataCursor& open = NewCursor("Clients");
  open.OpenCursor();
  EXPECT_EQ(closed.GetDescription(), open.GetDescription());
  EXPECT_EQ(closed.GetLocale(), open.GetLocale());
  EXPECT_EQ(closed.GetIndexPageSize(), open.GetIndexPageSize());
  EXPECT_EQ(closed.GetUserMajorVersion(), 2);
  EXPECT_EQ(closed.GetTableVersion(), "4.00");
  EXPECT_TRUE(open.IndexNameExists("byname"));
  EXPECT_FALSE(open.IndexNameExists("ByCode"));
  EXPECT_EQ(open.GetIndexDef(1).Name, "ByName");
  EXPECT_EQ(open.GetIndexDef(0).KeySize, 5);
  EXPECT_EQ(open.FieldCount(), 2);
}

// A temporary table kept open from its create (as a query's answer is)
// behaves as one closed after its create and opened again, and its files go
// when it closes.
TEST_F(CreatingTables, ATemporaryTableKeptOpenFromItsCreateActsAsOneOpenedAgain) {
  // With keep set, CreateTable leaves the cursor open and the OpenCursor below has to accept that;
  // without it, the same call opens the finished table.
  const auto make = [&](const std::string& name, bool keep) -> TDataCursor& {
    TDataCursor& cursor = NewCursor(name);
    cursor.Modes().Exclusive = true;
    cursor.Modes().Temporary = true;
    TNewTableOptions options;
    options.KeepOpen = keep;
    TIndexDefinitions indexes{};
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = 2;
    cursor.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, true,
                       {Field(1, "Code", dtInteger), Field(2, "Name", dtString, 30), Field(3, "Memo", dtBlob)}, 1,
                       indexes);
    EXPECT_EQ(cursor.IsOpen(), keep);
    cursor.OpenCursor();
    return cursor;
  };
  TDataCursor& kept = make("Kept", true);
  TDataCursor& reopened = make("Again", false);
  // Names repeat every seven codes, so ByName gets equal names once enough rows are in. The memo
  // is 600 + code bytes long, which lets the final walk tie each blob to its record by length
  // alone.
  const auto fill = [](TDataCursor& cursor, int first, int count) {
    for (int code = first; code < first + count; ++code) {
      std::vector<uint8_t> record = cursor.NewRecord();
      const std::string name = "N" + std::to_string(code % 7);
      const std::string memo(static_cast<size_t>(600 + code), static_cast<char>('a' + code % 26));
      cursor.SetFieldData(1, record.data(), false, false, &code);
      cursor.SetFieldData(2, record.data(), false, false, name.c_str());
      cursor.OpenBlob(3, record.data(), kBlobReadWrite);
      cursor.PutBlob(3, record.data(), 0, memo.data(), static_cast<int32_t>(memo.size()));
      cursor.AppendRecord(record.data());
      cursor.FreeAllBlobs(true);
    }
  };
  // Collects the counts and file sizes in which the two tables would differ if the kept cursor had
  // allocated a page, a block or a byte otherwise than the reopened one.
  const auto state = [](TDataCursor& cursor) {
    TDataTable& table = *cursor.Table();
    return std::vector<int64_t>{cursor.GetRecordCount(), table.GetLastPageNumber(), table.GetLastBlockNumber(),
                                table.GetDataFileSize(), table.GetIndexFileSize(), table.GetBlobFileSize(),
                                static_cast<int64_t>(cursor.GetTextIndexStopWords().Count())};
  };
  EXPECT_EQ(state(kept), state(reopened));
  for (TDataCursor* cursor : {&kept, &reopened}) fill(*cursor, 1, 40);
  EXPECT_EQ(state(kept), state(reopened));
  for (TDataCursor* cursor : {&kept, &reopened}) {
    // Emptying and filling again checks that both tables also start over alike. Codes 100 to 104
    // get the names N2 to N6, so index 1 gives them in code order.
    cursor->EmptyTable();
    fill(*cursor, 100, 5);
    cursor->SetIndexNumber(1);
  }
  EXPECT_EQ(state(kept), state(reopened));
  std::vector<uint8_t> a = kept.NewRecord(), b = reopened.NewRecord();
  kept.SetToBegin();
  reopened.SetToBegin();
  // The kept table leads and the other must follow record by record. The check after the loop
  // catches a surplus record in the reopened table.
  while (kept.GetNextRecord(a.data()) == TDataCursor::kResultOk) {
    ASSERT_EQ(reopened.GetNextRecord(b.data()), TDataCursor::kResultOk);
    int32_t x = 0, y = 0;
    bool isNull = false;
    kept.GetFieldData(1, a.data(), isNull, &x);
    reopened.GetFieldData(1, b.data(), isNull, &y);
    EXPECT_EQ(x, y);
    EXPECT_EQ(kept.OpenBlob(3, a.data(), kBlobRead), 600 + x);
    kept.FreeBlob(3, a.data());
  }
  EXPECT_NE(reopened.GetNextRecord(b.data()), TDataCursor::kResultOk);
  for (const char* file : {"Kept.dat", "Kept.idx", "Kept.blb", "Again.dat", "Again.idx", "Again.blb"})
    EXPECT_TRUE(Exists(file)) << file;
  kept.CloseCursor();
  reopened.CloseCursor();
  for (const char* file : {"Kept.dat", "Kept.idx", "Kept.blb", "Again.dat", "Again.idx", "Again.blb"})
    EXPECT_FALSE(Exists(file)) << file;
}

TEST_F(CreatingTables, AMissingIndexFileComesBackWithTheDefaultPrimaryIndex) {
  Create("Clients", "Clientes");
  // With the index file gone, the open has to build one from the data file, with RecordID as the
  // primary key.
  std::filesystem::remove(FileOf("Clients.idx"));
  TDataCursor& cursor = NewCursor("Clients");
  cursor.OpenCursor();
  EXPECT_TRUE(Exists("Clients.idx"));
  EXPECT_TRUE(IsDefaultPrimaryIndex(cursor.GetIndexDef(0)));
  EXPECT_EQ(cursor.GetIndexDef(0).KeySize, 5);
  EXPECT_EQ(cursor.GetIndexDef(kFullTextSlot).Name, "Sys Text");
  cursor.CloseCursor();

  // The bytes are read after the close, and a further cursor opens the table, to show that the
  // rebuilt index reached the disk.
  std::vector<uint8_t> index = ReadBytes(FileOf("Clients.idx"));
  ASSERT_GE(index.size(), 512u + 32 * 768u);
  EXPECT_EQ(LoadI16(&index[512 + 259]), -1);
  EXPECT_EQ(LoadU16(&index[512 + 61]), 5);
  TDataCursor& again = NewCursor("Clients");
  again.OpenCursor();
  EXPECT_TRUE(IsDefaultPrimaryIndex(again.GetIndexDef(0)));
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

class TableUpkeep : public testing::CursorFolderTest {};

TEST_F(TableUpkeep, EmptyKeepsTheTextIndexParametersAndNeedsExclusiveUse) {
  TDataCursor& creator = NewCursor("Notes");
  creator.Modes().Exclusive = true;
  std::vector<std::string> words = {"de", "la"};
  TFieldDefinition text = Field(1, "Text", dtString, 40);
  creator.CreateTable({}, &words, TCharSet{}, TCharSet{}, false, {text}, 0, TIndexDefinitions{});

  TDataCursor& shared = NewCursor("Notes");
  shared.OpenCursor();
  EXPECT_EQ(ErrorOf([&] { shared.EmptyTable(); }), 10253);
  shared.CloseCursor();

  TDataCursor& cursor = NewCursor("Notes");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  // The parameters are set on this cursor and must outlive EmptyTable: two stop words go in and
  // two are counted once the records are gone.
  cursor.SetTextIndexParams(&words, TCharSet{}.set(' '), TCharSet{}.set('a'));
  cursor.EmptyTable();
  EXPECT_EQ(cursor.GetPhysicalRecordCount(), 0u);
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 2);
  EXPECT_TRUE(cursor.TextIndexParamsChanged());
  // Switching an already open cursor to read-only is enough to have its next EmptyTable refused.
  cursor.Modes().ReadOnly = true;
  EXPECT_EQ(ErrorOf([&] { cursor.EmptyTable(); }), 11013);
}

TEST_F(TableUpkeep, RenumberFieldsGivesEachFieldItsPosition) {
  // The numbers 5 and 9 do not match the positions 1 and 2, so the table is opened with
  // Restructure set until RenumberFields has put them right.
  WriteEmptyTable("Moved", {Field(5, "First", dtInteger), Field(9, "Second", dtString, 10)});
  TDataCursor& restructure = NewCursor("Moved");
  restructure.Modes().Exclusive = true;
  restructure.Modes().Restructure = true;
  restructure.OpenCursor();
  EXPECT_EQ(restructure.GetPhysicalFieldDef(9).Name, "Second");  // by number while restructuring
  restructure.RenumberFields();
  restructure.CloseCursor();

  TDataCursor& cursor = NewCursor("Moved");
  cursor.OpenCursor();  // the header check wants numbers equal to positions
  EXPECT_EQ(cursor.GetFieldDef(1).FieldNumber, 1);
  EXPECT_EQ(cursor.GetFieldDef(2).FieldNumber, 2);
  EXPECT_EQ(cursor.GetFieldDef(2).Name, "Second");

  // A key field number that already equals its position stays as it is, and the special number of
  // RecordID, which is no position, must come through unchanged.
  TIndexDefinition index;
  index.FieldNumbers = {};
  index.FieldNumbers[0] = 2;
  index.FieldNumbers[1] = kRecordIdFieldNumber;
  cursor.RenumberKeyFields(index);
  EXPECT_EQ(index.FieldNumbers[0], 2);
  EXPECT_EQ(index.FieldNumbers[1], kRecordIdFieldNumber);
}

}  // namespace
}  // namespace korvex
