// A data-file fixture: a table file of known fields and records in a
// temporary folder, opened through a test owner.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/values/byte_order.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {

inline std::vector<TFieldDefinition> ThreeIntegersAndASmallInt() {
  return table_test::Layout({table_test::Field(1, "Uno", dtInteger), table_test::Field(2, "Dos", dtInteger), table_test::Field(3, "Tres", dtInteger),
                 table_test::Field(4, "Cuatro", dtSmallInt)});
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Activate("korvex.lck"); }

  std::unique_ptr<TDataFile> NewFile(table_test::TestTable& owner) {
    auto file = std::make_unique<TDataFile>(owner, &engine);
    file->FileName = path;
    return file;
  }

  // Creates the table file with the fields and `records` appended records
  // whose first INTEGER holds their number.
  void CreateTable(const std::vector<TFieldDefinition>& fields, int records, const std::string& password = "") {
    table_test::TestTable owner(engine);
    MD5Digest check{};
    if (!password.empty()) check = owner.UsePassword(password);
    auto file = NewFile(owner);
    file->CreateFile();
    file->SetTableOptions(0, 1, 2, !password.empty(), check, "Tabla de prueba", 4096, 512, 0);
    file->SetFieldDefinitions(fields);
    file->WriteHeader(true);
    file->WriteFieldDefinitions();
    file->ResetCache();
    for (int i = 1; i <= records; ++i) {
      TRecord* record = TakeRecordSlot(*file, nullptr);
      ASSERT_NE(record, nullptr);
      record->SetRecordID(file->IncLastRecordID());
      record->Bytes()[fields[0].Offset] = 1;
      StoreI32(record->Bytes() + fields[0].Offset + 1, i);
      record->MarkDirty();
      file->IncRecordCount();
      file->ReleaseBuffer(record);
    }
    file->FlushDirty(false);
    file->WriteHeader(false);
    file->Close();
  }

  TDataEngine engine;
  table_test::TempFolder folder;
  std::string path = folder / "clientes.dat";
};

}  // namespace korvex
