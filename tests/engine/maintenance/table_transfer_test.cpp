#include <gtest/gtest.h>

#include "engine/maintenance/table_transfer.h"
#include "tests/engine/maintenance/maintenance_fixture.h"

namespace korvex {
namespace {

using testing::Field;

class DelimitedText : public testing::MaintenanceTest {
 protected:
  int32_t Import(TDataCursor& cursor, const std::string& text, const TTransferFormat& format = {},
                 bool names = true) {
    WriteText("entrada.txt", text);
    return ImportTable(cursor, FileOf("entrada.txt").string(), format, names ? std::vector<const TFieldDefinition*>{}
                                                                            : AllFields(cursor),
                       names);
  }
  std::string Export(TDataCursor& cursor, const TTransferFormat& format = {}, bool names = true) {
    ExportTable(cursor, FileOf("salida.txt").string(), format, AllFields(cursor), names);
    return ReadText("salida.txt");
  }
};

constexpr const char* kHeader = "Id,Texto,Fecha,Hora,Momento,Logico,Corto,Real,Importe,Palabra,Grande,Nota,Numero\r\n";

TEST_F(DelimitedText, EveryTypeRoundTrips) {
  CreateTable("Todos", AllTypes());
  TDataCursor& cursor = Open("Todos");
  const std::string lines = std::string(kHeader) +
                            "1,\"uno, \"\"dos\"\"\",2024-02-29,13:45:10.250,1999-12-31 23:59:59.000,True,-32768,"
                            "0.5,-1234.56,65535,9223372036854775807,,7\r\n"
                            "2,\"'simple'\",0001-01-01,00:00:00.000,2000-01-01 00:00:00.000,False,32767,-1E300,"
                            "0.01,0,-9223372036854775808,,8\r\n"
                            "3,,,,,,,,,,,,9\r\n";
  EXPECT_EQ(Import(cursor, lines + ""), 3);
  EXPECT_EQ(Export(cursor), lines);

  // Another delimiter, Spanish formats, a decimal comma, no header.
  TTransferFormat spanish{';', "dd.mm.yyyy", "hh:mm", ','};
  const std::string exported = Export(cursor, spanish, false);
  EXPECT_EQ(exported.substr(0, exported.find("\r\n")),
            "1;\"uno, \"\"dos\"\"\";29.02.2024;13:45;31.12.1999 23:59;True;-32768;0,5;-1234,56;65535;"
            "9223372036854775807;;7");
  CreateTable("Copia", AllTypes());
  TDataCursor& copy = Open("Copia");
  EXPECT_EQ(Import(copy, exported, spanish, false), 3);
  EXPECT_EQ(Export(copy, spanish, false), exported);
}

// A Spanish table's dates and times written with the Spanish formats read
// back as they were: the export writes the table's separators for "/" and
// ":", and the import reads the "nn" minutes.
TEST_F(DelimitedText, DatesFollowTheTableLocale) {
  TNewTableOptions options;
  options.LocaleID = 0x0C0A;  // Spanish (Spain)
  CreateTable("Fechas", {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20), Field(3, "Fecha", dtDate),
                         Field(4, "Momento", dtTimeStamp)},
              true, options);
  TDataCursor& cursor = Open("Fechas");
  const TTransferFormat spanish{';', "dd/mm/yyyy", "hh:nn", ','};
  const std::string lines = "1;\"uno\";29/02/2024;31/12/1999 23:59\r\n";
  EXPECT_EQ(Import(cursor, lines, spanish, false), 1);
  EXPECT_EQ(Export(cursor, spanish, false), lines);
}

TEST_F(DelimitedText, ValuesMissingOrExtraAndQuotes) {
  CreateTable("Todos", AllTypes());
  TDataCursor& cursor = Open("Todos");
  // Fewer values than fields leave the rest at their defaults; the last line
  // needs no line end; single quotes work on import.
  EXPECT_EQ(Import(cursor, "Texto,Id\r\n'it''s',4\r\n\"b\",5\r\n,6"), 3);
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(TextOf(cursor, record.data(), 2), "it's");
  EXPECT_EQ(IntegerOf(cursor, record.data(), 1), 4);

  std::string message;
  // More values than fields.
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "Id,Texto\r\n7,x,9\r\n"); }, &message), 11309);
  EXPECT_NE(message.find("Invalid number of fields in import data"), std::string::npos) << message;
  // An unconvertible value names its line and column.
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "Id,Texto\r\n8,y\r\nnueve,z\r\n"); }, &message), 11309);
  EXPECT_NE(message.find("Invalid expression nueve found  in import data"), std::string::npos) << message;
  // An unterminated quote.
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "Id,Texto\r\n10,\"abc\r\n"); }), 11309);
  // Unknown name in the header, and no fields at all.
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "Id,Nada\r\n11,x\r\n"); }), 9985);
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "\r\n1\r\n"); }), 11309);
  // Lines before an error stay: 8 went in.
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{4, 5, 6, 8}));
  // A key violation stops the import with its own error.
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "Id,Texto\r\n12,b\r\n"); }), 9729);
}

TEST_F(DelimitedText, LongLinesAreRefusedAndLongFilesReadInChunks) {
  CreateTable("Todos", {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20)}, false);
  TDataCursor& cursor = Open("Todos");
  // Many lines over several chunks, one line crossing each chunk border.
  std::string text = "Id,Texto\r\n";
  for (int i = 1; i <= 20000; ++i) text += std::to_string(i) + ",\"valor " + std::to_string(i) + "\"\r\n";
  std::vector<int> reported;
  cursor.SetProgressEvent([&](int percent) { reported.push_back(percent); });
  EXPECT_EQ(Import(cursor, text), 20000);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  EXPECT_EQ(cursor.GetRecordCount(), 20000);
  // A line longer than a chunk.
  std::string message;
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, "Id,Texto\r\n1," + std::string(70000, 'x') + "\r\n"); },
                                     &message),
            11309);
  EXPECT_NE(message.find("Line longer than 65536 bytes"), std::string::npos) << message;
  // A zero byte inside the text.
  EXPECT_EQ(testing_support::ErrorOf([&] { Import(cursor, std::string("Id\r\n1\0\r\n", 8)); }), 11309);
}

TEST_F(DelimitedText, ExportOfAnEmptyTableAndWithoutFields) {
  CreateTable("Todos", AllTypes());
  TDataCursor& cursor = Open("Todos");
  EXPECT_EQ(ExportTable(cursor, FileOf("salida.txt").string(), {}, AllFields(cursor), true), 0);
  EXPECT_EQ(ReadText("salida.txt"), kHeader);
  EXPECT_EQ(testing_support::ErrorOf([&] { ExportTable(cursor, FileOf("salida.txt").string(), {}, {}, true); }),
            11310);
}

}  // namespace
}  // namespace korvex
