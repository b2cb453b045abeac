// The table statements at execution: the statement's cursor on the target
// table (created at preparation, closed between executions) does the work.
#include "engine/sql/sql_definition_exec.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_alter.h"
#include "engine/maintenance/table_copy.h"
#include "engine/maintenance/table_repair.h"
#include "engine/maintenance/table_transfer.h"
#include "engine/maintenance/table_upgrade.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/values/path_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

// Closes the cursor on every way out of a statement that opened it.
class OpenedCursor {
 public:
  explicit OpenedCursor(TDataCursor& cursor) : cursor_(cursor) { cursor_.OpenCursor(); }
  ~OpenedCursor() {
    try {
      cursor_.CloseCursor();
    } catch (...) {
    }
  }
  OpenedCursor(const OpenedCursor&) = delete;
  OpenedCursor& operator=(const OpenedCursor&) = delete;

 private:
  TDataCursor& cursor_;
};

void SetTableModes(TDataQuery& query, TDataCursor& cursor) {
  TCursorModes& modes = cursor.Modes();
  modes.Exclusive = true;
  modes.Temporary = false;
  modes.Answer = false;
  switch (query.StatementKind) {
    case skCreateTable:
      modes.Uncounted = false;
      break;
    case skCreateIndex:
      modes.Uncounted = false;
      modes.Exclusive = false;
      break;
    case skExportTable:
    case skImportTable:
      modes.Exclusive = query.ExclusiveImportExport;
      break;
    default:
      break;
  }
}

// The statement's callbacks as the cursor's events; an event the caller
// did not set stays unset, so the operation keeps its own rule for it (a
// loss without a data-lost handler fails the operation).
void RelayProgress(TDataQuery& query, TCursorCallbacks& cursor) {
  if (const TProgressEvent& event = query.Statement->ProgressEvent()) cursor.SetProgressEvent(event);
}

void RelaySteppedProgressAndLog(TDataQuery& query, TCursorCallbacks& cursor) {
  if (const TSteppedProgressEvent& event = query.Statement->SteppedProgressEvent())
    cursor.SetSteppedProgressEvent(event);
  if (const TLogEvent& event = query.Statement->LogEvent()) cursor.SetLogEvent(event);
}

void RelayDataLost(TDataQuery& query, TCursorCallbacks& cursor) {
  if (const TDataLostEvent& event = query.Statement->DataLostEvent()) cursor.SetDataLostEvent(event);
}

bool TextIndexOptionsGiven(const TDataQuery& query) {
  return query.StopWordsGiven || query.SpaceCharsGiven || query.IncludeCharsGiven;
}

TNewTableOptions NewTableOptions(const TDataQuery& query) {
  TNewTableOptions options;
  options.LocaleID = query.LocaleId;
  options.UserMajorVersion = query.UserMajorVersion;
  options.UserMinorVersion = query.UserMinorVersion;
  options.Encrypted = query.Encrypted;
  options.Password = query.Password;
  options.Description = query.Description;
  options.IndexPageSize = query.IndexPageSize;
  options.BlobBlockSize = query.BlobBlockSize;
  options.LastAutoIncValue = query.LastAutoInc;
  return options;
}

TIndexDefinitions StatementIndexes(const TDataQuery& query) {
  TIndexDefinitions indexes = query.IndexDefinitions.All();
  indexes[kFullTextSlot] = query.TextIndexDefinition;
  return indexes;
}

// The IF EXISTS of a statement whose table is missing.
bool Skipped(TDataQuery& query, const TCursorRecordFront& cursor) {
  return query.IfExists && !query.ResultDirectory->TableExists(cursor.TableName(), false, false);
}

void CreateTable(TDataQuery& query, TDataCursor& cursor) {
  if (query.IfNotExists && query.ResultDirectory->TableExists(cursor.TableName(), false, false)) return;
  const std::vector<std::string> none;
  const std::vector<std::string>* stopWords = nullptr;
  if (TextIndexOptionsGiven(query)) stopWords = query.StopWords ? query.StopWords.get() : &none;
  TNewTableOptions options = NewTableOptions(query);
  options.LastAutoIncValue = std::max(query.LastAutoInc, 0);
  // Creating an encrypted table hands its password to the session; a
  // session that did not hold it before is given back without it, so the
  // new table opens only for whoever supplies the password.
  TDataSession& session = query.Session();
  const bool lendPassword = options.Encrypted && !session.HasPassword(options.Password);
  try {
    cursor.CreateTable(options, stopWords, query.SpaceChars, query.IncludeChars, false, query.FieldDefinitions,
                       query.IndexDefinitionCount, StatementIndexes(query));
  } catch (...) {
    if (lendPassword) session.RemovePassword(options.Password);
    throw;
  }
  if (lendPassword) session.RemovePassword(options.Password);
}

