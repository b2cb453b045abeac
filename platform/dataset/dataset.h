// TDataSet: the base of every data set (engine tables and queries, in-memory
// lists). It keeps the framework's state machine (inactive, browse, edit,
// insert, ...), the fields, the before/after events, and tells its data
// sources about every change; descendants supply the records.
//
// Records: the data set shows one current record. A descendant keeps it in
// its own buffer and answers the protected operations below:
//  - GetRecord(gmNext/gmPrior/gmCurrent) fetches a record into the buffer; on
//    grBOF or grEOF the buffer keeps the record it held (and the descendant
//    keeps, or finds again, that record's position);
//  - GetFieldData / SetFieldData read and write a field in the buffer of the
//    current state (the old values in dsOldValue); SetFieldData checks the
//    state and the field (CheckFieldWrite) and announces the change
//    (DataEvent(deFieldChange));
//  - InternalInitRecord prepares a new record, InternalPost writes the
//    buffer, InternalDelete removes the current record.
// Main thread only. A descendant closes itself in its own destructor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/db_types.h"
#include "platform/dataset/fields.h"

namespace platform::dataset {

class TDataSource;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  int FieldNo = 0;  // 1-based; 0: numbered by position
};

// Field attributes of a definition (a set of these bits).
enum TFieldAttribute { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32 };
using TFieldAttributes = int;

// Index options (a set of these bits) and an index definition: its name,
// its fields and descending fields (names separated by ";").
enum TIndexOption {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32
};
using TIndexOptions = int;

struct TIndexDef {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  TIndexOptions Options = 0;
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TDataAction { daFail, daAbort, daRetry };

// Bookmarks are opaque bytes of the data set that made them.
using TBookmark = std::string;

// One record read for a control's window of rows: the data fields' values
// (by field number - 1) and the calculated and lookup fields' values (by
// the field's calc index), computed when the record was read. Rows read by
// position (ReadRecordsFrom) carry their bookmarks; RecNo is 0 there.
struct TRecordValues {
  int RecNo = 0;
  std::vector<TFieldValue> Data;
  std::vector<TFieldValue> Calc;
  TBookmark Bookmark;
};

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int;

// The names of a ";"-separated list, blanks around each removed, empty
// ones left out.
std::vector<std::string> SplitFieldNames(const std::string& names);

// Options of a filter text (a set of these bits).
enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = int;

// The application's handler of errors raised inside the framework's own
// processing (a filter handler's error, for one): the programs show them.
// Unset, such errors are dropped.
using TExceptionHandler = std::function<void(const std::exception& error)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void HandleApplicationException(const std::exception& error);

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
  using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, const std::exception& error, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

  // Shows the fields of a row read by ReadRecords instead of the current
  // record while it lives (controls paint their rows so). Nested views are
  // not allowed.
  class TRowView {
   public:
    TRowView(TDataSet& dataSet, const TRecordValues& row);
    ~TRowView();
    TRowView(const TRowView&) = delete;
    TRowView& operator=(const TRowView&) = delete;

   private:
    TDataSet& dataSet_;
    const TRecordValues* previous_;
  };

  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  virtual ~TDataSet();

  std::string Name;
  int Tag = 0;

  // ---- Fields
  std::vector<TFieldDef>& FieldDefs() { return fieldDefs_; }
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Field(int index) const { return *fields_.at(static_cast<size_t>(index)); }
  // Names compare without case; FieldByName raises "Field '%s' not found".
  TField* FindField(const std::string& name) const;
  TField& FieldByName(const std::string& name) const;
  // A persistent field, kept while the data set is closed (only while closed).
  template <class F, class... Args>
  F& AddField(Args&&... args) {
    CheckInactive();
    auto field = std::make_unique<F>(*this, std::forward<Args>(args)...);
    F& added = *field;
    fields_.push_back(std::move(field));
    return added;
  }
  // A persistent field of the class the data set makes for the type (the
  // size counts for texts and bytes), kept while the data set is closed.
  TField& AddFieldOfType(const std::string& name, TFieldType dataType, int size = 0);
  // Frees every persistent field (only while closed).
  void RemoveFields();

