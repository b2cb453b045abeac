// TKORVEXDataSet: one engine cursor as a data set of the framework, so that
// grids, data-aware controls and the data layer browse, edit, post, cancel
// and delete engine records. Every operation is a cursor call; the cursor
// decides whether it runs locally or as a request to the server.
//
// Buffers: the active record (the engine record image as the cursor reads
// it, with its record number, bookmark flag and bookmark), the old values
// (the image as an edit began, or the copied or empty image of a new
// record), six key buffers and their six saved copies (lookup key, range
// start and end, applied range start and end, the copy of the buffer being
// edited). Calculated and lookup values live in the framework's calc area.
// Which buffer the fields read and write follows the state
// (GetActiveRecordBuffer).
//
// The cursor's position follows the active record: an operation that moves
// the cursor elsewhere (BookmarkValid, reading rows for a grid, a fetch
// that ran off an end) marks it, and the next fetch goes back to the active
// record's bookmark first.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/korvex_base_dataset.h"
#include "engine/components/korvex_blob_stream.h"
#include "engine/cursor/cursor_events.h"

namespace korvex {
class TDataCursor;
}  // namespace korvex

namespace korvex::components {

enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

class TKORVEXDataSet;

// A text as a literal of the engine's filter and SQL syntax: in single
// quotes, a quote inside doubled, so that what a user typed stays data. A
// line break cannot be written in a literal and is refused.
std::string QuotedFilterText(std::string_view text);
// Where the text must stand in the values a LIKE pattern accepts.
enum class TLikeMatch { Contains, StartsWith, EndsWith, Whole };
// A text as the pattern of a LIKE of the engine's filter and SQL syntax,
// ESCAPE clause included, that accepts the values holding that very text
// where `match` says: the quoting of QuotedFilterText, and "%", "_" and the
// escape "\" made literal. Written after LIKE:
//   "Upper(Nombre) LIKE " + QuotedLikeText("50%_a'b")
// gives Upper(Nombre) LIKE '%50\%\_a''b%' ESCAPE '\'. Line breaks are
// refused as QuotedFilterText refuses them.
std::string QuotedLikeText(std::string_view text, TLikeMatch match = TLikeMatch::Contains);
// A table, field or index name as a name of the engine's SQL syntax: in
// double quotes, every quote of either kind inside doubled (the parser
// halves both), so that a name from a directory listing or a setting can
// never end the name early and run as SQL. A name the parser cannot read
// back as it is (empty, blanks or control characters at either end, a line
// break, longer than 255 characters) is refused.
std::string QuotedSqlName(std::string_view name);

// The framework's update object: a data set refers to at most one, which
// refers back to it. The system has no update-object class of its own;
// the link is kept so that either side going away undoes it.
class TKORVEXUpdateObject {
 public:
  TKORVEXUpdateObject() = default;
  ~TKORVEXUpdateObject();
  TKORVEXUpdateObject(const TKORVEXUpdateObject&) = delete;
  TKORVEXUpdateObject& operator=(const TKORVEXUpdateObject&) = delete;
  TKORVEXDataSet* DataSet() const { return dataSet_; }

 private:
  friend class TKORVEXDataSet;
  TKORVEXDataSet* dataSet_ = nullptr;
};

// Long table operations whose reports a data set relays.
enum TTableOperation { toVerify, toRepair, toUpgrade, toIndex, toCopy, toOptimize, toAlter, toImport, toExport,
                       toLoadFromStream, toSaveToStream };

class TKORVEXDataSet : public TKORVEXBaseDataSet {
 public:
  using TProgressEvent = std::function<void(platform::dataset::TDataSet& sender, uint16_t percentDone)>;
  using TSteppedProgressEvent =
      std::function<void(platform::dataset::TDataSet& sender, const std::string& step, uint16_t percentDone)>;
  using TLogEvent = std::function<void(platform::dataset::TDataSet& sender, const std::string& logMessage)>;
  using TDataLostEvent = std::function<void(platform::dataset::TDataSet& sender, TDataLossCause cause,
                                            const std::string& contextInfo, bool& continueFlag, bool& stopAsking)>;
  using TUpdateRecordEvent =
      std::function<void(platform::dataset::TDataSet& dataSet, TUpdateKind kind, TUpdateAction& action)>;