void AlterTable(TDataQuery& query, TDataCursor& cursor) {
  // The definitions are built again from the table as it is now: a column
  // added since preparation is kept, not dropped as unnamed.
  query.TableOptionsChanged = false;
  query.BuildAlterDefinitions();
  if (!query.TableOptionsChanged || Skipped(query, cursor)) return;
  TAlterTableOptions options;
  options.Options = NewTableOptions(query);
  options.SuppressBackups = query.NoBackup;
  const std::vector<std::string> none;
  if (TextIndexOptionsGiven(query)) {
    options.StopWords = query.StopWords ? query.StopWords.get() : &none;
    options.SpaceChars = query.SpaceChars;
    options.IncludeChars = query.IncludeChars;
  }
  RelayProgress(query, cursor);
  RelayDataLost(query, cursor);
  try {
    korvex::AlterTable(cursor, options, query.FieldDefinitions, query.IndexDefinitionCount, StatementIndexes(query));
  } catch (...) {
    cursor.CloseCursor(true);
    throw;
  }
  cursor.CloseCursor();
}

void CreateIndex(TDataQuery& query, TDataCursor& cursor) {
  TIndexDefinition definition = query.IndexDefinitions[0];
  {
    OpenedCursor shared(cursor);
    if (query.IfNotExists && cursor.IndexNameExists(definition.Name)) return;
  }
  cursor.Modes().Exclusive = true;
  OpenedCursor exclusive(cursor);
  RelayProgress(query, cursor);
  RelayDataLost(query, cursor);
  cursor.AddSecondaryIndex(definition, false, false, false);
}

void DropIndex(TDataQuery& query, TDataCursor& cursor) {
  OpenedCursor opened(cursor);
  // Without ".index" the statement names the primary index.
  const std::string name = TrimName(query.IndexName);
  if (name.empty() || CompareShortText(name, "PRIMARY") == 0) {
    if (query.IfExists && cursor.HasDefaultPrimaryIndex()) return;
    cursor.DeleteIndex(std::string());
    return;
  }
  if (query.IfExists && !cursor.IndexNameExists(name)) return;
  cursor.DeleteIndex(name);
}

void EmptyTable(TDataQuery& query, TDataCursor& cursor) {
  OpenedCursor opened(cursor);
  query.RowsAffected = cursor.GetRecordCount();
  cursor.EmptyTable();
}

void TransferTable(TDataQuery& query, TDataCursor& cursor) {
  const bool exporting = query.StatementKind == skExportTable;
  const std::string fileName = ExchangeFilePath(query, query.FileName);
  OpenedCursor opened(cursor);
  std::vector<TFieldDefinition> copies;
  if (query.ColumnNames) {
    for (const std::string& name : *query.ColumnNames) copies.push_back(cursor.GetFieldDefByName(name));
  } else {
    for (int n = 1; n <= cursor.FieldCount(); ++n) copies.push_back(cursor.GetFieldDef(n));
  }
  if (copies.size() > static_cast<size_t>(kMaxDefinedFields)) copies.resize(kMaxDefinedFields);
  std::vector<const TFieldDefinition*> fields;
  for (const TFieldDefinition& field : copies) fields.push_back(&field);
  TTransferFormat format;
  format.Delimiter = query.Delimiter;
  format.DateFormat = query.DateFormat;
  format.TimeFormat = query.TimeFormat;
  format.DecimalSeparator = query.DecimalSeparator;
  RelayProgress(query, cursor);
  query.RowsAffected = exporting ? ExportTable(cursor, fileName, format, fields, query.WithHeaders)
                                 : ImportTable(cursor, fileName, format, fields, query.WithHeaders);
}

void RepairTable(TDataQuery& query, TDataCursor& cursor) {
  TRepairOptions options;
  options.VerifyOnly = query.StatementKind == skVerifyTable;
  options.ForceIndexRebuild = !options.VerifyOnly && query.ForceIndexRebuild;
  RelaySteppedProgressAndLog(query, cursor);
  try {
    korvex::RepairTable(cursor, options);
  } catch (...) {
    cursor.CloseCursor(true);
    throw;
  }
}