  // Calculated and lookup fields hold their values in a calc area beside the
  // record, filled on every fetch of a record (never while it is edited):
  // lookup fields first, then OnCalcFields, in the dsCalcFields state, where
  // only calculated and lookup fields may be written.
  TDataSetNotifyEvent OnCalcFields;
  int CalcFieldCount() const { return calcFieldCount_; }
  // The calculated or lookup field's value in the calc area shown now.
  TFieldValue CalcValue(const TField& field) const;
  void SetCalcValue(TField& field, const TFieldValue& value);
  // A data field's value before the edit (see TField::OldValue).
  TFieldValue OldFieldValue(const TField& field) const;
  // The row a TRowView shows, or null.
  const TRecordValues* ViewRow() const { return viewRow_; }

  // ---- Opening and closing
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  // ---- Moving
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;
  virtual int RecordCount() const { return -1; }
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int) {}

  // ---- Editing
  void Edit();
  void Insert() { BeginInsert(false); }
  void Append() { BeginInsert(true); }
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // Pending changes are posted (when modified) or cancelled.
  void CheckBrowseMode();
  // Controls hand their pending texts to their fields.
  void UpdateRecord();
  bool Modified() const { return modified_; }
  // The record being inserted goes to the end (Append) rather than before
  // the current record (Insert); meaningful in dsInsert.
  bool Appending() const { return appending_; }
  bool CanModify() const { return GetCanModify(); }

  // ---- Bookmarks
  virtual TBookmark GetBookmark() const { return {}; }
  virtual void GotoBookmark(const TBookmark&) {}
  virtual bool BookmarkValid(const TBookmark&) const { return false; }
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  // ---- Reading rows for controls
  // Whether record numbers count the records shown (1 the first,
  // RecordCount the last), so that controls may read rows by record number.
  // When not (an engine data set's filter or live result, whose record
  // numbers are positions in its index), controls read by position from a
  // bookmark (ReadRecordsFrom) and find the current record by its bookmark.
  virtual bool IsSequenced() const { return true; }
  // Reads up to `count` records from record number `first` (1-based) without
  // moving the current record and without any event, with their calc areas
  // computed. Returns how many were read; -1 when the data set cannot read
  // by record number.
  int ReadRecords(int first, int count, std::vector<TRecordValues>& rows);
  // As ReadRecords, by position: from the record `offset` records after the
  // bookmark's (before it when negative, never before the first; 0 the
  // bookmark's own). With no bookmark, offset 0 is the first record and -1
  // the last: from the (offset + 1)-th record, or the -offset-th counted
  // back from the end. Rows carry their bookmarks. Returns how many were
  // read (0 when the bookmark's record is gone); -1 when the data set
  // cannot read so.
  int ReadRecordsFrom(const TBookmark& bookmark, int offset, int count, std::vector<TRecordValues>& rows);

  // ---- Searching
  // Key fields separated by ";", one value per field. The default scans the
  // records by ReadRecords; engine data sets search with their cursors.
  // Locate moves to the first match (a scroll) and says whether there was one.
  virtual bool Locate(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                      TLocateOptions options = 0);
  // The result fields' values (";"-separated names) of the first exact
  // match, without moving; an empty list when none matches.
  virtual std::vector<TFieldValue> Lookup(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                                          const std::string& resultFields);
  // The framework's find operations; a data set without filtering answers false.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }

  // ---- Filters (applied by the descendant)
  const std::string& Filter() const { return filter_; }
  virtual void SetFilter(const std::string& filter) { filter_ = filter; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool filtered) { filtered_ = filtered; }
  // Assign through SetOnFilterRecord on an open data set, so that a
  // filtering descendant takes the new handler into use.
  TFilterRecordEvent OnFilterRecord;
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { OnFilterRecord = std::move(handler); }

  // ---- Controls
  // While disabled, data sources hear nothing but state changes; enabling
  // as often as disabling tells them the whole data set changed when
  // anything happened meanwhile. Enabling a data set that is not disabled
  // does nothing.
  void DisableControls() { ++disableCount_; }
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // ---- Used by fields and data sources
  // The field's value in the buffer of the current state; false when null
  // or when there is no record.
  virtual bool GetFieldData(const TField& field, TFieldValue& value) const = 0;
  virtual void SetFieldData(TField& field, const TFieldValue& value) = 0;
  // Tells the data sources (and, for deFieldChange, the field) what changed.
  void DataEvent(TDataEvent event, const TField* field = nullptr);

 protected:
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Fills FieldDefs (called at open when the data set made no fields yet).
  virtual void InternalInitFieldDefs() {}
  virtual void InternalFirst() = 0;  // before the first record
  virtual void InternalLast() = 0;   // after the last record
  virtual TGetResult GetRecord(TGetMode mode, bool doCheck) = 0;
  virtual void InternalInitRecord(bool append) = 0;
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() const { return true; }
  // The data fields' values of records first.. (see ReadRecords), without
  // moving and without events; -1 when not supported.
  virtual int GetRecords(int /*first*/, int /*count*/, std::vector<TRecordValues>& /*rows*/) { return -1; }
  // The same by position (see ReadRecordsFrom); -1 when not supported.
  virtual int GetRecordsFrom(const TBookmark& /*bookmark*/, int /*offset*/, int /*count*/,
                             std::vector<TRecordValues>& /*rows*/) {
    return -1;
  }
  // Fills the calc area of the record just fetched (descendants that fetch
  // outside GetRecord call it).
  void CalculateFields();
  // The field class of a definition (default fields).
  virtual std::unique_ptr<TField> CreateField(const TFieldDef& def);
  // Called at open once the fields exist and are bound to their columns.
  virtual void InternalFieldsBound() {}
  // A new record is ready (dsInsert): fires OnNewRecord.
  virtual void DoOnNewRecord();
  // Stores the filter properties without any other effect (descendants'
  // setters and saved filter states).
  void StoreFilterProperties(const std::string& filter, TFilterOptions options, bool filtered) {
    filter_ = filter;
    filterOptions_ = options;
    filtered_ = filtered;
  }
  // The error of a field write outside the editing states.
  virtual const char* NotEditingText() const { return "Dataset not in edit or insert mode"; }

  // Raises the framework's errors: not open, open, not editing.
  void CheckActive() const;
  void CheckInactive() const;
  // A field write in the current state: "Dataset not in edit or insert
  // mode", "Field '%s' cannot be modified"; then the field's OnValidate.
  void CheckFieldWrite(TField& field, const TFieldValue& value) const;
  void SetState(TDataSetState state);
  // Runs a state with a temporary meaning (dsOldValue, dsCalcFields...) and
  // restores the previous state afterwards, without telling anyone.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  // The current record is fetched again (after a cancel, delete or refresh).
  void Resync();
  // Shows the record the descendant stands on now (fetched with checking,
  // so its errors pass); false, with Resync's record shown, when there is
  // none.
  bool ResyncCurrent();
  // Fills a row's calc area as ReadRecords does.
  void CalculateRow(TRecordValues& row);

 private:
  friend class TDataSource;
  void OpenCursor();
  void CloseCursor();
  void BeginInsert(bool append);
  void CheckCanModify() const;
  void CheckRequiredFields() const;
  // Runs an edit, post or delete step with its error event (retry, abort, fail).
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  void Fire(const TDataSetNotifyEvent& event) { if (event) event(*this); }
  // The rows a GetRecords read gave (-1 when it could not), calc areas filled.
  int CalculatedRows(int read, std::vector<TRecordValues>& rows);
  // GetRecord, then the calc area of the fetched record.
  TGetResult Fetch(TGetMode mode, bool doCheck);
  void CalculateInto(std::vector<TFieldValue>& area);
  // Whether the row shown now matches the key values.
  bool MatchesKey(const std::vector<TField*>& keys, const std::vector<TFieldValue>& values,
                  TLocateOptions options) const;
  std::vector<TField*> FieldList(const std::string& names) const;

  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool defaultFields_ = false;
  std::vector<TDataSource*> dataSources_;
  TDataSetState state_ = dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool hasRecord_ = false;
  bool modified_ = false;
  int disableCount_ = 0;
  bool changedWhileDisabled_ = false;
  TDataSetState stateWhenDisabled_ = dsInactive;
  std::string filter_;
  TFilterOptions filterOptions_ = 0;
  bool filtered_ = false;
  bool appending_ = false;
  int calcFieldCount_ = 0;
  std::vector<TFieldValue> calcValues_;  // calc area of the current record
  std::vector<TFieldValue>* calcTarget_ = nullptr;  // the area being computed
  const TRecordValues* viewRow_ = nullptr;
};

}  // namespace platform::dataset
