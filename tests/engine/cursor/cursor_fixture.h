// A data folder for cursor tests, with an engine, a session and the folder
// opened as a database. The folder is removed at the end unless the
// environment sets KORVEX_KEEP_TEST_DATA=1; then its path is printed so the
// table files can be inspected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/storage/engine_file.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/record_layout.h"
#include "engine/storage/table_headers.h"
#include "engine/cursor/data_cursor.h"
#include "tests/support/engine_test_support.h"

namespace korvex::testing {

inline bool KeepTestData() {
  const char* keep = std::getenv("KORVEX_KEEP_TEST_DATA");
  return keep != nullptr && std::string(keep) == "1";
}

// Sets up from the bottom up: engine, then a session on that engine, then the directory the
// session opens, then cursors built on that directory. A subclass that overrides SetUp or TearDown
// has to keep this nesting, releasing its own cursors and sessions before calling the TearDown
// here.
class CursorFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string. Each test gets a folder name of its own, which keeps parallel runs apart.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex_cursor_XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Datos", folder_);
  }

  void TearDown() override {
    // Release runs opposite to SetUp: cursors hold a reference to the directory, the directory
    // comes from the session, and the session was given a pointer to the engine. The folder is
    // dealt with last, once all of them are finished.
    cursors_.clear();
    session_.reset();
    engine_.Deactivate();
    if (KeepTestData()) {
      std::cout << "Test data kept in " << folder_ << "\n";
    } else {
      std::filesystem::remove_all(folder_);
    }
  }

  // The cursor is named but not opened, so a test can still set its modes first. The fixture owns
  // it until TearDown, and the returned reference survives later calls, because a growing vector
  // moves only the unique_ptr and not the cursor.
  TDataCursor& NewCursor(const std::string& tableName) {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    cursors_.back()->SetTableName(tableName);
    return *cursors_.back();
  }

  std::filesystem::path FileOf(const std::string& name) const { return std::filesystem::path(folder_) / name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(FileOf(name)); }

  // Writes a data file holding only a valid header, and index and BLOB
  // files of the given bytes, as a stand-in table.
  void WriteHeaderOnlyTable(const std::string& table, bool withBlob, const std::string& description = "") {
    TDataHeader header;
    header.Reset(engine_.SignatureDigest());
    header.SetDescription(description);
    WriteFile(table + ".dat", header.Bytes.data(), kTableHeaderSize);
    // The index and BLOB files are plain zero bytes of header length, without the signature that
    // the data header receives. Use WriteEmptyTable for a table that a cursor is meant to open.
    uint8_t zeros[kTableHeaderSize] = {};
    WriteFile(table + ".idx", zeros, sizeof zeros);
    if (withBlob) WriteFile(table + ".blb", zeros, sizeof zeros);
  }

  // A table with the given fields and no records: data header and field
  // definitions written byte by byte, and an index file header.
  void WriteEmptyTable(const std::string& table, std::vector<TFieldDefinition> fields,
                       const std::string& description = "", uint32_t locale = 0, uint32_t lastAutoInc = 0) {
    // Runs on the function's own copy of the fields, before the record size is computed from them
    // and before a file is created.
    CheckFieldDefinitions({table, folder_}, true, false, fields);
    TDataHeader header;
    header.Reset(engine_.SignatureDigest());
    header.SetDescription(description);
    header.SetFieldCount(static_cast<uint16_t>(fields.size()));
    header.SetRecordSize(static_cast<uint16_t>(ComputeRecordSize(fields)));
    uint16_t blobs = 0;
    // The count goes into the header and later decides whether a .blb file is written, so the two
    // agree.
    for (const TFieldDefinition& field : fields) blobs += field.DataType == dtBlob ? 1 : 0;
    header.SetBlobFieldCount(blobs);
    // Record numbers start at 1, so a next record of 1 describes a table without records.
    header.SetNextRecord(1);
    header.SetIndexPageSize(4096);
    header.SetBlobBlockSize(512);
    header.SetLocaleId(locale);
    header.SetLastAutoIncValue(lastAutoInc);
    // The definitions follow the header without a gap, in field order. Two fields give a file of
    // kTableHeaderSize + 2 * kFieldDefinitionSize bytes, matching the field count set above.
    std::vector<uint8_t> bytes(header.Bytes.begin(), header.Bytes.end());
    for (const TFieldDefinition& field : fields) {
      uint8_t definition[kFieldDefinitionSize];
      WriteFieldDefinition(field, definition);
      bytes.insert(bytes.end(), definition, definition + kFieldDefinitionSize);
    }
    WriteFile(table + ".dat", bytes.data(), static_cast<int32_t>(bytes.size()));
    TIndexHeader index;
    index.Reset(engine_.SignatureDigest());
    index.SetNextPage(1);
    std::vector<uint8_t> indexBytes(index.Bytes.begin(), index.Bytes.end());
    // Zero-fills the unused definition slots and ends the file where index pages would begin. It
    // must come before the two writes below, which store straight into this buffer.
    indexBytes.resize(kIndexPagesOffset, 0);
    // The default primary index takes slot 0, directly after the header; the full-text definition
    // goes kFullTextSlot definitions further on.
    WriteIndexDefinition(MakeDefaultPrimaryIndex(), &indexBytes[kTableHeaderSize]);
    WriteIndexDefinition(MakeEmptyFullTextIndex(),
                         &indexBytes[kTableHeaderSize + kFullTextSlot * kIndexDefinitionSize]);
    WriteFile(table + ".idx", indexBytes.data(), static_cast<int32_t>(indexBytes.size()));
    if (blobs > 0) {
      TBlobHeader blob;
      blob.Reset(engine_.SignatureDigest());
      WriteFile(table + ".blb", blob.Bytes.data(), kTableHeaderSize);
    }
  }

  void WriteFile(const std::string& name, const void* bytes, int32_t length) {
    TEngineFile file(&engine_);
    file.FileName = FileOf(name).string();
    file.CreateFile();
    {
      // The inner block ends this access object before the file is closed.
      TFileAccess access(file);
      file.Seek(0, 0);
      file.WriteBuffer(bytes, length);
    }
    file.Close();
  }

  static uint16_t ErrorOf(const std::function<void()>& action) { return testing_support::ErrorOf(action); }

  // Declared first and so destroyed last, after the session and cursors that depend on it.
  TDataEngine engine_;
  std::string folder_;
  std::unique_ptr<TDataSession> session_;
  // Not owned here: the session hands it out, so it must not be used once session_ is reset.
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

