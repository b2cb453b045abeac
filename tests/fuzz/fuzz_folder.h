// A data folder opened as a database, shared by the runs of one fuzz target,
// with a table of every field type the targets load into.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/blob_values.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/storage/engine_file.h"
#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"

namespace korvex::fuzzing {

// The administrator the fuzzed servers make at their first start.
inline constexpr const char* kAdministratorPassword = "Fuzz-admin1";


class TFuzzFolder {
 public:
  TFuzzFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex_fuzz_XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Datos", folder_);
  }

  TDataEngine& Engine() { return engine_; }
  TDataDirectory& Directory() { return *directory_; }
  std::string FileOf(const std::string& name) const { return folder_ + "/" + name; }

  std::unique_ptr<TDataCursor> NewCursor(const std::string& table) {
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(table);
    return cursor;
  }

  // A fresh table of every field type (primary index on Id, unique index
  // PorTexto on Texto), open exclusively.
  std::unique_ptr<TDataCursor> FreshTable(const std::string& table) {
    auto creator = NewCursor(table);
    creator->Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[1].Name = "PorTexto";
    indexes[1].FieldNumbers[0] = 2;
    indexes[1].Unique = true;
    creator->CreateTable({}, nullptr, TCharSet{}, TCharSet{}, true, AllTypes(), 1, indexes);
    auto cursor = NewCursor(table);
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    return cursor;
  }

  // Appends a record with an id, a text, Corto = 3 * id and a memo (none when empty).
  static void AppendSample(TDataCursor& cursor, int32_t id, const std::string& text, const std::string& memo) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.SetFieldData(2, record.data(), false, false, text.c_str());
    const int16_t small = static_cast<int16_t>(id * 3);
    cursor.SetFieldData(7, record.data(), false, false, &small);
    if (!memo.empty()) WriteStoredBlob(cursor, 12, record.data(), std::vector<uint8_t>(memo.begin(), memo.end()));
    cursor.AppendRecord(record.data(), {.KeepBlobReferences = true});
  }

  // Every record of the cursor, in its order, read to the end.
  static int32_t Walk(TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.NewRecord();
    int32_t count = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) ++count;
    return count;
  }

  static std::vector<TFieldDefinition> AllTypes() {
    auto field = [](int number, const char* name, uint8_t type, uint16_t size = 0, uint8_t subtype = stNone) {
      TFieldDefinition f;
      f.FieldNumber = number;
      f.Name = name;
      f.DataType = type;
      f.SubType = subtype;
      f.Size = size;
      return f;
    };
    TFieldDefinition decimal = field(9, "Importe", dtDecimal, 12);
    decimal.Scale = 2;
    return {field(1, "Id", dtInteger),     field(2, "Texto", dtString, 20), field(3, "Fecha", dtDate),
            field(4, "Hora", dtTime),      field(5, "Momento", dtTimeStamp), field(6, "Logico", dtBoolean),
            field(7, "Corto", dtSmallInt), field(8, "Real", dtFloat),        decimal,
            field(10, "Palabra", dtWord),  field(11, "Grande", dtLargeInt),  field(12, "Nota", dtBlob, 0, stMemo),
            field(13, "Numero", dtInteger, 0, stAutoInc)};
  }

 private:
  TDataEngine engine_;
  std::string folder_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
};

inline TFuzzFolder& Folder() {
  static TFuzzFolder folder;
  return folder;
}

}  // namespace korvex::fuzzing
