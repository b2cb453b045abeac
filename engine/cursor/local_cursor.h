// TLocalCursor: the side of a cursor whose table is in a local directory
// (cursor_side.h). It works through the cursor's public front, the
// collaborators the cursor hands it (open table, navigator, locks, BLOB
// handles, filters, writer), each behind its gate, so an answer's held rows
// are stored before anything here reads or changes the table, and the
// cursor's TCursorSideHost for its open and close steps.
#pragma once

#include <cstdint>

#include "engine/cursor/cursor_side.h"
#include "engine/cursor/pending_gate.h"

namespace korvex {

class TBlobHandles;
class TCursorFilters;
class TCursorLocks;
class TCursorNavigator;
class TDataCursor;
class TOpenTable;
class TRecordWriter;
struct TEditNotes;

class TLocalCursor final : public TCursorSide {
 public:
  TLocalCursor(TDataCursor& cursor, TCursorSideHost& host, const TOpenTable& table, TPendingGate<TCursorNavigator>& nav,
               TPendingGate<TCursorLocks>& locks, TPendingGate<TBlobHandles>& blobs,
               TPendingGate<TCursorFilters>& filters, TPendingGate<TRecordWriter>& writer, TEditNotes& notes)
      : cursor_(cursor), host_(host), table_(table), nav_(nav), locks_(locks), blobs_(blobs), filters_(filters),
        writer_(writer), notes_(notes) {}
  TLocalCursor(const TLocalCursor&) = delete;
  TLocalCursor& operator=(const TLocalCursor&) = delete;

  // cursor_open.cpp, cursor_tables.cpp, cursor_properties.cpp,
  // cursor_indexes.cpp
  void OpenCursor() override;
  void CloseCursor(bool force, std::exception_ptr& failure) override;
  void CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                   std::vector<TFieldDefinition>& fields, int indexCount, const TIndexDefinitions& indexes) override;
  bool KeepsCreatedTables() const override;
  void TableDeleted(const std::string& tableName) override;
  void TableRenamed(const std::string& tableName, const std::string& newName) override;
  void EmptyTable() override;
  TDataHeader ReadDataHeader() override;
  void AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool dataLostWanted,
                bool progressWanted) override;
  void DeleteIndex(int slot, const std::string& name) override;
  void DeleteAllIndexes() override;

  int32_t OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) override;
  void FreeBlob(int field, uint8_t* record, bool physical) override;
  int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                  bool physical) override;
  void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
               bool physical) override;
  void TruncateBlob(int field, uint8_t* record, int32_t length, bool physical) override;
  int32_t GetBlobSize(int field, const uint8_t* record, bool physical) override;
  void FreeAllBlobs(bool all) override;
  void FreeUnmodifiedBlobs(uint8_t* record) override;
  void ReleaseBlobHandles(uint8_t* record, bool physical) override;
  int OpenBlobCount() const override;

  TFilter* AddFilter(const TFilterOptions& options) override;
  void DropFilter(TFilter* filter) override;
  void ActivateFilter(TFilter* filter, bool active) override;
  double FilterTime() const override;

  // record_blocks.cpp
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records,
                                   uint8_t* bookmarks) override;
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, int32_t& count,
                                   uint8_t* records, uint8_t* bookmarks) override;
  void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) override;
  void AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                      uint8_t* bookmark) override;
  void UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                         uint8_t* bookmark) override;
  void DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) override;

  // cursor_ranges.cpp
  void SetRange(const TCursorRangeBounds& bounds) override;
  void ResetRange() override;
  bool Find(const TCursorFindOptions& options) override;
  bool Locate(const TCursorLocateOptions& options) override;

  // The navigator's (local_cursor.cpp).
  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecNo(int32_t n) override;
  void Refresh() override;
  void SetIndexName(const std::string& name) override;
  void GetBookmark(uint8_t* dest) const override;
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const override;
  bool SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) override;
  void SetToCursor(TDataCursor& other) override;
  int32_t GetRecordNumber() const override;
  int32_t GetRecordCount() const override;
  int32_t GetPhysicalRecordNumber() const override;
  int32_t PositionRecordNumber() const override;

  // The cursor's locks (local_cursor.cpp).
  void LockTable() override;
  void UnlockTable() override;
  void LockRecordNumber(int32_t n, bool inRead) override;
  void UnlockRecord(int32_t n, bool noRequest) override;
  bool LockSemaphore(int32_t n) override;
  bool UnlockSemaphore(int32_t n) override;
  void FlushBuffers(TFlushFlags flags) override;
  void FlushOSBuffers() override;

  // cursor_editing.cpp
  uint16_t GetCurRecord(uint8_t* record, bool lock) override;
  uint16_t CloneCurRecord(uint8_t* record) override;
  uint16_t GetNextRecord(uint8_t* record) override;
  uint16_t GetPriorRecord(uint8_t* record) override;
  void AppendRecord(uint8_t* record, const TAppendOptions& options) override;
  void ModifyRecord(const uint8_t* record, const TModifyOptions& options) override;
  void DeleteRecord(const uint8_t* record, bool reposition) override;
  void CancelRecord() override;
  void ReleaseEditLock(uint32_t locked) override;

  int64_t TableSize() override;
  void FieldListChanged() override;
  // text_index_params.cpp
  void GetTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceChars,
                          TCharSet& includeChars) override;

 private:
  // Searches key (padded low past significant bytes for a partial search),
  // then settles on the nearest accepted record, stepping back from the end.
  // The whole-key search's answer; false for a partial one.
  bool SearchAndSettle(uint8_t* key, int32_t significant, bool nearest);
  // Locate through an index led by the fields, or through a temporary
  // filter.
  bool LocateByIndex(uint8_t slot, const TCursorLocateOptions& options);
  bool LocateByFilter(const TCursorLocateOptions& options);
  // The shared steps of the block reads: slots start..count forwards, or
  // count..1 backwards (compact moves what a short read filled to the front).
  // With stepTaken the first record read is the one the cursor stands on
  // (a resync stood on it in place of the record gone: TakeResyncStep).
  uint16_t ReadRecordsForward(int32_t start, int32_t& count, uint8_t* records, uint8_t* bookmarks,
                              bool stepTaken = false);
  uint16_t ReadRecordsBackward(int32_t& count, uint8_t* records, uint8_t* bookmarks, bool compact,
                               bool stepTaken = false);
  uint8_t* BlockRecord(uint8_t* records, int32_t slot) const;
  uint8_t* BlockBookmark(uint8_t* bookmarks, int32_t slot) const;
  void FillBlockFields(uint8_t* record, const uint8_t* values, const TBlockBlobs& blobs);

  TDataCursor& cursor_;
  TCursorSideHost& host_;
  const TOpenTable& table_;
  TPendingGate<TCursorNavigator>& nav_;
  TPendingGate<TCursorLocks>& locks_;
  TPendingGate<TBlobHandles>& blobs_;
  TPendingGate<TCursorFilters>& filters_;
  TPendingGate<TRecordWriter>& writer_;
  TEditNotes& notes_;
};

}  // namespace korvex
