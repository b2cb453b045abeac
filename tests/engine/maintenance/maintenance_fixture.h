// Tables for the maintenance tests: a folder database with a table of every
// field type, and helpers to read and write whole files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex::testing {

// Adds table and file helpers to the cursor fixture. CreateTable and Open each work through a new
// cursor, and the static readers turn a raw record into values a test can compare.
class MaintenanceTest : public CursorFolderTest {
 protected:
  // Fields of "Todos", one per type, with a primary index on Id and a unique
  // secondary index on Texto.
  static std::vector<TFieldDefinition> AllTypes() {
    // Built on its own because its scale has to be set after Field returns.
    TFieldDefinition decimal = Field(9, "Importe", dtDecimal, 12);
    decimal.Scale = 2;
    return {Field(1, "Id", dtInteger),         Field(2, "Texto", dtString, 20),  Field(3, "Fecha", dtDate),
            Field(4, "Hora", dtTime),          Field(5, "Momento", dtTimeStamp), Field(6, "Logico", dtBoolean),
            Field(7, "Corto", dtSmallInt),     Field(8, "Real", dtFloat),        decimal,
            Field(10, "Palabra", dtWord),      Field(11, "Grande", dtLargeInt),  Field(12, "Nota", dtBlob, 0, stMemo),
            Field(13, "Numero", dtInteger, 0, stAutoInc)};
  }

  // The table always gets a primary index on field 1. With uniqueText, field 2 must exist too, as
  // the unique index PorTexto is built on it.
  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields, bool uniqueText = true,
                   const TNewTableOptions& options = {}) {
    TDataCursor& creator = NewCursor(name);
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    // Counts secondary indexes only: slot 0, the primary one, is left out, so PorTexto in slot 1
    // makes it 1.
    int count = 0;
    if (uniqueText) {
      indexes[1].Name = "PorTexto";
      indexes[1].FieldNumbers[0] = 2;
      indexes[1].Unique = true;
      count = 1;
    }
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false, std::move(fields), count, indexes);
  }

  TDataCursor& Open(const std::string& name, bool exclusive = false) {
    TDataCursor& cursor = NewCursor(name);
    cursor.Modes().Exclusive = exclusive;
    cursor.OpenCursor();
    return cursor;
  }

  static std::vector<const TFieldDefinition*> AllFields(const TDataCursor& cursor) {
    std::vector<const TFieldDefinition*> fields;
    // Field numbers start at 1, not 0.
    for (int n = 1; n <= cursor.FieldCount(); ++n) fields.push_back(&cursor.GetFieldDef(n));
    return fields;
  }

  // Replaces the whole file. Binary mode keeps line ends exactly as given.
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(FileOf(name), std::ios::binary);
    out << text;
  }

  // A missing file reads as empty text, so this cannot tell the two apart.
  std::string ReadText(const std::string& name) const {
    std::ifstream in(FileOf(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The field's value must fit in four bytes. Null comes back as -1, the same as a stored -1.
  static int32_t IntegerOf(const TDataCursor& cursor, const uint8_t* record, int field) {
    int32_t value = 0;
    bool isNull = false;
    cursor.GetFieldData(field, record, isNull, &value);
    return isNull ? -1 : value;
  }

  static std::string TextOf(const TDataCursor& cursor, const uint8_t* record, int field) {
    // One zeroed byte beyond the field's size keeps the text terminated even when it fills the
    // field.
    std::vector<char> value(cursor.GetFieldDef(field).PhysicalSize + 1, 0);
    bool isNull = false;
    cursor.GetFieldData(field, record, isNull, value.data());
    return isNull ? "<null>" : std::string(value.data());
  }

  // Every record in the cursor's order, as field 1's integer.
  static std::vector<int32_t> Ids(TDataCursor& cursor) {
    // Reads from the beginning until a result other than kResultOk, so an error also ends the
    // list. The cursor is left where reading stopped.
    std::vector<int32_t> ids;
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) ids.push_back(IntegerOf(cursor, record.data(), 1));
    return ids;
  }
};

}  // namespace korvex::testing
