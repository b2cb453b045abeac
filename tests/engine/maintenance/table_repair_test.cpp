/*
 * Damages tables on purpose and checks what RepairTable reports and mends. Tests patch bytes in
 * the closed files or remove and add index keys through a cursor. ExpectFoundAndFixed then runs a
 * verification, a repair and a second verification, comparing the log lines of each. Check runs a
 * single pass on an exclusive cursor and strips the start and end lines. The second fixture reuses
 * these helpers on a table with a text index, by changing the table name that Check works on.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/table_repair.h"
#include "engine/storage/blob_block.h"
#include "tests/engine/maintenance/maintenance_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// "Fichas": Id (primary), Texto (unique index PorTexto), Numero (AUTOINC),
// Nota (memo); records 1 to 4, record 2 with a memo of three blocks.
class RepairingTables : public testing::MaintenanceTest {
 protected:
  // Has to match the number of fields SetUp gives "Fichas", because RecordOffset uses it to find
  // where the records begin.
  static constexpr int kFields = 4;
  static constexpr int kBlockSize = 512;

  void SetUp() override {
    MaintenanceTest::SetUp();
    CreateTable("Fichas", {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20),
                           Field(3, "Numero", dtInteger, 0, stAutoInc), Field(4, "Nota", dtBlob, 0, stMemo)});
    TDataCursor& cursor = Open("Fichas", true);
    for (int32_t id = 1; id <= 4; ++id) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.InitRecord(record.data());
      const std::string text = "ficha " + std::to_string(id);
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, text.c_str());
      // A block holds 512 - 18 = 494 bytes, so the memo fills blocks with 494, 494 and 212 bytes.
      // It is the first BLOB of a new file and takes blocks 1 to 3, which the chain test relies
      // on.
      if (id == 2) WriteStoredBlob(cursor, 4, record.data(), std::vector<uint8_t>(1200, 'm'));
      cursor.AppendRecord(record.data(), {.KeepBlobReferences = true});
    }
    // Kept for RecordOffset, which works on the closed file and has no cursor to ask.
    recordSize_ = cursor.RecordSize();
    textOffset_ = cursor.GetFieldDef(2).Offset;
    cursor.CloseCursor();
  }

  // Runs the check and returns its log (without the start and end lines,
  // which are checked once).
  std::vector<std::string> Check(bool verifyOnly, bool& valid, TRepairOptions options = {}) {
    TDataCursor& cursor = NewCursor(table_);
    cursor.Modes().Exclusive = true;
    std::vector<std::string> lines;
    cursor.SetLogEvent([&](const std::string& line) { lines.push_back(line); });
    // Replaces whatever the caller's options say, so the mode comes from the parameter alone.
    options.VerifyOnly = verifyOnly;
    valid = RepairTable(cursor, options);
    const std::string mode = verifyOnly ? "Verification" : "Repair";
    // rfind with position 0 tests whether the line begins with the text; the time that follows is
    // left unchecked.
    EXPECT_EQ(lines.front().rfind(mode + " of table " + table_ + " started at ", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind(mode + " of table " + table_ + " completed at ", 0), 0u) << lines.back();
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  }

  // Verify finds `expected`, repair reports the same lines fixed, and a
  // second verification is clean.
  void ExpectFoundAndFixed(const std::vector<std::string>& found, const std::vector<std::string>& fixed) {
    // Starts with the opposite of the expected result, so the first pass has to change it.
    bool valid = true;
    // The verification must leave the damage alone, or the repair after it would have nothing to
    // report.
    EXPECT_EQ(Check(true, valid), found);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Check(false, valid), fixed);
    // A repair that fixed something still returns false: the result tells whether the table was
    // sound when the run began.
    EXPECT_FALSE(valid);
    EXPECT_EQ(Check(true, valid), std::vector<std::string>{});
    EXPECT_TRUE(valid);
  }

  // Record numbers start at 1. A 512-byte header and four definitions of 768 bytes put record 1 at
  // 3584, and record n lies (n - 1) record sizes further.
  int64_t RecordOffset(int n) const { return 512 + int64_t{768} * kFields + int64_t{n - 1} * recordSize_; }

  void Patch(const std::string& file, int64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the file's content, so just the given bytes are
    // replaced.
    std::fstream stream(FileOf(file), std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(offset);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Lowest byte first, as the files store their numbers: 1 becomes 01 00 00 00.
  static std::vector<uint8_t> U32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
  }

  // Reads the whole header, lets the caller change it and writes it back. The inner block closes
  // the reading stream before Patch opens the same file for writing. It works on "Fichas" whatever
  // table_ says.
  void PatchHeader(const std::function<void(TDataHeader&)>& change) {
    TDataHeader header;
    {
      std::ifstream in(FileOf("Fichas.dat"), std::ios::binary);
      in.read(reinterpret_cast<char*>(header.Bytes.data()), kTableHeaderSize);
    }
    change(header);
    Patch("Fichas.dat", 0, std::vector<uint8_t>(header.Bytes.begin(), header.Bytes.end()));
  }

  // The table Check opens and expects in the log lines; the text index fixture sets another name.
  std::string table_ = "Fichas";
  int32_t recordSize_ = 0;
  int textOffset_ = 0;
};

TEST_F(RepairingTables, ASoundTableLogsOnlyItsStartAndEnd) {
  bool valid = false;
  EXPECT_EQ(Check(true, valid), std::vector<std::string>{});
  EXPECT_TRUE(valid);
  // A rebuild that was only asked for finds nothing and stays valid.
  std::vector<std::pair<std::string, int>> steps;
  TDataCursor& cursor = NewCursor("Fichas");
  cursor.Modes().Exclusive = true;
  cursor.SetSteppedProgressEvent([&](const std::string& caption, int percent) { steps.emplace_back(caption, percent); });
  TRepairOptions options;
  // A requested rebuild is not a finding, so the call returns true. The progress steps are what
  // shows that it took place.
  options.ForceIndexRebuild = true;
  EXPECT_TRUE(RepairTable(cursor, options));
  EXPECT_NE(std::find(steps.begin(), steps.end(), std::make_pair(std::string("Rebuilding indexes"), 100)),
            steps.end());
  EXPECT_EQ(Check(true, valid), std::vector<std::string>{});
  EXPECT_TRUE(valid);
}

TEST_F(RepairingTables, DuplicateRecordId) {
  // The RecordID lies 5 bytes into the record. Record 3 now claims the ID of record 1.
  Patch("Fichas.dat", RecordOffset(3) + 5, U32(1));
  // The second holder is renumbered from the table's counter.
  ExpectFoundAndFixed({"Record ID 1 for physical record # 3 is invalid"},
                      {"Record ID 1 for physical record # 3 is invalid, error fixed"});
  TDataCursor& cursor = Open("Fichas");
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.ReadRecord(3, false, false, record.data(), 0);
  // IDs 1 to 4 had been given out, so the next one is 5.
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 5);
}

TEST_F(RepairingTables, BadChecksum) {
  // Changes the byte right behind the RecordID. The ID stays readable, which is why the message
  // can still name it.
  Patch("Fichas.dat", RecordOffset(4) + 9, {0xEE});
  ExpectFoundAndFixed(
      {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely corrupted"},
      {"Checksum for physical record # 4 (logical record ID of 4) is invalid and the data is most likely "
       "corrupted, error fixed"});
}

TEST_F(RepairingTables, MissingIndexKey) {
  {
    TDataCursor& cursor = Open("Fichas", true);
    std::vector<uint8_t> record = cursor.NewRecord();
    ASSERT_TRUE(cursor.ReadRecord(3, false, false, record.data(), 0));
    // Slot 1 is PorTexto. The key is built from the record and removed from the index alone, so
    // the record is still there but this index no longer leads to it.
    cursor.SelectIndex(1);
    TKeyBuffer key{};
    cursor.BuildKey(record.data(), key.data());
    cursor.DeleteKey(key.data());
    cursor.CloseCursor();
  }
  ExpectFoundAndFixed({"Indexes do not match record data and are invalid"},
                      {"Indexes do not match record data and are invalid, starting to fix indexes",
                       "Invalid indexes fixed"});
  TDataCursor& cursor = Open("Fichas");
  cursor.SetIndexName("PorTexto");
  // The texts run from "ficha 1" to "ficha 4", so the order by text is also the order by Id, and
  // Id 3 is back in its place.
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 2, 3, 4}));
}

// Block 2 of the BLOB file starts at 512 + 512 = 1024. Its link to the next block lies 4 bytes
// further and gets 2, the block's own number.
TEST_F(RepairingTables, BlobChainLoopAndWrongCounters) {
  // The memo's second block points to itself; the counters and the record
  // count are off.
  Patch("Fichas.blb", 512 + kBlockSize + 4, U32(2));
  // The true record count is 4 and the highest ID in use is 4, so one counter is set too high and
  // the other too low.
  PatchHeader([](TDataHeader& header) {
    header.SetRecordCount(7);
    header.SetLastRecordID(2);
    header.SetLastAutoIncValue(1);
  });
  // The loop leads to two lines. The chain ends at block 2, so 988 bytes can be reached, which no
  // longer agrees with the stored length of 1200.
  ExpectFoundAndFixed(
      {"Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2)",
       "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)",
       "Invalid next available record ID of 2", "Invalid next available auto-increment value of 1",
       "Invalid total record count of 7"},
      {"Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
       "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
       "Invalid next available record ID of 2, error fixed",
       "Invalid next available auto-increment value of 1, error fixed", "Invalid total record count of 7, error fixed"});
  // The memo keeps the two blocks that were reachable.
  TDataCursor& cursor = Open("Fichas");
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.ReadRecord(2, false, false, record.data(), 0);
  // Two full blocks of 494 bytes are left. The third can no longer be reached, so its 212 bytes
  // are lost.
  EXPECT_EQ(ReadStoredBlob(cursor, 4, record.data()), std::vector<uint8_t>(2 * (kBlockSize - 18), 'm'));
}

TEST_F(RepairingTables, BlobOffsetOutOfRangeAndDeletedRecordsComeBack) {
  // Record 4 has no memo and the file has three blocks, so block 99 cannot exist. The extra 1
  // steps over the byte in front of the field's value.
  Patch("Fichas.dat", RecordOffset(4) + Open("Fichas").GetFieldDef(4).Offset + 1, U32(99));
  // Closes the cursor opened for the field offset above, since Check wants the table exclusively.
  cursors_.back()->CloseCursor();
  bool valid = true;
  std::vector<std::string> found = Check(true, valid);
  ASSERT_FALSE(found.empty());
  // Just the first line is compared, because the changed record bytes may lead to further
  // findings.
  EXPECT_EQ(found[0], "Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)");
  EXPECT_FALSE(valid);
  Check(false, valid);
  EXPECT_EQ(Check(true, valid), std::vector<std::string>{});
  EXPECT_TRUE(valid);

  // Deleting record 2 frees its memo's blocks; recovery finds them again.
  {
    TDataCursor& cursor = Open("Fichas", true);
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    // Leaves record 2 in the buffer for the deletion.
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk && IntegerOf(cursor, record.data(), 1) != 2) {
    }
    cursor.DeleteRecord(record.data(), false);
    cursor.CloseCursor();
  }
  TRepairOptions options;
  options.RecoverDeleted = true;
  std::vector<std::string> lines = Check(false, valid, options);
  // Searched for instead of compared as a whole, because a recovery run logs other lines too.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Record count adjusted to reflect undeleted records"), lines.end());
  EXPECT_EQ(Check(true, valid), std::vector<std::string>{});
  EXPECT_TRUE(valid);
  // No line may begin with "Could not recover": the freed blocks have not been used again, so the
  // memo can be put together completely.
  EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("Could not recover", 0) == 0; }),
            lines.end());
  TDataCursor& cursor = Open("Fichas");
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  std::vector<uint8_t> record = cursor.NewRecord();
  // The record comes back in its old physical slot with all 1200 bytes of its memo.
  cursor.ReadRecord(2, false, false, record.data(), 0);
  EXPECT_EQ(IntegerOf(cursor, record.data(), 1), 2);
  EXPECT_EQ(ReadStoredBlob(cursor, 4, record.data()), std::vector<uint8_t>(1200, 'm'));
}


// "Notas": Id, Titulo and the memo Texto, both text-indexed.
class RepairingTextIndexes : public RepairingTables {
 protected:
  // The base SetUp still creates "Fichas" and sets the record size for it, so RecordOffset does
  // not fit "Notas". The tests here search the index file for their patch positions instead.
  void SetUp() override {
    RepairingTables::SetUp();
    table_ = "Notas";
    TDataCursor& creator = NewCursor(table_);
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    // The text index has a slot of its own and lists the fields whose words it holds, here the
    // title and the memo.
    indexes[kFullTextSlot].FieldNumbers[0] = 2;
    indexes[kFullTextSlot].FieldNumbers[1] = 3;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Id", dtInteger), Field(2, "Titulo", dtString, 40), Field(3, "Texto", dtBlob, 0, stMemo)},
                        0, indexes);
    TDataCursor& cursor = Open(table_, true);
    const std::vector<std::pair<std::string, std::string>> notes = {
        {"reunion semanal", "revisar el presupuesto anual"}, {"llamar cliente", "pedido urgente de papel"}};
    for (int32_t id = 1; id <= 2; ++id) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, notes[id - 1].first.c_str());
      const std::string& text = notes[id - 1].second;
      // The memo is written through the cursor's open BLOB, and the append below is not told to
      // keep a stored reference as in the base fixture. The BLOB is freed once the record is
      // appended.
      cursor.OpenBlob(3, record.data(), kBlobReadWrite);
      cursor.PutBlob(3, record.data(), 0, text.data(), static_cast<int32_t>(text.size()));
      cursor.AppendRecord(record.data());
      cursor.FreeAllBlobs(true);
    }
    cursor.CloseCursor();
  }

  // Returns the buffer by value. A caller using data() on the result has to do so within the same
  // statement, as the tests do.
  std::vector<uint8_t> Record(TDataCursor& cursor, uint32_t p) {
    std::vector<uint8_t> record = cursor.NewRecord();
    EXPECT_TRUE(cursor.ReadRecord(p, false, false, record.data(), 0));
    return record;
  }
};

TEST_F(RepairingTextIndexes, DamagedOrMissingWordKeysAreRebuilt) {
  const std::vector<std::string> found = {"Indexes do not match record data and are invalid"};
  const std::vector<std::string> fixed = {"Indexes do not match record data and are invalid, starting to fix indexes",
                                          "Invalid indexes fixed"};
  bool valid = false;
  EXPECT_EQ(Check(true, valid), std::vector<std::string>{});
  EXPECT_TRUE(valid);

  // A memo word's bytes damaged in the index file (keys share prefixes, so
  // only the word's end is searched for).
  const size_t at = ReadText("Notas.idx").find("SUPUESTO");
  ASSERT_NE(at, std::string::npos);
  Patch("Notas.idx", static_cast<int64_t>(at) + 2, {'X'});
  ExpectFoundAndFixed(found, fixed);

  // A record's words removed from the text index.
  {
    TDataCursor& cursor = Open(table_, true);
    // Takes the words out of the index while the record stays in the table. The check in the next
    // line confirms the damage before the repair is tried.
    cursor.RemoveTextIndexKeys(Record(cursor, 2).data());
    EXPECT_FALSE(cursor.CheckTextIndexKeys(Record(cursor, 2).data()));
    cursor.CloseCursor();
  }
  ExpectFoundAndFixed(found, fixed);

  TDataCursor& cursor = Open(table_, true);
  // Both records have to find their words again, not just the one that was damaged.
  for (uint32_t p = 1; p <= 2; ++p) EXPECT_TRUE(cursor.CheckTextIndexKeys(Record(cursor, p).data())) << p;
  EXPECT_EQ(ReadText("Notas.idx").find("SXPUESTO"), std::string::npos);
}

// Every record finds its words, yet the index is not sound: words no record
// has, or a word tree with a broken page.
TEST_F(RepairingTextIndexes, StrayWordKeysAndABrokenWordTreeAreRebuilt) {
  const std::vector<std::string> found = {"Indexes do not match record data and are invalid"};
  const std::vector<std::string> fixed = {"Indexes do not match record data and are invalid, starting to fix indexes",
                                          "Invalid indexes fixed"};
  // The words of a title record 1 does not have.
  {
    TDataCursor& cursor = Open(table_, true);
    std::vector<uint8_t> other = Record(cursor, 1);
    // Changes the title in the buffer alone; the table keeps the old one. Adding the keys of this
    // buffer under record 1 leaves words in the index that no stored record contains.
    cursor.SetFieldData(2, other.data(), false, false, "palabra sobrante");
    cursor.ReAddTextIndexKeys(other.data(), 1);
    // A check from the records towards the index passes in this state, so the damage can be found
    // only by looking at the index itself.
    for (uint32_t p = 1; p <= 2; ++p) EXPECT_TRUE(cursor.CheckTextIndexKeys(Record(cursor, p).data())) << p;
    cursor.CloseCursor();
  }
  ExpectFoundAndFixed(found, fixed);
  EXPECT_EQ(ReadText("Notas.idx").find("SOBRANTE"), std::string::npos);

  // The word page (one leaf, the root) names a page before it.
  uint32_t pageSize = 0;
  {
    TDataCursor& cursor = Open(table_, true);
    pageSize = cursor.GetIndexPageSize();
    cursor.CloseCursor();
  }
  const size_t at = ReadText("Notas.idx").find("SUPUESTO");
  ASSERT_NE(at, std::string::npos);
  // The integer division rounds down to the start of the page that holds the word. With pages of
  // 4096 bytes, a word 5000 bytes behind the first page's start lies in the page that begins at
  // 4096.
  const int64_t page = kIndexPagesOffset + (static_cast<int64_t>(at) - kIndexPagesOffset) / pageSize * pageSize;
  // Writes 1 as the number of the page before this one. The word keys stay untouched, so the
  // records still find their words.
  Patch("Notas.idx", page + 3, U32(1));
  ExpectFoundAndFixed(found, fixed);
}

}  // namespace
}  // namespace korvex