using testing_support::Field;

// A cursor on table "Clients" of an in-memory directory, not yet open.
class MemoryCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Memory", "");
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Clients");
  }
  void TearDown() override {
    // The cursor refers to the session's directory, so it goes before the session.
    cursor_.reset();
    session_.reset();
  }

  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

// The live records a filter's prepared tree accepts, evaluated one by one.
inline std::vector<int32_t> FilterPassing(TDataCursor& cursor, TFilter& filter) {
  std::vector<int32_t> passing;
  // The physical count also covers deleted records, which the loop has to read and skip.
  const auto count = static_cast<int32_t>(cursor.GetPhysicalRecordCount());
  TRecordsBitmap scratch;
  scratch.SetSize(count);
  std::vector<uint8_t> record(cursor.RecordSize());
  // Record numbers are 1-based, so the last one equals the count.
  for (int32_t n = 1; n <= count; ++n) {
    cursor.ReadRecord(static_cast<uint32_t>(n), false, false, record.data(), kNoDirection);
    if (TRecordCodec::GetRecordStatus(record.data()) == rsDeleted) continue;
    if (filter.EvaluateRecordFilter(record.data(), n, scratch)) passing.push_back(n);
  }
  return passing;
}

// The record numbers of the cursor's visible set.
inline std::vector<int32_t> VisibleRecords(TDataCursor& cursor) {
  std::vector<int32_t> set;
  const TRecordsBitmap& bits = cursor.VisibleBitmap();
  // FindNext moves n on to the next set bit, so starting at 0 finds record 1 too. With bits 2 and
  // 5 set, the result is {2, 5}.
  int32_t n = 0;
  while (bits.FindNext(n)) set.push_back(n);
  return set;
}

}  // namespace korvex::testing