  TKORVEXDataSet();
  ~TKORVEXDataSet() override;

  // A new record starts with the values of the record current when the
  // insert began.
  bool CopyOnAppend = false;
  // Data fields take the engine description as their display label.
  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool on);
  TUpdateRecordEvent OnUpdateRecord;
  TKORVEXUpdateObject* UpdateObject() const { return updateObject_; }
  // Unlinks the previous object, takes `object` from the data set it
  // belonged to and links it with this one.
  void SetUpdateObject(TKORVEXUpdateObject* object);

  // Reports of long table operations (the table and the query publish them).
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress, OnImportProgress,
      OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TDataLostEvent OnDataLost;
  // Hands the cursor the relays of an operation's reports; a report nobody
  // handles gets no relay, so the cursor skips building it.
  void InstallOperationRelays(TCursorCallbacks& cursor, TTableOperation operation);
  static void ClearOperationRelays(TCursorCallbacks& cursor);
  // Whether OnDataLost refused a loss since the relays were installed (a
  // handler accepts a loss only by setting Continue).
  bool DataLossRefused() const { return dataLossRefused_; }

  // ---- Filters, find, locate and lookup. The cursor filters: the Filter
  // text (engine filter syntax) and OnFilterRecord are both applied while
  // Filtered is set, and by the find operations even when it is not.
  void SetFilter(const std::string& filter) override { SetFilterData(filter, FilterOptions()); }
  void SetFilterOptions(platform::dataset::TFilterOptions options) override { SetFilterData(Filter(), options); }
  void SetFiltered(bool filtered) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool goForward) override;
  // Key values go to the key fields in order (fields without a value are
  // null). "No fields specified for locate", "Too many fields for locate",
  // "Blob field '%s' not allowed in locate or lookup", "Field '%s' not found".
  bool Locate(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
              platform::dataset::TLocateOptions options = 0) override;
  // The values of an exact match without changing the record shown (the
  // cursor's position changes); empty when nothing matches.
  std::vector<TFieldValue> Lookup(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                                  const std::string& resultFields) override;
  // Keeps the filter properties, their cursor filters and the key buffers,
  // and shows the data set unfiltered (no cursor call); Restore puts them
  // back and applies the saved range again.
  virtual void SaveAndClearFilterState();
  virtual void RestoreFilterState();
  // Filters off and cleared, the applied range removed; true when there was
  // a range.
  bool ClearFilters();

  // ---- Whole-table transfers over the data set's cursor. Field lists name
  // fields of the cursor; without one every field. An open data set is put
  // in browse mode first and shows its record again afterwards.
  // Imports delimited text (with headers the file's first line names the
  // fields and the list is ignored).
  virtual void ImportTable(const std::string& fileName, char delimiter, bool withHeaders,
                           const std::vector<std::string>* fieldList, const std::string& dateFormat,
                           const std::string& timeFormat, char decimalSeparator);
  virtual void ExportTable(const std::string& fileName, char delimiter, bool withHeaders,
                           const std::vector<std::string>* fieldList, const std::string& dateFormat,
                           const std::string& timeFormat, char decimalSeparator);
  // The records of the engine's stream form: loaded from the whole of
  // `stream`, or saved into it (replacing what it held).
  virtual void LoadFromStream(const TBytes& stream);
  virtual void SaveToStream(TBytes& stream);

  // ---- The framework's operations
  int RecordCount() const override;
  int RecNo() const override;
  void SetRecNo(int recNo) override;
  platform::dataset::TBookmark GetBookmark() const override;
  void GotoBookmark(const platform::dataset::TBookmark& bookmark) override;
  bool BookmarkValid(const platform::dataset::TBookmark& bookmark) const override;
  int CompareBookmarks(const platform::dataset::TBookmark& a, const platform::dataset::TBookmark& b) const override;
  void Post() override;
  void Cancel() override;
  bool GetFieldData(const platform::dataset::TField& field, TFieldValue& value) const override;
  void SetFieldData(platform::dataset::TField& field, const TFieldValue& value) override;

  // ---- Engine data set
  uint8_t* GetActiveRecordBuffer() const override;
  bool CanWriteBlobs() const override;
  int32_t RecordSize() const { return recordSize_; }
  // Visible records of the cursor whatever FilterRecordCounts says.
  int GetFilteredRecordCount() const;
  // The active record read again from the cursor, without lock; false
  // without one.
  bool GetCurrentRecord(std::vector<uint8_t>& record);
  // The whole BLOB of a field of the current state's record.
  platform::dataset::TBytes GetBlobFieldData(int fieldNo);
  // Frees the BLOB handle held for the field in the current buffer.
  void CloseBlob(const platform::dataset::TField& field);
  // Records per remote read (at least the rows a grid asks for at once).
  int32_t BlockReadSize() const { return recordsPerRead_; }
  void SetBlockReadSize(int32_t count);
  // Writes an exclusive cursor's buffers (outside a transaction) and asks
  // the system to flush the table files.
  void FlushBuffers();
  // Key fields of the active index (65535 RecordID, 65534 RecordHash).
  const std::vector<uint16_t>& IndexKeyFields() const { return keyFields_; }
  // Whether the field is a key field of the active index.
  bool GetIsIndexField(const platform::dataset::TField& field) const;
  // n-th key field of the active index (0-based): "Field index out of
  // range", "Cannot access index field '%s'" when the data set lacks it.
  platform::dataset::TField* GetIndexField(int index) const;
  // Writes the n-th key field (in set-key state, the key being edited).
  void SetIndexField(int index, const TFieldValue& value);
  bool IsSequenced() const override;

  // ---- Provider support
  bool PSIsSQLSupported() const { return true; }
  void PSReset();
  // OnUpdateRecord decides; true only when it answers uaApplied.
  bool PSUpdateRecord(TUpdateKind kind, platform::dataset::TDataSet& delta);

 protected:
  // The cursor for the data set (none here: "Error creating table handle").
  virtual std::unique_ptr<TDataSetCursor> CreateCursor() { return nullptr; }
  // Gives the cursor back (a statement's result cursor stays the statement's).
  virtual void FreeCursor();
  // Takes the table's index into use at open (nothing here).
  virtual void ApplyIndex() {}
  // The data set may modify when its cursor now takes writes.
  void TakeCursorWriteMode() { canModify_ = cursor_ && !cursor_->ReadOnly(); }
  void ApplyDisplayLabels();
  void ApplyFieldOrigins();
  // Reads the active index's key fields (none for a statement's result).
  void UpdateIndexInfo();
  // The cursor's order becomes the named index: an applied range goes, the
  // bookmark size and the key fields follow the new index (a failure closes
  // the data set).
  void SwitchToIndex(const std::string& name);
  // The engine cursor behind the data set ("Capability not supported" for
  // another kind).
  TDataCursor& EngineCursor() const;
  TDataCursor* EngineCursorOrNull() const;
  // Runs an import, export or stream operation on `cursor` (the data set's
  // own when open): browse mode first, the record shown again afterwards.
  void RunTransfer(TDataCursor& cursor, TTableOperation operation, const std::function<void()>& work, bool resync);
  void DoImportTable(TDataCursor& cursor, const std::string& fileName, char delimiter, bool withHeaders,
                     const std::vector<std::string>* fieldList, const std::string& dateFormat,
                     const std::string& timeFormat, char decimalSeparator);
  void DoExportTable(TDataCursor& cursor, const std::string& fileName, char delimiter, bool withHeaders,
                     const std::vector<std::string>* fieldList, const std::string& dateFormat,
                     const std::string& timeFormat, char decimalSeparator);
  void DoLoadFromStream(TDataCursor& cursor, const TBytes& stream);
  void DoSaveToStream(TDataCursor& cursor, TBytes& stream);

  // ---- Filters
  void ActivateFilters();
  void DeactivateFilters();
  // Finds switch the filters on for their search on an unfiltered data set.
  void SetFindFiltering(bool on);
  // Shows the record the cursor stands on; false when it has none (8709).
  bool ResyncOnCursor();

  void InternalOpen() override;
  void InternalClose() override;
  void InternalFieldsBound() override;
  void InternalFirst() override;
  void InternalLast() override;
  platform::dataset::TGetResult GetRecord(platform::dataset::TGetMode mode, bool doCheck) override;
  void InternalInitRecord(bool append) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool GetCanModify() const override { return canModify_; }
  int GetRecords(int first, int count, std::vector<platform::dataset::TRecordValues>& rows) override;
  int GetRecordsFrom(const platform::dataset::TBookmark& bookmark, int offset, int count,
                     std::vector<platform::dataset::TRecordValues>& rows) override;
  const char* NotEditingText() const override { return "Table is not in edit or insert mode"; }

  // ---- Key buffers (the table's key searches and ranges use them)
  struct TKeyBuffer {
    bool Modified = false;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Record;
  };
  TKeyBuffer& KeyBuffer(TKeyIndex index) { return keyBuffers_.at(index); }
  // Enters set-key on a key buffer: its image is saved first and cleared
  // when asked.
  void SetKeyBuffer(TKeyIndex index, bool clear);
  TKeyBuffer* CurrentKeyBuffer() const { return currentKey_; }
  // Saved copies of the six key buffers, for the filter-state save.
  std::array<TKeyBuffer, 6>& SavedKeyBuffers() { return savedKeyBuffers_; }
  void InitKeyBuffer(TKeyBuffer& buffer);
  // Brings the cursor back to the record shown.
  void SyncCursorToActive() {
    MarkCursorMoved();
    SyncCursor();
  }
  // Gives the cursor the range of the range buffers unless it is the one
  // applied already; true when it did.
  bool ApplyKeyRange();
  // Removes the cursor's range; true when there was one.
  bool ResetKeyRange();
  // The range of the records whose first key fields hold the values.
  void SetLinkRange(const std::vector<TFieldValue>& values);
  void SaveKeyBuffers();
  void RestoreKeyBuffers();

  // The filter buffer while a filter looks at a record (dsFilter).
  uint8_t* filterBuffer_ = nullptr;

 private:
  // The active record's place in the cursor.
  struct TActiveRecord {
    std::vector<uint8_t> Image;
    int32_t RecNo = 0;
    TBookmarkFlag Flag = bfCurrent;
    std::vector<uint8_t> Bookmark;
  };
  // Puts the cursor back on the active record when something moved it.
  void SyncCursor();
  void MarkCursorMoved() const { cursorMoved_ = true; }
  std::vector<TFieldValue> RowValues(const uint8_t* record);
  TFieldValue ReadField(int fieldNo, const uint8_t* record) const;
  void EndKeyEdit(bool commit);
  void SetFilterData(const std::string& text, platform::dataset::TFilterOptions options);
  TFilterHandle CreateExpressionFilter(const std::string& text, platform::dataset::TFilterOptions options);
  TFilterHandle CreateCallbackFilter();
  void ReplaceFilter(TFilterHandle& slot, TFilterHandle filter);
  bool FilterRecordCallback(const uint8_t* record);
  // Fills `key` with the key values in the filter state and locates them.
  bool LocateRecord(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                    platform::dataset::TLocateOptions options, std::vector<uint8_t>& key);

  struct TFilterState {
    bool Filtered = false;
    bool FindFiltering = false;
    std::string Filter;
    platform::dataset::TFilterOptions Options = 0;
    TFilterHandle Expression = nullptr;
    TFilterHandle Callback = nullptr;
  };
  TFilterHandle exprFilter_ = nullptr;
  TFilterHandle callbackFilter_ = nullptr;
  bool findFiltering_ = false;
  TFilterState savedFilter_;
  // Key writes of a link range tell nobody.
  bool quietKeyWrites_ = false;
  bool dataLossRefused_ = false;

  int32_t recordSize_ = 0;
  int32_t bookmarkSize_ = 0;
  TActiveRecord active_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> oldValues_;
  std::array<TKeyBuffer, 6> keyBuffers_;
  std::array<TKeyBuffer, 6> savedKeyBuffers_;
  TKeyBuffer* currentKey_ = nullptr;
  std::vector<uint16_t> keyFields_;
  bool canModify_ = false;
  bool autoDisplayLabels_ = false;
  int32_t recordsPerRead_ = 1;
  mutable bool cursorMoved_ = false;
  TKORVEXUpdateObject* updateObject_ = nullptr;
};

}  // namespace korvex::components