void UpgradeTable(TDataQuery& query, TDataCursor& cursor) {
  RelaySteppedProgressAndLog(query, cursor);
  try {
    korvex::UpgradeTable(cursor, false, false);
  } catch (...) {
    cursor.CloseCursor(true);
    throw;
  }
  cursor.CloseCursor();
}

void OptimizeTable(TDataQuery& query, TDataCursor& cursor) {
  RelayProgress(query, cursor);
  try {
    query.RowsAffected = korvex::OptimizeTable(cursor, query.IndexName, query.NoBackup);
  } catch (...) {
    cursor.CloseCursor(true);
    throw;
  }
  cursor.CloseCursor();
}

bool HasExtension(const std::string& name, const std::string& extension) {
  return !extension.empty() && name.size() >= extension.size() &&
         CompareShortText(name.substr(name.size() - extension.size()), extension) == 0;
}

}  // namespace

bool IsTableStatementKind(uint8_t kind) { return kind >= skCreateTable && kind <= skDropIndex; }

std::string ExchangeFilePath(TDataQuery& query, const std::string& fileName) {
  TDataSession& session = query.Session();
  if (!session.IsServerSession()) return fileName;
  TDataEngine& engine = session.Engine();
  const TDataDirectory& directory =
      query.ResultDirectory && !query.ResultDirectory->IsMemory() ? *query.ResultDirectory : query.Directory();
  const auto refuse = [&] {
    engine.RaiseError(KORVEX_OSEACCES, {.DatabaseName = directory.GetDisplayName(), .TableName = fileName});
  };
  std::string name = fileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/' || name.find(':') != std::string::npos || directory.Path().empty()) refuse();
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) refuse();
  const std::filesystem::path relative(name);
  for (const auto& part : relative)
    if (part == "..") refuse();
  // The database's own files are no exchange files.
  const TEngineSettings& settings = engine.Settings();
  const std::string file = relative.filename().string();
  if (file.empty() || CompareShortText(file, settings.LockFileName) == 0) refuse();
  for (const std::string* extension :
       {&settings.TableDataExtension, &settings.TableIndexExtension, &settings.TableBlobExtension,
        &settings.TableDataBackupExtension, &settings.TableIndexBackupExtension, &settings.TableBlobBackupExtension,
        &settings.TableDataUpgradeExtension, &settings.TableIndexUpgradeExtension,
        &settings.TableBlobUpgradeExtension, &settings.TableDataTempExtension, &settings.TableIndexTempExtension,
        &settings.TableBlobTempExtension}) {
    if (HasExtension(file, *extension)) refuse();
  }
  // Links are followed as the file would be: the place it ends in must be
  // inside the folder.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(directory.Path(), error);
  if (error) refuse();
  const std::filesystem::path given = folder / relative;
  // A dangling link would be followed on writing, to wherever it points.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(given, error)) &&
      !std::filesystem::exists(given, error))
    refuse();
  const std::filesystem::path target = std::filesystem::weakly_canonical(given, error);
  if (error) refuse();
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
  if (end != folder.end() || at == target.end()) refuse();
  return target.string();
}

void ExecuteTableStatement(TDataQuery& query) {
  query.RowsAffected = 0;
  TDataCursor& cursor = *query.ResultCursor;
  cursor.CloseCursor();
  SetTableModes(query, cursor);
  switch (query.StatementKind) {
    case skCreateTable:
      CreateTable(query, cursor);
      return;
    case skAlterTable:
      AlterTable(query, cursor);
      return;
    case skCreateIndex:
      CreateIndex(query, cursor);
      return;
    case skDropIndex:
      DropIndex(query, cursor);
      return;
    default:
      break;
  }
  if (Skipped(query, cursor)) return;
  switch (query.StatementKind) {
    case skDropTable:
      cursor.DeleteTable();
      break;
    case skRenameTable:
      cursor.RenameTable(query.NewTableName);
      break;
    case skEmptyTable:
      EmptyTable(query, cursor);
      break;
    case skOptimizeTable:
      OptimizeTable(query, cursor);
      break;
    case skExportTable:
    case skImportTable:
      TransferTable(query, cursor);
      break;
    case skVerifyTable:
    case skRepairTable:
      RepairTable(query, cursor);
      break;
    case skUpgradeTable:
      UpgradeTable(query, cursor);
      break;
    default:
      query.Statement->RaiseExecutionError("Unknown statement kind " + std::to_string(query.StatementKind));
  }
}

}  // namespace korvex
