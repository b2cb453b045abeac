// TKORVEXTable: the data set of one engine table, named by TableName within
// the database of DatabaseName. It opens the table through a cursor of its
// own, orders it by IndexName or IndexFieldNames, restricts it with key
// ranges, follows a master data set through MasterSource and MasterFields,
// keeps the table's field and index definitions (read from the table
// through a temporary cursor while it is closed) and answers what the
// table header holds.
//
// The whole-table operations (create, alter, add an index, delete, empty,
// copy, optimise, repair, upgrade, import, export, streams, semaphores) run
// on the table's own cursor when it is open, or on a temporary cursor of
// their own; each holds the database for its duration.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_definitions.h"
#include "engine/components/korvex_params.h"
#include "engine/session/table_options.h"
#include "engine/values/index_definition.h"
#include "platform/dataset/data_source.h"

namespace korvex::components {

class TKORVEXTable;

// The link of a detail table to its master: a scroll of the master, or a
// change of one of the linked fields, moves the detail's range.
class TKORVEXMasterDataLink : public platform::dataset::TDataLink {
 public:
  explicit TKORVEXMasterDataLink(TKORVEXTable& table) : table_(table) {}
  // Names separated by ";".
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  // The master's fields of FieldNames (only while the link is active).
  std::vector<platform::dataset::TField*> Fields() const;

 protected:
  void ActiveChanged() override;
  void RecordChanged(const platform::dataset::TField* field) override;

 private:
  TKORVEXTable& table_;
  std::string fieldNames_;
};

class TKORVEXTable : public TKORVEXDBDataSet {
 public:
  explicit TKORVEXTable(TComponent* owner = nullptr);
  ~TKORVEXTable() override;

  // ---- Naming and opening
  const std::string& TableName() const { return tableName_; }
  // A path name sets DatabaseName to its folder (with its separator) and
  // keeps the file name; the table must be closed.
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);
  // Turned on at open when the engine can only read the table.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  std::string EngineVersion() const { return "4.26 Build 3"; }
  void SetEngineVersion(const std::string&) {}
  // Whether the definitions go with the form (forms are not streamed here;
  // the flag is kept for the data layer).
  bool StoreDefs = false;

  // ---- Definitions (read from the table whenever they are not up to
  // date; filled by the caller for CreateTable and AlterTable).
  TKORVEXFieldDefs& FieldDefs() { return fieldDefs_; }
  TKORVEXIndexDefs& IndexDefs() { return indexDefs_; }

  // ---- Index selection: by name ("" the primary index) or by a field list
  // (the index on those fields, or one whose key begins with them). Setting
  // one clears the other.
  std::string IndexName() const { return byFields_ ? std::string() : index_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return byFields_ ? index_ : std::string(); }
  void SetIndexFieldNames(const std::string& names);

  // ---- Ranges: enter the set-key state on the cleared range-start or
  // range-end buffer; the caller assigns key fields and posts.
  void SetRangeStart();
  void SetRangeEnd();
  // Moves to the first record only when the range changed.
  void ApplyRange();
  void CancelRange();

  // ---- Master-detail
  platform::dataset::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // "Circular data links are not allowed".
  void SetMasterSource(platform::dataset::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names);
  // The master's linked fields and this table's fields of its index.
  void GetDetailLinkFields(std::vector<platform::dataset::TField*>& masterFields,
                           std::vector<platform::dataset::TField*>& detailFields);

  // ---- Table information (an open table's cursor, else the header of the
  // closed table)
  bool TableExists();
  uint32_t GetPhysicalRecordCount();
  uint32_t GetIndexPageSize();
  uint32_t GetBlobBlockSize();
  uint32_t GetLastAutoIncValue();
  std::string GetTextIndexFields();
  std::string GetTableVersion();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  uint32_t GetLocaleID();
  bool GetEncrypted();
  std::string GetPassword();
  std::string GetDescription();

