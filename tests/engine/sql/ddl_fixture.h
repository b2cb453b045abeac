// Table statements run against the SQL fixture's database: prepare, run,
// and read the tables back through cursors.
#pragma once

#include <string>
#include <vector>

#include "tests/engine/sql/sql_fixture.h"

namespace korvex::testing {

class DdlTest : public SqlTest {
 protected:
  // Prepares and runs the statement, which reports RowsAffected.
  TQueryStatement& Run(const std::string& sql) { return Execute(NewStatement(), sql); }
  static TQueryStatement& Execute(TQueryStatement& statement, const std::string& sql) {
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    statement.Execute(result);
    EXPECT_EQ(result, nullptr);
    return statement;
  }
  // What running the statement raised (code 0: nothing).
  TSqlError RunError(const std::string& sql) {
    return ErrorOf([&] { Run(sql); });
  }

  void AddCustomer(int32_t id, const char* name, const char* city) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Customers");
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.SetFieldData(2, record.data(), false, false, name);
    if (city) cursor.SetFieldData(3, record.data(), false, false, city);
    cursor.AppendRecord(record.data());
  }

  // Every record of the table in its primary index's order, its integer and
  // string fields as text joined by "|" ("-" for null, "?" other types).
  std::vector<std::string> Rows(const std::string& table) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> rows;
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string row;
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        if (n > 1) row += "|";
        const TFieldDefinition& field = cursor.GetFieldDef(n);
        bool isNull = false;
        if (field.DataType == dtInteger) {
          int32_t value = 0;
          cursor.GetFieldData(n, record.data(), isNull, &value);
          row += isNull ? "-" : std::to_string(value);
        } else if (field.DataType == dtString) {
          std::vector<char> value(field.PhysicalSize + 1, 0);
          cursor.GetFieldData(n, record.data(), isNull, value.data());
          row += isNull ? "-" : std::string(value.data());
        } else {
          row += "?";
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> FieldNames(const std::string& table) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> names;
    for (int n = 1; n <= cursor.FieldCount(); ++n) names.push_back(cursor.GetFieldDef(n).Name);
    return names;
  }
};

}  // namespace korvex::testing
