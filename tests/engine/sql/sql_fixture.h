// A data folder opened as a database, with two small tables, for the SQL
// statement tests; helpers that prepare a statement and report the engine
// error it raises with its message and position.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "tests/support/engine_test_support.h"

namespace korvex::testing {

// What a refused statement raised.
struct TSqlError {
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

using testing_support::Field;

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Datos", folder_.Path());
    // Customers: Id (primary key), Name, City, Notes (memo), Photo (BLOB).
    CreateTable("Customers",
                {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 30), Field(3, "City", dtString, 20),
                 Field(4, "Notes", dtBlob, 0, stMemo), Field(5, "Photo", dtBlob)},
                1);
    // Orders: Id, CustomerId, Total, Placed; secondary index on CustomerId.
    CreateTable("Orders",
                {Field(1, "Id", dtInteger), Field(2, "CustomerId", dtInteger), Field(3, "Total", dtFloat),
                 Field(4, "Placed", dtDate)},
                1, 2);
  }

  void TearDown() override {
    statements_.clear();
    session_.reset();
    engine_.Deactivate();
  }

  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields, int16_t primaryField,
                   int16_t secondaryField = 0) {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(name);
    cursor.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = primaryField;
    indexes[0].Unique = true;
    int count = 0;
    if (secondaryField) {
      indexes[1].Name = "By" + fields[static_cast<size_t>(secondaryField - 1)].Name;
      indexes[1].FieldNumbers[0] = secondaryField;
      count = 1;
    }
    cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, std::move(fields), count, indexes);
  }

  TQueryStatement& NewStatement() {
    statements_.push_back(std::make_unique<TQueryStatement>(*directory_));
    return *statements_.back();
  }

  // The query of the parsed text (nothing validated).
  TDataQuery& Parse(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.ParseText(sql);
    return *statement.Query();
  }

  TDataQuery& Prepare(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    return *statement.Query();
  }

  static TSqlError ErrorOf(const std::function<void()>& action) {
    TSqlError result;
    try {
      action();
    } catch (const EKORVEXEngineError& error) {
      result.Code = error.ErrorCode();
      result.Message = error.ErrorMessage();
      result.Line = error.Line();
      result.Column = error.Column();
    }
    return result;
  }

  TSqlError ParseError(const std::string& sql) {
    return ErrorOf([&] { NewStatement().ParseText(sql); });
  }

  TSqlError PrepareError(const std::string& sql) {
    return ErrorOf([&] { NewStatement().Prepare(sql); });
  }

  testing_support::TempFolder folder_{"korvex_sql"};
  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

}  // namespace korvex::testing
