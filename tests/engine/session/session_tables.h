// Real tables for the session, directory and table tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"

namespace korvex::session_tests {

// One new record, written the way the cursor writes it.
inline void AddRecord(TDataTable& table) {
  TRecord* record = TakeRecordSlot(table.DataFile(), nullptr);
  ASSERT_NE(record, nullptr);
  record->SetStatus(0);
  record->SetRecordID(table.DataFile().IncLastRecordID());
  record->MarkDirty();
  table.DataFile().ReleaseBuffer(record);
  table.DataFile().IncRecordCount();
}

// A table of an integer field and `blobFields` memo fields with the default
// primary index and `records` empty records, made by an engine of its own.
inline void CreateTestTable(const std::string& folder, const std::string& name, int blobFields, int records,
                            const std::string& password = "") {
  TDataEngine engine;
  engine.Activate("korvex.lck");
  TDataSession session(&engine);
  TDataDirectory* directory = session.OpenDataDirectory("Datos", folder);
  TTableCreateOptions options;
  options.Encrypted = !password.empty();
  options.Password = password;
  uint16_t offset = 25;
  for (int i = 0; i <= blobFields; ++i) {
    TFieldDefinition field;
    field.FieldNumber = i + 1;
    field.Name = i == 0 ? "Numero" : "Nota" + std::to_string(i);
    field.DataType = i == 0 ? dtInteger : dtBlob;
    field.SubType = i == 0 ? stNone : stMemo;
    SetFieldPhysicalSize(field);
    field.Offset = offset;
    offset = static_cast<uint16_t>(offset + field.PhysicalSize + 1);
    options.Fields.push_back(field);
  }
  options.Indexes.push_back(MakeDefaultPrimaryIndex());
  TDataTable* table = directory->CreateTable(name, "", false, options);
  for (int i = 0; i < records; ++i) AddRecord(*table);
  table->FlushBuffers(TFlush::TrimCache);
  directory->CloseTable(table);
}

}  // namespace korvex::session_tests
