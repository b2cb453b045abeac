#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/maintenance/table_upgrade.h"
#include "engine/storage/table_headers.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/maintenance/maintenance_fixture.h"
#include "tests/engine/maintenance/old_table_writer.h"

namespace korvex {
namespace {

using testing::TOldTableWriter;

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
  writer.Fields = {{1, "Id", dtInteger},
                   {2, "Nombre", dtString, 0, 20},
                   {3, "Alta", dtDate, 0, 0, 0, "date"},
                   {4, "recordid", dtInteger},
                   {5, "Importe", dtDecimal, 0, 12, 2, "1.5"},
                   {6, "Numero", dtInteger, stAutoInc}};
  for (auto& f : writer.Fields) f.Width = WidthOf(f.Type, f.Size);
  const char* names[] = {"Marta", "Ana", "Luis"};
  for (int32_t i = 0; i < 3; ++i)
    writer.Records.push_back({TOldTableWriter::I32(10 + i), TOldTableWriter::Text(names[i], writer.Fields[1].Width),
                              i == 1 ? std::vector<uint8_t>{} : TOldTableWriter::I32(738000 + i),
                              TOldTableWriter::I32(100 * i), TOldTableWriter::I64(12345 * (i + 1) * 100),
                              TOldTableWriter::I32(i + 1)});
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

  std::vector<std::string> Upgrade(const std::string& name = "Viejas") {
    TDataCursor& cursor = NewCursor(name);
    cursor.Modes().Exclusive = true;
    std::vector<std::string> lines;
    cursor.SetLogEvent([&](const std::string& line) { lines.push_back(line); });
    UpgradeTable(cursor, false, true);
    return lines;
  }

  uint16_t ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EKORVEXEngineError& error) {
      return error.ErrorCode();
    }
    return 0;
  }
};

TEST_F(UpgradingTables, OlderFormatsBecomeCurrentWithTheirLog) {
  for (uint8_t version : {uint8_t{4}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(version));
    WriteOld(OldTable(version));
    const std::vector<std::string> lines = Upgrade();
    ASSERT_GE(lines.size(), 6u);
    for (const std::string& line : lines)
      EXPECT_TRUE(line.find("Invalid") == std::string::npos || line == "Invalid total record count of 0, error fixed")
          << line;
    EXPECT_EQ(lines[0].rfind("Upgrade of table Viejas to version 4.00 started at ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Field name 'recordid' is a reserved field name and has been changed to '_recordid'");
    EXPECT_EQ(lines[2], "Field definitions of Viejas upgraded to latest table version 4.00");
    EXPECT_EQ(lines[3], "3 records of Viejas upgraded to latest table version 4.00");
    EXPECT_EQ(lines[4], "Index definitions of Viejas upgraded to latest table version 4.00");
    EXPECT_EQ(lines.back().rfind("Upgrade of table Viejas to version 4.00 completed at ", 0), 0u) << lines.back();
    for (const char* file : {"Viejas.dup", "Viejas.iup"}) EXPECT_TRUE(Exists(file)) << file;

    TDataCursor& cursor = Open("Viejas");
    EXPECT_EQ(cursor.GetTableVersion(), "4.00");
    EXPECT_EQ(cursor.GetDescription(), "Tabla antigua");
    EXPECT_EQ(cursor.GetFieldDef(4).Name, "_recordid");
    EXPECT_EQ(cursor.GetFieldDef(3).DefaultValue, "CURRENT_DATE");
    EXPECT_EQ(cursor.GetFieldDef(5).DefaultValue, "1.5");
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
    cursor.SetIndexName("PorNombre");
    EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{11, 12, 10}));
    cursor.SetIndexNumber(0);
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    int32_t i = 0;
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      EXPECT_EQ(IntegerOf(cursor, record.data(), 1), 10 + i);
      EXPECT_EQ(IntegerOf(cursor, record.data(), 3), i == 1 ? -1 : 738000 + i);
      EXPECT_EQ(IntegerOf(cursor, record.data(), 4), 100 * i);
      EXPECT_EQ(IntegerOf(cursor, record.data(), 6), i + 1);
      std::vector<uint8_t> value(cursor.GetFieldDef(5).PhysicalSize);
      bool isNull = true;
      cursor.GetFieldData(5, record.data(), isNull, value.data());
      Currency amount = 0;
      ASSERT_FALSE(isNull);
      ASSERT_TRUE(BcdValueToCurrency(value.data(), amount));
      EXPECT_EQ(amount, int64_t{12345} * (i + 1) * 100);
      ++i;
    }
    EXPECT_EQ(i, 3);
    cursor.CloseCursor();
    for (const char* file : {"Viejas.dat", "Viejas.idx", "Viejas.dup", "Viejas.iup"})
      std::filesystem::remove(FileOf(file));
  }
}

TEST_F(UpgradingTables, CurrentAndNewerTablesAreLeftAlone) {
  CreateTable("Todos", AllTypes());
  const std::string before = ReadText("Todos.dat");
  EXPECT_EQ(Upgrade("Todos"),
            std::vector<std::string>{"Todos is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_EQ(ReadText("Todos.dat"), before);
  std::string newer = before;
  newer[8] = 7;
  WriteText("Todos.dat", newer);
  EXPECT_EQ(Upgrade("Todos"), std::vector<std::string>{"Todos is already at a higher table version then the "
                                                       "current engine version, upgrade aborted"});
  EXPECT_EQ(ReadText("Todos.dat"), newer);
}

TEST_F(UpgradingTables, OldHeadersAreReadWithoutUpgrading) {
  WriteOld(OldTable(4));
  TDataCursor& cursor = NewCursor("Viejas");
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(header.FormatVersion(), kTableFormatVersion);
  EXPECT_EQ(header.Description(), "Tabla antigua");
  EXPECT_EQ(header.NextRecord(), 4);
  EXPECT_EQ(header.FieldCount(), 6);
  EXPECT_EQ(header.RecordSize(), OldTable(4).RecordSize());
  EXPECT_EQ(header.UserMajorVersion(), 3);
  EXPECT_EQ(header.UserMinorVersion(), 7);
  EXPECT_EQ(header.LastRecordID(), 3u);
  EXPECT_TRUE(password.empty());
}

TEST_F(UpgradingTables, TruncatedOrLyingOldFilesAreRefusedUntouched) {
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
         s[127 + 768 + 90] = static_cast<char>(0xF0);  // second field's offset
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
  WriteText("Viejas.idx", index.substr(0, 1000));
  EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KORVEX_INDEXCORRUPT);
  EXPECT_EQ(ReadText("Viejas.dat"), whole);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(FileOf("")))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Viejas.dat", "Viejas.idx", "korvex.lck"}));

  WriteText("Viejas.dat", whole.substr(0, 60));
  TDataHeader header;
  std::string password;
  EXPECT_EQ(ErrorOf([&] { NewCursor("Viejas").GetDataHeader(header, password); }), KORVEX_HEADERCORRUPT);
}

TEST_F(UpgradingTables, EncryptedOldTablesAreRefusedUntouched) {
  WriteOld(OldTable(4));
  std::string data = ReadText("Viejas.dat");
  data[86] = 1;
  WriteText("Viejas.dat", data);
  EXPECT_EQ(ErrorOf([&] { Upgrade(); }), KORVEX_OLDVERSION);
  EXPECT_EQ(ReadText("Viejas.dat"), data);
}

}  // namespace
}  // namespace korvex