  // ---- Whole-table operations
  // The table's options (a new table's major version is 1) with its text
  // index.
  struct TTableOptions : TNewTableOptions {
    TTableOptions() { UserMajorVersion = 1; }
    std::string TextIndexFields;
    // None: the engine's defaults (create) or the table's own (alter); so
    // are empty character lists.
    std::optional<std::vector<std::string>> TextIndexStopWords;
    std::string TextIndexSpaceChars;
    std::string TextIndexIncludeChars;
  };
  // The options a restructure passes to keep the table as it is.
  TTableOptions CurrentTableOptions();
  // From FieldDefs (or the persistent fields, or the framework's
  // definitions) and IndexDefs; the primary definition may be any one of
  // them ("Only one primary index allowed per table").
  void CreateTable(const TTableOptions& options);
  // As CreateTable; fields keep their numbers (0: a new field). A loss of
  // records or values goes on only when OnDataLost sets Continue; a stop
  // leaves the table unchanged and ends in a silent abort.
  void AlterTable(const TTableOptions& options, bool noBackup);
  void AddIndex(const std::string& name, const std::string& fields, platform::dataset::TIndexOptions options,
                const std::string& descFields = {}, TCompression compression = icNone);
  void DeleteTable();
  void EmptyTable();
  // Into a database (component name) or a folder, under a new name.
  void CopyTable(const std::string& destination, const std::string& newTableName);
  void OptimizeTable(const std::string& indexName = {}, bool noBackup = false);
  // True when no error was found.
  bool RepairTable(bool forceIndexRebuild = false);
  void UpgradeTable();
  void ImportTable(const std::string& fileName, char delimiter, bool withHeaders,
                   const std::vector<std::string>* fieldList, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator) override;
  void ExportTable(const std::string& fileName, char delimiter, bool withHeaders,
                   const std::vector<std::string>* fieldList, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator) override;
  void LoadFromStream(const TBytes& stream) override;
  void SaveToStream(TBytes& stream) override;
  // Semaphores 1 to the engine's limit of the open table (false otherwise),
  // taken with the session's retries.
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);

  // ---- Filter state (also the master link)
  void SaveAndClearFilterState() override;
  void RestoreFilterState() override;

  // ---- Provider calls
  const std::string& PSGetTableName() const { return tableName_; }
  void PSSetCommandText(const std::string& text);
  // A copy of the up-to-date index definitions.
  std::vector<platform::dataset::TIndexDef> PSGetIndexDefs();
  // The index of the selection when all its fields are fields of the data
  // set, else the first such primary, else unique, index; none otherwise.
  std::unique_ptr<platform::dataset::TIndexDef> PSGetDefaultOrder();
  // The fields of the first unique index whose fields the data set has.
  std::string PSGetKeyFields();
  // With values: the table is opened on the range whose key starts and ends
  // with them (by name, or by position among the key fields); without: an
  // open table's range goes.
  void PSSetParams(const TKORVEXParams* params);

  // Called by the master link.
  void MasterChanged();
  void MasterDisabled();

 protected:
  std::unique_ptr<TDataSetCursor> CreateCursor() override;
  void ApplyIndex() override;
  void ClearFieldDefs() override;
  void AddFieldDefFromDescriptor(int fieldNo, const std::string& name, TFieldType dataType, int size,
                                 bool required, const std::string& defaultValue, const std::string& minValue,
                                 const std::string& maxValue, const std::string& description,
                                 TFieldCharCase charCase, uint8_t compression) override;
  bool GetCanModify() const override { return TKORVEXDataSet::GetCanModify() && !readOnly_; }
  void DoOnNewRecord() override;
  void PropertyChanged() override;

 private:
  // A cursor on the table's directory for one operation: opened (shared or
  // exclusive) or left closed for the engine to open.
  std::unique_ptr<TDataCursor> CreateTempCursor(bool open, bool exclusive);
  TDataDirectory& Directory() const;
  std::string ResolveIndex(const std::string& selection, bool byFields);
  void SetIndexSelection(const std::string& selection, bool byFields);
  void CheckMasterRange();
  void InitFieldDefs();
  void UpdateIndexDefs();
  void ReadIndexDefs(TDataCursor& cursor);
  std::string KeyFieldNames(const TIndexDefinition& index, bool descendingOnly) const;
  static std::string KeyFieldNames(const TIndexDefinition& index, bool descendingOnly,
                                   const std::function<std::string(int)>& nameOf);
  // Reads a header value through the open cursor or an unopened one.
  template <class T, class Read>
  T ReadHeader(Read read);
  void EnsureFieldDefs();
  TFieldDefinition BuildFieldDescriptor(const TKORVEXFieldDef& def) const;
  TIndexDefinition BuildIndexDescriptor(const std::string& name, const std::string& fields,
                                        platform::dataset::TIndexOptions options, const std::string& descFields,
                                        TCompression compression, bool fullText) const;
  void BuildDefinitions(const TTableOptions& options, bool alter, std::vector<TFieldDefinition>& fields,
                        int& indexCount, TIndexDefinitions& indexes);
  // Runs work on the own cursor when open, else on a temporary one.
  void WithCursor(bool exclusive, const std::function<void(TDataCursor&)>& work);
  void WithClosedCursor(const std::function<void(TDataCursor&)>& work);
  // Whether the data set has every field of the ";"-separated list.
  bool HasAllFields(const std::string& fields) const;

  std::string tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  std::string index_;
  bool byFields_ = false;
  TKORVEXFieldDefs fieldDefs_{*this};
  TKORVEXIndexDefs indexDefs_{*this};
  bool fieldDefsUpdated_ = false;
  bool indexDefsUpdated_ = false;
  TKORVEXMasterDataLink masterLink_{*this};
  struct TSavedLink {
    std::string Fields;
    platform::dataset::TDataSource* Source = nullptr;
  } savedLink_;
};

}  // namespace korvex::components
