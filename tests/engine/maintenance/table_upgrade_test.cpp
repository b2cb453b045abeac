/*
 * Builds table files in old formats with TOldTableWriter, runs UpgradeTable on them and opens the
 * result to compare fields, defaults, indexes, records and BLOB values. OldTable and BlobTable
 * supply the recurring samples; the fixture's Upgrade runs the conversion on an exclusive cursor,
 * returns the log lines and leaves the finished progress captions in steps_. Tests of refused
 * tables expect a particular error and compare the data file byte for byte with what it was. Loops
 * over several versions close the cursor and delete the files at the end of a pass, so that the
 * next one starts without leftovers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/table_repair.h"
#include "engine/maintenance/table_upgrade.h"
#include "engine/storage/table_headers.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/maintenance/maintenance_fixture.h"
#include "tests/engine/maintenance/old_table_writer.h"

namespace korvex {
namespace {

using testing::TOldTableWriter;

// Gives the width in bytes that a field takes in the old record. A decimal is fixed at 8 because
// OldTable writes it as a 64-bit integer; other types take the size SetFieldPhysicalSize works out
// from the type and the declared size.
uint8_t WidthOf(uint8_t type, uint8_t size) {
  if (type == dtDecimal) return 8;
  TFieldDefinition field;
  field.DataType = type;
  field.Size = size;
  SetFieldPhysicalSize(field);
  return static_cast<uint8_t>(field.PhysicalSize);
}

// "Viejas": Id, Nombre (unique index PorNombre), Alta (DATE, default "DATE"),
// recordid (a reserved name), Importe (DECIMAL 12,2), Numero (AUTOINC).
TOldTableWriter OldTable(uint8_t version) {
  TOldTableWriter writer;
  writer.Version = version;
  writer.Description = "Tabla antigua";
  writer.LastRecordId = 3;
  // The initialisers run number, name, type, subtype, size, decimals, default. Width is left out
  // here and filled by the loop below, which has to run before the records are built because the
  // name texts take their width from Fields[1].
  writer.Fields = {{1, "Id", dtInteger},
                   {2, "Nombre", dtString, 0, 20},
                   {3, "Alta", dtDate, 0, 0, 0, "date"},
                   {4, "recordid", dtInteger},
                   {5, "Importe", dtDecimal, 0, 12, 2, "1.5"},
                   {6, "Numero", dtInteger, stAutoInc}};
  for (auto& f : writer.Fields) f.Width = WidthOf(f.Type, f.Size);
  const char* names[] = {"Marta", "Ana", "Luis"};
  // An empty vector stands for null, so the second record has no Alta. Importe is stored as 12345
  // * (i + 1) * 100, that is 1234500, 2469000 and 3703500, numbers the upgrade test computes
  // again. The names are out of alphabetical order so that PorNombre gives another order than the
  // Ids.
  for (int32_t i = 0; i < 3; ++i)
    writer.Records.push_back({TOldTableWriter::I32(10 + i), TOldTableWriter::Text(names[i], writer.Fields[1].Width),
                              i == 1 ? std::vector<uint8_t>{} : TOldTableWriter::I32(738000 + i),
                              TOldTableWriter::I32(100 * i), TOldTableWriter::I64(12345 * (i + 1) * 100),
                              TOldTableWriter::I32(i + 1)});
  // Formats up to 2 get no primary index: the first slot stays blank, and PorNombre keeps position
  // 1 as in the later formats, where position 0 holds the unnamed index on Id.
  if (version <= 2) {
    writer.NoPrimary = true;
    writer.Indexes = {{}, {"PorNombre", true, {2}}};
  } else {
    writer.Indexes = {{"", true, {1}}, {"PorNombre", true, {2}}};
  }
  return writer;
}

class UpgradingTables : public testing::MaintenanceTest {
 protected:
  void WriteOld(const TOldTableWriter& writer, const std::string& name = "Viejas") {
    writer.Write(FileOf(name + ".dat"), FileOf(name + ".idx"));
  }

  // Runs the upgrade on a fresh cursor and returns the log in the order it was written. steps_ is
  // cleared first, so it describes the last call only. If UpgradeTable throws, the lines are lost
  // with the local vector, but steps_ keeps the steps that had finished.
  std::vector<std::string> Upgrade(const std::string& name = "Viejas") {
    TDataCursor& cursor = NewCursor(name);
    cursor.Modes().Exclusive = true;
    std::vector<std::string> lines;
    cursor.SetLogEvent([&](const std::string& line) { lines.push_back(line); });
    steps_.clear();
    cursor.SetSteppedProgressEvent([&](const std::string& caption, int percent) {
      // Reports below 100 are dropped, so a step that was begun but not finished leaves no
      // caption.
      if (percent == 100) steps_.push_back(caption);
    });
    UpgradeTable(cursor, false, true);
    return lines;
  }

  // Returns the engine's error code, or 0 when the action ends without throwing. Exceptions of
  // other types pass through, which is why the test of a failing number conversion uses
  // EXPECT_THROW instead.
  uint16_t ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EKORVEXEngineError& error) {
      return error.ErrorCode();
    }
    return 0;
  }

  // The captions of the stepped progress that reached 100.
  std::vector<std::string> steps_;
};

TEST_F(UpgradingTables, OlderFormatsBecomeCurrentWithTheirLog) {
  // Version 4 has a primary index and version 2 has none, so the two passes cover both branches of
  // OldTable.
  for (uint8_t version : {uint8_t{4}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(version));
    WriteOld(OldTable(version));
    const std::vector<std::string> lines = Upgrade();
    // The fixed positions 0 to 4 and back() need these lines to exist; the sixth keeps the
    // completion line apart from the five before it. A failed ASSERT leaves the test at once,
    // before anything is indexed.
    ASSERT_GE(lines.size(), 6u);
    for (const std::string& line : lines)
      EXPECT_TRUE(line.find("Invalid") == std::string::npos || line == "Invalid total record count of 0, error fixed")
          << line;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test: the time that follows differs from run to run.
    EXPECT_EQ(lines[0].rfind("Upgrade of table Viejas to version 4.00 started at ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Field name 'recordid' is a reserved field name and has been changed to '_recordid'");
    EXPECT_EQ(lines[2], "Field definitions of Viejas upgraded to latest table version 4.00");
    EXPECT_EQ(lines[3], "3 records of Viejas upgraded to latest table version 4.00");
    EXPECT_EQ(lines[4], "Index definitions of Viejas upgraded to latest table version 4.00");
    EXPECT_EQ(lines.back().rfind("Upgrade of table Viejas to version 4.00 completed at ", 0), 0u) << lines.back();
    // A successful upgrade leaves these two files beside the table; the refusal tests check that a
    // failed one leaves no .dup.
    for (const char* file : {"Viejas.dup", "Viejas.iup"}) EXPECT_TRUE(Exists(file)) << file;

    TDataCursor& cursor = Open("Viejas");
    EXPECT_EQ(cursor.GetTableVersion(), "4.00");
    EXPECT_EQ(cursor.GetDescription(), "Tabla antigua");
    EXPECT_EQ(cursor.GetFieldDef(4).Name, "_recordid");
    // The old default "date" stands for the current day and comes back as the engine's own
    // literal, while the decimal default keeps its text.
    EXPECT_EQ(cursor.GetFieldDef(3).DefaultValue, "CURRENT_DATE");
    EXPECT_EQ(cursor.GetFieldDef(5).DefaultValue, "1.5");
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
    cursor.SetIndexName("PorNombre");
    // By name the order is Ana, Luis, Marta, so the Ids come as 11, 12, 10.
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{11, 12, 10}));
    cursor.SetIndexNumber(0);
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    int32_t i = 0;
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      EXPECT_EQ(IntegerOf(cursor, record.data(), 1), 10 + i);
      // For the null date of the second record IntegerOf is expected to give -1; the other two
      // hold 738000 and 738002.
      EXPECT_EQ(IntegerOf(cursor, record.data(), 3), i == 1 ? -1 : 738000 + i);
      EXPECT_EQ(IntegerOf(cursor, record.data(), 4), 100 * i);
      EXPECT_EQ(IntegerOf(cursor, record.data(), 6), i + 1);
      std::vector<uint8_t> value(cursor.GetFieldDef(5).PhysicalSize);
      // Starts as true, so a GetFieldData that leaves it alone fails the assertion below.
      bool isNull = true;
      cursor.GetFieldData(5, record.data(), isNull, value.data());
      Currency amount = 0;
      ASSERT_FALSE(isNull);
      ASSERT_TRUE(BcdValueToCurrency(value.data(), amount));
      EXPECT_EQ(amount, int64_t{12345} * (i + 1) * 100);
      ++i;
    }
    // Without this count, a loop that read no record at all would pass, since the checks inside it
    // would not run.
    EXPECT_EQ(i, 3);
    // The cursor lets go of the files before they are removed. The next pass writes the same names
    // anew, and its check for .dup and .iup cannot be met by files of the pass before.
    cursor.CloseCursor();
    for (const char* file : {"Viejas.dat", "Viejas.idx", "Viejas.dup", "Viejas.iup"})
      std::filesystem::remove(FileOf(file));
  }
}

TEST_F(UpgradingTables, CurrentAndNewerTablesAreLeftAlone) {
  CreateTable("Todos", AllTypes());
  const std::string before = ReadText("Todos.dat");
  // The whole log is compared, so a table that needs no upgrade produces this one line and neither
  // a start nor a completion line.
  EXPECT_EQ(Upgrade("Todos"),
            std::vector<std::string>{"Todos is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(ReadText("Todos.dat"), before);
  std::string newer = before;
  // Byte 8 of the data file takes part in the version check: with 7 in it the table counts as
  // newer than the engine.
  newer[8] = 7;
  WriteText("Todos.dat", newer);
  EXPECT_EQ(Upgrade("Todos"), std::vector<std::string>{"Todos is already at a higher table version then the "
                                                       "current engine version, upgrade aborted"});
  EXPECT_EQ(ReadText("Todos.dat"), newer);
}

// Asks for the header of a version 4 table without any upgrade and gets it in the current layout,
// which is why the format version reads as the current one.
TEST_F(UpgradingTables, OldHeadersAreReadWithoutUpgrading) {
  WriteOld(OldTable(4));
  TDataCursor& cursor = NewCursor("Viejas");
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(header.FormatVersion(), kTableFormatVersion);
  EXPECT_EQ(header.Description(), "Tabla antigua");
  // Three records are stored, so the next one would get number 4.
  EXPECT_EQ(header.NextRecord(), 4);
  EXPECT_EQ(header.FieldCount(), 6);
  // The expected size comes from the writer itself, so it is the record size of the old layout.
  EXPECT_EQ(header.RecordSize(), OldTable(4).RecordSize());
  EXPECT_EQ(header.UserMajorVersion(), 3);
  EXPECT_EQ(header.UserMinorVersion(), 7);
  EXPECT_EQ(header.LastRecordID(), 3u);
  EXPECT_TRUE(password.empty());
}

TEST_F(UpgradingTables, TruncatedOrLyingOldFilesAreRefusedUntouched) {
  // Writes both files once and keeps the intact data file as text. The index file stays as written
  // until the case of the cut index further down.
  const std::string whole = [&] {
    WriteOld(OldTable(4));
    return ReadText("Viejas.dat");
  }();
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  } cases[] = {
      {"header cut short", [](std::string s) { return s.substr(0, 60); }},
      {"records missing", [](std::string s) { return s.substr(0, s.size() - 10); }},
      {"field offset past the record",
       [](std::string s) {
         // The header takes 127 bytes and each field description 768, so the second description
         // starts at 895 and the byte replaced is 895 + 90 = 985. The new value 0xF0 is 240.
         s.replace(127 + 768 + 90, 1, 1, static_cast<char>(0xF0));  // second field's offset
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy of the intact text, so the damages do not add up.
    const std::string damaged = c.damage(whole);
    WriteText("Viejas.dat", damaged);
    EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KORVEX_HEADERCORRUPT);
    EXPECT_EQ(ReadText("Viejas.dat"), damaged);
    EXPECT_FALSE(Exists("Viejas.dup"));
  }
  // A failure after the data file was converted leaves no work files and
  // the old table as it was.
  WriteText("Viejas.dat", whole);
  const std::string index = ReadText("Viejas.idx");
  // The intact data file went back first, so the cut index is the only thing that can stop the
  // upgrade. The whole directory is listed afterwards because a leftover work file could have
  // another name than .dup.
  WriteText("Viejas.idx", index.substr(0, 1000));
  EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KORVEX_INDEXCORRUPT);
  EXPECT_EQ(ReadText("Viejas.dat"), whole);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(FileOf("")))
    files.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Viejas.dat", "Viejas.idx", "korvex.lck"}));

  WriteText("Viejas.dat", whole.substr(0, 60));
  TDataHeader header;
  std::string password;
  // Reading the header alone refuses the short file with the same error as the upgrade: 60 bytes
  // are fewer than the 127 of a full header.
  EXPECT_EQ(ErrorOf([&] { NewCursor("Viejas").GetDataHeader(header, password); }), KORVEX_HEADERCORRUPT);
}

// "Notas": Id, Texto (MEMO), Foto (BLOB); the values span one or more
// blocks, one of each is null, and two free blocks follow them.
std::vector<uint8_t> BlobValue(char fill, size_t size);

TOldTableWriter BlobTable(uint8_t version, uint32_t blockSize) {
  TOldTableWriter writer;
  writer.Version = version;
  writer.BlobBlockSize = blockSize;
  writer.FreeBlocks = 2;
  writer.LastRecordId = 3;
  const uint8_t blob = TOldTableWriter::BlobWidth(version);
  // Widths are given by hand here: 4 bytes for the integer and, for both BLOB fields, the
  // reference width of that format version.
  writer.Fields = {{1, "Id", dtInteger, 0, 0, 0, "", 4},
                   {2, "Texto", dtBlob, stMemo, 0, 0, "", blob},
                   {3, "Foto", dtBlob, 0, 0, 0, "", blob}};
  writer.Records = {{TOldTableWriter::I32(1), BlobValue('a', 1200), BlobValue('f', 10)},
                    {TOldTableWriter::I32(2), {}, BlobValue('g', 600)},
                    {TOldTableWriter::I32(3), TOldTableWriter::Bytes("corto"), {}}};
  // Without a primary index PorId becomes index 1, which is why the test that reads the values
  // picks index 1 for version 2 and index 0 for the others. Both give the order of the Ids.
  if (version <= 2) {
    writer.NoPrimary = true;
    writer.Indexes = {{}, {"PorId", true, {1}}};
  } else {
    writer.Indexes = {{"", true, {1}}};
  }
  return writer;
}

// The bytes cycle through seven values starting at fill, such as a to g. Neither 494 nor 286 is a
// multiple of seven, so a block starts at another point of the cycle than the one before it: byte
// 494 of a long 'a' value is an e. Swapped or missing blocks therefore change the value read back.
std::vector<uint8_t> BlobValue(char fill, size_t size) {
  std::vector<uint8_t> value(size);
  for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(fill + i % 7);
  return value;
}

TEST_F(UpgradingTables, BlobFieldsKeepTheirValues) {
  struct Case {
    uint8_t Version;
    uint32_t BlockSize;
    // With 494 bytes to a block, 1200 bytes need 3 because 2 hold only 988, and 600 need 2. With
    // 286 bytes, 1200 need 5 because 4 hold only 1144, and 600 need 3 because 2 hold 572. The
    // values of 10 and 5 bytes take one block each in both layouts.
    uint32_t Blocks;  // written to the new BLOB file
  } cases[] = {
      // 3 + 1 + 2 + 1 blocks of 494 bytes, and the two free ones.
      {5, 512, 9},
      {4, 512, 9},
      {2, 512, 9},
      // 300 grows to 304: the values are laid out again in full blocks of
      // 286 bytes (5 + 1 + 3 + 1); free blocks are not kept.
      {4, 300, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Version) + "/" + std::to_string(c.BlockSize));
    BlobTable(c.Version, c.BlockSize).Write(FileOf("Notas.dat"), FileOf("Notas.idx"), FileOf("Notas.blb"));
    const std::vector<std::string> lines = Upgrade("Notas");
    for (const std::string& line : lines)
      EXPECT_TRUE(line.find("Invalid") == std::string::npos || line == "Invalid total record count of 0, error fixed")
          << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "BLOB header of Notas upgraded to latest table version 4.00"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::to_string(c.Blocks) + " BLOB blocks of Notas upgraded to latest table version 4.00"),
              lines.end());
    EXPECT_TRUE(Exists("Notas.bup"));
    // Only the first four finished steps are pinned, as the repair at the end of the upgrade may
    // add its own after them. The min keeps the iterator inside the list when fewer were recorded.
    const std::vector<std::string> upgradeSteps(steps_.begin(), steps_.begin() + std::min<size_t>(4, steps_.size()));
    EXPECT_EQ(upgradeSteps, (std::vector<std::string>{"Upgrading field definitions for Notas",
                                                      "Upgrading records for Notas",
                                                      "Upgrading index definitions for Notas",
                                                      "Upgrading BLOB blocks for Notas"}));

    TDataCursor& cursor = Open("Notas", true);
    // Rounds up to a multiple of 8: for 300 it is 307 / 8 * 8 = 304, and 512 stays 512.
    EXPECT_EQ(cursor.GetBlobBlockSize(), (c.BlockSize + 7) / 8 * 8);
    EXPECT_EQ(cursor.GetFieldDef(2).SubType, stMemo);
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetIndexNumber(c.Version <= 2 ? 1 : 0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
    EXPECT_EQ(ReadStoredBlob(cursor, 2, record.data()), BlobValue('a', 1200));
    EXPECT_EQ(ReadStoredBlob(cursor, 3, record.data()), BlobValue('f', 10));
    ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
    // A null value reads back as an empty vector, so a block of a neighbouring record attached
    // here by mistake would show.
    EXPECT_TRUE(ReadStoredBlob(cursor, 2, record.data()).empty());
    EXPECT_EQ(ReadStoredBlob(cursor, 3, record.data()), BlobValue('g', 600));
    ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
    EXPECT_EQ(ReadStoredBlob(cursor, 2, record.data()), TOldTableWriter::Bytes("corto"));
    // The converted table takes new values.
    WriteStoredBlob(cursor, 3, record.data(), BlobValue('n', 700));
    // The table is closed before a second cursor asks for it exclusively. The check that follows
    // runs after both the conversion and the new value, so it looks at the state the two leave
    // together.
    cursor.CloseCursor();
    TDataCursor& verify = NewCursor("Notas");
    verify.Modes().Exclusive = true;
    EXPECT_TRUE(RepairTable(verify, TRepairOptions{.VerifyOnly = true}));
    for (const char* file : {"Notas.dat", "Notas.idx", "Notas.blb", "Notas.dup", "Notas.iup", "Notas.bup"})
      std::filesystem::remove(FileOf(file));
  }
}

TEST_F(UpgradingTables, DamagedBlobFilesAreRefusedUntouched) {
  BlobTable(4, 512).Write(FileOf("Notas.dat"), FileOf("Notas.idx"), FileOf("Notas.blb"));
  const std::string data = ReadText("Notas.dat");
  const std::string blobs = ReadText("Notas.blb");
  // The first record's Texto names byte 513, which starts no block.
  std::string misaligned = data;
  // Records start after the header and three field descriptions, at 127 + 3 * 768 = 2431. Bytes 15
  // and 16 of the first record become 1 and 2, lowest first, which makes 1 + 2 * 256 = 513.
  misaligned[127 + 3 * 768 + 15] = 1;
  misaligned[127 + 3 * 768 + 16] = 2;
  struct Case {
    const char* what;
    std::string data, blobs;
  } cases[] = {{"blocks missing", data, blobs.substr(0, 1000)}, {"reference inside a block", misaligned, blobs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written again for each case, since the first case leaves the BLOB file cut.
    // Its 1000 bytes are far fewer than the 9 * 512 = 4608 that the blocks alone take.
    WriteText("Notas.dat", c.data);
    WriteText("Notas.blb", c.blobs);
    EXPECT_EQ(ErrorOf([&] { Upgrade("Notas"); }), KORVEX_MEMOCORRUPT);
    EXPECT_EQ(ReadText("Notas.dat"), c.data);
    EXPECT_EQ(ReadText("Notas.blb"), c.blobs);
    size_t files = 0;
    // Adding the bool counts the regular files; a fifth one would be a work file left behind.
    for (const auto& entry : std::filesystem::directory_iterator(FileOf(""))) files += entry.is_regular_file();
    EXPECT_EQ(files, 4u);  // the table's three files and the lock file
  }
}

TEST_F(UpgradingTables, EncryptedOldTablesNeedTheirPassword) {
  TOldTableWriter writer = BlobTable(4, 512);
  writer.Password = "secreto";
  writer.Description = "Notas antiguas";
  writer.Write(FileOf("Notas.dat"), FileOf("Notas.idx"), FileOf("Notas.blb"));
  const std::string data = ReadText("Notas.dat");
  // No handler is set and no password has been added yet, so the upgrade has to stop before it
  // changes anything.
  EXPECT_EQ(ErrorOf([&] { Upgrade("Notas"); }), KORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(ReadText("Notas.dat"), data);
  EXPECT_FALSE(Exists("Notas.dup"));

  int asked = 0;
  // The handler adds the password to the session and sets again, so that the table is tried once
  // more. A count above 1 after the upgrade would mean that the password just added was not
  // enough.
  session_->SetPasswordHandler([&](TDataSession& session, bool& again) {
    ++asked;
    session.AddPassword("secreto");
    again = true;
  });
  Upgrade("Notas");
  EXPECT_EQ(asked, 1);
  TDataCursor& cursor = Open("Notas");
  EXPECT_TRUE(cursor.GetEncrypted());
  EXPECT_EQ(cursor.GetDescription(), "Notas antiguas");
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(IntegerOf(cursor, record.data(), 1), 1);
  EXPECT_EQ(ReadStoredBlob(cursor, 2, record.data()), BlobValue('a', 1200));
  cursor.CloseCursor();
  // Nothing of the table is readable without the key.
  const std::string converted = ReadText("Notas.dat") + ReadText("Notas.blb");
  EXPECT_EQ(converted.find("aaaaaaa"), std::string::npos);
  // These forty bytes are how the first record's Texto begins, abcdefgabc and so on, so they would
  // turn up in the BLOB file if the value were stored in clear.
  EXPECT_EQ(converted.find(std::string(reinterpret_cast<const char*>(BlobValue('a', 40).data()), 40)),
            std::string::npos);
}

TEST_F(UpgradingTables, OldConstraintTextsBecomeEngineLiterals) {
  // The defaults below are written in the Spanish form, so the test has a meaning only where the
  // engine supports that locale.
  ASSERT_TRUE(engine_.IsLocaleSupported(0x0C0A));
  TOldTableWriter writer;
  writer.Version = 4;
  writer.Language = 0x0C0A;  // Spanish: dd/mm/yyyy, decimal comma
  writer.Fields = {{1, "Id", dtInteger, 0, 0, 0, "", 4},
                   {2, "Fecha", dtDate, 0, 0, 0, "15/03/2020", 4},
                   {3, "Otra", dtDate, 0, 0, 0, "nunca", 4},
                   {4, "Hora", dtTime, 0, 0, 0, "10:30:00", 4},
                   {5, "Momento", dtTimeStamp, 0, 0, 0, "now", 8},
                   {6, "Marca", dtTimeStamp, 0, 0, 0, "15/03/2020 10:30:00", 8},
                   {7, "Real", dtFloat, 0, 0, 0, "1,5", 8},
                   {8, "Importe", dtDecimal, 0, 12, 2, "2,25", 8}};
  writer.Indexes = {{"", true, {1}}};
  writer.Write(FileOf("Viejas.dat"), FileOf("Viejas.idx"));
  // A date that does not parse is kept, and the repair clears it.
  const std::vector<std::string> lines = Upgrade();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Invalid default value for field Otra in table header, error fixed"),
            lines.end());
  TDataCursor& cursor = Open("Viejas");
  // Indexed by field number minus one; the first entry stands for Id and is not compared. Seconds
  // of zero are dropped, so 10:30:00 becomes 10:30, and the decimal comma becomes a point. Otra
  // ends up empty because its text is no date.
  const char* expected[] = {"", "2020-03-15", "", "10:30", "CURRENT_TIMESTAMP", "2020-03-15 10:30", "1.5", "2.25"};
  for (int n = 2; n <= 8; ++n) EXPECT_EQ(cursor.GetFieldDef(n).DefaultValue, expected[n - 1]) << n;
  cursor.CloseCursor();

  // A number that does not parse stops the upgrade before anything changes.
  writer.Fields[6].Default = "uno";
  writer.Write(FileOf("Otra.dat"), FileOf("Otra.idx"));
  const std::string data = ReadText("Otra.dat");
  // Fields[6] is field 7, the float Real. The failure is a conversion error of the platform layer
  // and not an engine error, so ErrorOf would let it through.
  EXPECT_THROW(Upgrade("Otra"), platform::EConvertError);
  EXPECT_EQ(ReadText("Otra.dat"), data);
  EXPECT_FALSE(Exists("Otra.dup"));
}

TEST_F(UpgradingTables, Version5TextIndexKeepsItsFields) {
  // The word pages are rebuilt by the final repair: a broken chain of them
  // does not stop the upgrade.
  TOldTableWriter writer = BlobTable(5, 512);
  // Puts Texto, field 2, in the text index; after the upgrade it has to be the single key field in
  // the slot kFullTextSlot.
  writer.TextFields = {2};
  writer.WordPages = 3;
  writer.BrokenWordChain = true;
  writer.Write(FileOf("Notas.dat"), FileOf("Notas.idx"), FileOf("Notas.blb"));
  for (const std::string& line : Upgrade("Notas"))
    EXPECT_TRUE(line.find("Invalid") == std::string::npos || line == "Invalid total record count of 0, error fixed")
        << line;
  TDataCursor& cursor = Open("Notas");
  EXPECT_EQ(cursor.GetIndexDef(kFullTextSlot).Name, "Sys Text");
  EXPECT_EQ(cursor.GetIndexDef(kFullTextSlot).KeyFieldCount, 1);
  EXPECT_EQ(cursor.GetIndexDef(kFullTextSlot).FieldNumbers[0], 2);
}

}  // namespace
}  // namespace korvex
