// INSERT, UPDATE and DELETE (see sql_data_change.h): the target's rows are
// read in natural order through its cursor, the WHERE condition filters
// them (through the indexes where the optimiser can, else row by row), the
// values are evaluated and written with their columns' conversions, and the
// statement's own transaction commits every so many rows.
#include "engine/sql/sql_data_change.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/quietly.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/locale_compare.h"
#include "engine/values/records_bitmap.h"
#include "engine/values/value_conversion.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_select_exec.h"

namespace korvex {

namespace {

const char* const kLevelTexts[] = {"UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED"};

const char* LevelText(uint8_t level) { return kLevelTexts[std::min<uint8_t>(level, 2)]; }

bool HasSubQueryTest(const TExpToken* node) {
  if (!node) return false;
  if (node->Operator == opInSubQuery || node->Operator == opNotInSubQuery) return true;
  if (HasSubQueryTest(node->Left) || HasSubQueryTest(node->Right)) return true;
  return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                     [](const TExpToken* argument) { return HasSubQueryTest(argument); });
}

// A field of a cursor's record for the evaluator (owner: the cursor): a BLOB
// or memo value is read whole through a BLOB handle (a NULL one reads empty,
// a memo as an empty text), every other field as the cursor's filters read
// it.
void ReadRecordFieldValue(void* owner, const void* recordBuffer, TExpToken* column) {
  auto* cursor = static_cast<TDataCursor*>(owner);
  const TFieldDefinition& field = cursor->GetPhysicalFieldDef(column->FieldNumber);
  if (field.DataType != dtBlob || recordBuffer == nullptr) {
    ReadFieldForExpression(owner, recordBuffer, column);
    return;
  }
  // Opening a handle marks it in the field's bytes; freeing it puts the
  // chain reference back, so the record reads as before.
  auto* record = const_cast<uint8_t*>(static_cast<const uint8_t*>(recordBuffer));
  const bool memo = field.SubType == stMemo;
  column->IsNull = record[field.Offset] == 0 ? 1 : 0;
  int32_t size = 0;
  if (column->IsNull == 0) {
    size = cursor->OpenBlob(column->FieldNumber, record, kBlobRead, true);
    try {
      column->SetDataSize(size + 1);
      if (size > 0) cursor->GetBlob(column->FieldNumber, record, 0, column->Value(), size, true);
    } catch (...) {
      Quietly([&] { cursor->FreeBlob(column->FieldNumber, record, true); });
      throw;
    }
    cursor->FreeBlob(column->FieldNumber, record, true);
  } else {
    column->SetDataSize(1);
  }
  column->Value()[size] = 0;
  column->DataSize = size + (memo ? 1 : 0);
}

class TDataChange {
 public:
  explicit TDataChange(TDataQuery& query)
      : query_(query),
        statement_(*query.Statement),
        target_(*query.FirstSourceTable()),
        cursor_(*target_.Cursor),
        directory_(*target_.Directory) {}

  ~TDataChange() {
    if (filter_) Quietly([this] { cursor_.DropFilter(filter_); });
    if (marked_) MarkTargetCursors(false);
  }

  TDataChange(const TDataChange&) = delete;
  TDataChange& operator=(const TDataChange&) = delete;

  void InsertValues();
  void InsertSelect();
  void Update();
  void Delete();

 private:
  bool HasJoins() const;
  void ChangeJoinedRows(bool update);
  // The WHERE condition on the target: a filter of its cursor when the
  // optimiser serves it through an index, else a test of every row.
  void ApplyWhere();
  bool RowAccepted(uint8_t* record);
  void Evaluate(TUpdateValue& value, void* owner, const uint8_t* record, TFieldCallback callback);
  void WriteValue(const TUpdateField& field, const TUpdateValue& value, uint8_t* record);
  // Evaluates the values against the source row (owner and callback read
  // its fields), then writes them into the target's record.
  void FillRecord(void* owner, const uint8_t* row, TFieldCallback callback, uint8_t* record);
  // Re-reads the target's current record locked, writes the values into it
  // and modifies it.
  void ModifyCurrentRow(void* owner, const uint8_t* row, TFieldCallback callback, uint8_t* record);

  // The own transaction and the commit interval.
  void BeginRows();
  void RowWritten();
  void EndRows(bool aborted);
  void FailRows();
  // Progress of the rows read against the source's count; true when the
  // callback asks to stop.
  bool ReportRead(int64_t read, int64_t total);
  void ReportFinished();
  void MarkTargetCursors(bool on);

  void PlanLine(const std::string& text) { query_.WritePlanLine(text); }
  void PlanSection(const std::string& title) { query_.WritePlanSection(title); }
  [[noreturn]] void Raise(const std::string& message) const { query_.RaiseExecutionError(message); }

  TDataQuery& query_;
  TQueryStatement& statement_;
  TSourceTable& target_;
  TDataCursor& cursor_;
  TDataDirectory& directory_;
  TFilter* filter_ = nullptr;
  ExpressionPtr rowCondition_;
  bool marked_ = false;
  bool ownTransaction_ = false;
  int32_t interval_ = 0;
  int32_t written_ = 0;
  int lastPercent_ = 0;
  bool reported100_ = false;
  std::vector<uint8_t> conversion_;
};

// ---- values ----------------------------------------------------------------------------

void TDataChange::Evaluate(TUpdateValue& value, void* owner, const uint8_t* record, TFieldCallback callback) {
  EvaluateExpression(value.Expression.get(), record, owner, query_.LocaleId, callback);
}

void TDataChange::WriteValue(const TUpdateField& field, const TUpdateValue& item, uint8_t* record) {
  const TExpToken& value = *item.Expression;
  const int number = field.FieldNumber;
  const bool update = query_.StatementKind == skUpdate;
  if (field.DataType == dtBlob) {
    if (value.IsNull && !update) {
      cursor_.SetFieldData(number, record, false, false, nullptr);
      return;
    }
    cursor_.OpenBlob(number, record, kBlobReadWrite);
    if (update) cursor_.TruncateBlob(number, record, 0);
    if (value.IsNull) return;
    const bool text = value.DataType == dtString || (value.DataType == dtBlob && value.SubType == stMemo);
    const int32_t length = std::max(value.DataSize - (text ? 1 : 0), 0);
    if (length > 0) cursor_.PutBlob(number, record, 0, value.Value(), length);
    return;
  }
  if (value.IsNull) {
    cursor_.SetFieldData(number, record, false, false, nullptr);
    return;
  }
  const TFieldDefinition& definition = cursor_.GetFieldDef(number);
  const int32_t size = std::max(value.DataSize, 0);
  conversion_.assign(static_cast<size_t>(std::max<int32_t>({size, definition.PhysicalSize, kDecimalSize})) + 1, 0);
  if (size > 0) std::memcpy(conversion_.data(), value.Value(), static_cast<size_t>(size));
  const bool sameType = value.DataType == definition.DataType &&
                        (definition.DataType != dtDecimal || value.Scale == definition.PhysicalScale) &&
                        (!IsBytesType(definition.DataType) || size == static_cast<int32_t>(definition.PhysicalSize));
  // A value the column cannot hold is refused; converting never wraps a
  // number into the column's range.
  if (!sameType && !ConvertFieldValue(value.DataType, size, value.Scale, definition.DataType,
                                      definition.PhysicalSize, definition.PhysicalScale, conversion_.data())) {
    Raise("Internal error: type mismatch between column " + field.ColumnName + " and constant value " + item.Text +
          (update ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor_.SetFieldData(number, record, false, false, conversion_.data());
}

void TDataChange::ModifyCurrentRow(void* owner, const uint8_t* row, TFieldCallback callback, uint8_t* record) {
  cursor_.GetCurRecord(record, true);
  try {
    FillRecord(owner, row, callback, record);
    cursor_.ModifyRecord(record, {.Unlock = true, .SkipUniqueCheck = false, .Reposition = false});
  } catch (...) {
    Quietly([&] { cursor_.ReleaseBlobHandles(record, false); });
    Quietly([&] { cursor_.CancelRecord(); });
    throw;
  }
  cursor_.FreeUnmodifiedBlobs(record);
}

void TDataChange::FillRecord(void* owner, const uint8_t* row, TFieldCallback callback, uint8_t* record) {
  // Every value is computed from the row as read before any is written.
  for (auto& value : query_.UpdateValues) Evaluate(*value, owner, row, callback);
  for (size_t i = 0; i < query_.UpdateFields.size(); ++i)
    WriteValue(*query_.UpdateFields[i], *query_.UpdateValues[i], record);
}

// ---- transaction and progress ----------------------------------------------------------

void TDataChange::BeginRows() {
  query_.RowsAffected = 0;
  written_ = 0;
  lastPercent_ = 0;
  reported100_ = false;
  interval_ = query_.CommitIntervalGiven ? query_.CommitInterval : 0;
  if (directory_.TransactionActive()) return;
  if (!query_.CommitIntervalGiven) {
    const TEngineSettings& settings = query_.Session().Engine().Settings();
    const int32_t recordSize = std::max<int32_t>(cursor_.RecordSize(), 1);
    interval_ = std::min<int32_t>(2 * settings.MaxTableDataBufferSize / recordSize, settings.MaxTableDataBufferCount);
  }
  interval_ = std::max(interval_, 1);
  query_.TransactionTables = std::make_unique<std::vector<std::string>>(1, target_.TableName);
  directory_.StartTransaction(false, *query_.TransactionTables);
  ownTransaction_ = true;
}

void TDataChange::RowWritten() {
  ++written_;
  if (!ownTransaction_) query_.RowsAffected = written_;
  if (interval_ <= 0 || written_ % interval_ != 0) return;
  directory_.Commit({.ForceFlush = query_.CommitFlush, .EndTransaction = false, .LocalOnly = false});
  cursor_.SaveFileChangeCounts();
  query_.RowsAffected = written_;
}

void TDataChange::EndRows(bool aborted) {
  if (aborted) {
    if (ownTransaction_) {
      ownTransaction_ = false;
      directory_.Rollback(false);
    }
    return;
  }
  if (ownTransaction_) {
    ownTransaction_ = false;
    directory_.Commit({.ForceFlush = query_.CommitFlush, .EndTransaction = true, .LocalOnly = false});
  }
  query_.RowsAffected = written_;
  ReportFinished();
}

void TDataChange::FailRows() {
  if (!ownTransaction_) return;
  ownTransaction_ = false;
  Quietly([this] { directory_.Rollback(false); });
}

bool TDataChange::ReportRead(int64_t read, int64_t total) {
  if (!statement_.QueryProgressEvent() || total <= 0) return false;
  const int percent = static_cast<int>(std::min<int64_t>(read * 100 / total, 100));
  if (percent < lastPercent_ + std::max(cursor_.GetProgressStepPercent(), 1)) return false;
  lastPercent_ = percent;
  reported100_ = percent == 100;
  bool abort = false;
  query_.ReportQueryProgress(percent, abort);
  return abort;
}

void TDataChange::ReportFinished() {
  if (!statement_.QueryProgressEvent() || reported100_) return;
  reported100_ = true;
  bool abort = false;
  query_.ReportQueryProgress(100, abort);
}

void TDataChange::MarkTargetCursors(bool on) {
  marked_ = on;
  for (auto& table : query_.SourceTables) {
    if (!table->Cursor || !table->Directory) continue;
    if (table->Directory->Path() != directory_.Path() || CompareShortText(table->TableName, target_.TableName) != 0)
      continue;
    table->Cursor->SetSuppressResync(on);
  }
}

// ---- WHERE ---------------------------------------------------------------------------

bool TDataChange::HasJoins() const {
  return query_.SourceTables.size() > 1 || !query_.JoinExpressions.empty() || query_.HasJoins;
}

// UPDATE and DELETE with joins: the target drives the joined rows, and each
// of its rows is changed once, by the first combination that accepts it,
// whatever order the joined rows come in.
void TDataChange::ChangeJoinedRows(bool update) {
  query_.PrepareSources(false);
  if (query_.HasWhere) query_.ApplyWhere(true);
  query_.OptimizeJoinOrder();
  if (query_.HasWhere) query_.ApplyWhere(false);
  if (query_.HasScanExpression) query_.WriteScanExpression();
  query_.WriteJoinExecution();
  const auto prepare = [&](const ExpressionPtr& tree) {
    return tree ? PrepareExpression(tree.get(), &query_, ReadSourceFieldValue, false, false, query_.LocaleId)
                : ExpressionPtr();
  };
  ExpressionPtr scan = query_.HasScanExpression ? prepare(query_.ScanExpression) : ExpressionPtr();
  ExpressionPtr post = query_.HasPostJoinFilter ? prepare(query_.PostJoinFilter) : ExpressionPtr();
  const auto passes = [&](const ExpressionPtr& test) {
    if (!test) return true;
    EvaluateExpression(test.get(), nullptr, &query_, query_.LocaleId, ReadSourceFieldValue);
    return IsConditionTrue(test.get());
  };
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  MarkTargetCursors(true);
  bool aborted = false;
  try {
    TRecordsBitmap changed;
    if (!changed.SetSize(static_cast<int32_t>(cursor_.GetPhysicalRecordCount()) + 1))
      Raise("Not enough memory for the rows of the statement");
    const int64_t total = cursor_.GetRecordCount();
    int64_t read = 0;
    int32_t lastPhysical = -1;
    bool more = (scan && !ExpressionHasFields(scan.get()) && !passes(scan)) ? false : query_.DriverFirstRow();
    while (more) {
      const int32_t n = cursor_.GetPhysicalRecordNumber();
      if (n != lastPhysical) {
        lastPhysical = n;
        if (ReportRead(++read, total)) {
          aborted = true;
          break;
        }
      }
      if (changed.IsSet(n) || !passes(scan) || !passes(post)) {
        more = query_.DriverNextRow();
        continue;
      }
      if (update) {
        ModifyCurrentRow(&query_, nullptr, ReadSourceFieldValue, record);
        changed.SetBit(n);
        RowWritten();
        more = query_.DriverNextRow();
      } else {
        cursor_.DeleteRecord(record, false);
        changed.SetBit(n);
        RowWritten();
        more = query_.DriverNextRowAfterDelete();
      }
    }
    EndRows(aborted);
  } catch (...) {
    FailRows();
    throw;
  }
}

void TDataChange::ApplyWhere() {
  if (!query_.HasWhere || !query_.WhereCondition) return;
  const TExpToken* where = query_.WhereCondition.get();
  const bool plan = statement_.PlanWanted;
  const std::string text = ExpressionToSql(where);
  if (plan) {
    PlanSection("WHERE Clause Execution");
    if (ExpressionHasTextSearch(where)) {
      PlanLine(
          "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
      PlanLine("");
    }
    if (ExpressionHasNot(where)) {
      PlanLine(
          "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need "
          "for an additional record scan to remove deleted records");
      PlanLine("");
    }
  }
  const std::string tableText = target_.TableName + " table (" + target_.AliasName + ")";
  if (HasSubQueryTest(where)) {
    // An IN sub-query is tested row by row, with the rest of the condition.
    rowCondition_ = PrepareExpression(where, &cursor_, ReadRecordFieldValue, false, false, query_.LocaleId);
    PlanSection("Scan Expression Execution");
    PlanLine("The expression:");
    PlanLine("");
    PlanLine(text);
    PlanLine("");
    PlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
             "generated");
    PlanLine("");
    return;
  }
  ExpressionPtr prepared = PrepareExpression(where, &cursor_, ReadFieldForExpression, false, false, query_.LocaleId);
  TFilterOptions options;
  options.Tree = prepared.get();
  options.OwnsExpression = true;
  options.Optimize = true;
  TFilter* filter = cursor_.AddFilter(options);
  prepared.release();
  const uint8_t level = filter->OptimizeLevel();
  if (level == 0) {
    // Un-optimised: decided while the rows are read, in one pass.
    cursor_.DropFilter(filter);
    rowCondition_ = PrepareExpression(where, &cursor_, ReadRecordFieldValue, false, false, query_.LocaleId);
    if (plan) {
      PlanLine("The expression:");
      PlanLine("");
      PlanLine(text);
      PlanLine("");
      PlanLine(std::string("is ") + LevelText(0) + " and will be applied to each candidate row in the " + tableText +
               " as the result set is generated");
      PlanLine("");
    }
    return;
  }
  filter_ = filter;
  if (plan) {
    const TExpToken& root = *filter->Expression();
    PlanLine("The expression:");
    PlanLine("");
    PlanLine(text);
    PlanLine("");
    PlanLine(std::string(filter->Reordered() ? "has been rewritten and is " : "is ") + LevelText(level) + ", covers " +
             std::to_string(root.EstimatedCount) + " rows or index keys, costs " + std::to_string(root.Cost) +
             " bytes, and will be applied to the " + tableText + " before any joins");
    PlanLine("");
  }
  cursor_.ActivateFilter(filter);
}

bool TDataChange::RowAccepted(uint8_t* record) {
  if (!rowCondition_) return true;
  EvaluateExpression(rowCondition_.get(), record, &cursor_, query_.LocaleId, ReadRecordFieldValue);
  return rowCondition_->IsNull == 0 && IsConditionTrue(rowCondition_.get());
}

// ---- statements ------------------------------------------------------------------------

void TDataChange::InsertValues() {
  query_.RowsAffected = 0;
  uint8_t* record = target_.RecordBuffer.data();
  cursor_.InitRecord(record);
  try {
    FillRecord(&query_, nullptr, nullptr, record);
    cursor_.AppendRecord(record);
  } catch (...) {
    Quietly([&] { cursor_.ReleaseBlobHandles(record, false); });
    throw;
  }
  cursor_.FreeUnmodifiedBlobs(record);
  query_.RowsAffected = 1;
}

void TDataChange::InsertSelect() {
  TDataQuery& select = *query_.SubQueries.front();
  // A live SELECT is read through its source cursor and the values are its
  // column expressions; a canned one through its answer table, a value per
  // visible answer column.
  TDataCursor* source = select.LiveResult && select.FirstSourceTable() ? select.FirstSourceTable()->Cursor.get()
                                                                        : select.ResultCursor.get();
  if (!source || !source->IsOpen()) Raise("The source SELECT of the INSERT statement has no result");
  if (!select.LiveResult) {
    size_t i = 0;
    for (const auto& column : select.ResultFields) {
      if (column->HiddenAggregate) continue;
      if (i >= query_.UpdateValues.size()) break;
      ExpressionPtr field = NewExpressionNode();
      field->Kind = kindColumn;
      field->Name = column->ColumnName;
      field->Text = column->Text;
      field->FieldNumber = column->ResultFieldNumber;
      field->DataType = column->ResultType;
      field->SubType = column->ResultSubtype;
      field->DataSize = column->ResultSize;
      field->Scale = column->ResultScale;
      field->Source = source;
      query_.UpdateValues[i++]->Expression = std::move(field);
    }
  }
  std::vector<uint8_t> row(static_cast<size_t>(source->RecordSize()), 0);
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  bool aborted = false;
  try {
    const int64_t total = source->GetRecordCount();
    int64_t read = 0;
    source->SetToBegin();
    while (source->GetNextRecord(row.data()) == TDataCursor::kResultOk) {
      if (ReportRead(++read, total)) {
        aborted = true;
        break;
      }
      if (TDataCursor::GetRecordStatus(row.data()) == 1) continue;
      cursor_.InitRecord(record);
      try {
        FillRecord(source, row.data(), ReadRecordFieldValue, record);
        cursor_.AppendRecord(record);
      } catch (...) {
        Quietly([&] { cursor_.ReleaseBlobHandles(record, false); });
        throw;
      }
      cursor_.FreeUnmodifiedBlobs(record);
      RowWritten();
    }
    EndRows(aborted);
  } catch (...) {
    FailRows();
    throw;
  }
}

void TDataChange::Update() {
  if (HasJoins()) {
    ChangeJoinedRows(true);
    return;
  }
  query_.RowsAffected = 0;
  ApplyWhere();
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  MarkTargetCursors(true);
  bool aborted = false;
  try {
    // The records written are not taken again, whatever order the rows come in.
    TRecordsBitmap written;
    if (!written.SetSize(static_cast<int32_t>(cursor_.GetPhysicalRecordCount())))
      Raise("Not enough memory for the rows of the UPDATE statement");
    const int64_t total = cursor_.GetRecordCount();
    int64_t read = 0;
    cursor_.SetToBegin();
    while (cursor_.GetNextRecord(record) == TDataCursor::kResultOk) {
      if (ReportRead(++read, total)) {
        aborted = true;
        break;
      }
      const int32_t n = cursor_.GetPhysicalRecordNumber();
      if (written.IsSet(n) || !RowAccepted(record)) continue;
      ModifyCurrentRow(&cursor_, record, ReadRecordFieldValue, record);
      written.SetBit(n);
      RowWritten();
    }
    EndRows(aborted);
  } catch (...) {
    FailRows();
    throw;
  }
}

void TDataChange::Delete() {
  if (HasJoins()) {
    ChangeJoinedRows(false);
    return;
  }
  query_.RowsAffected = 0;
  ApplyWhere();
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  MarkTargetCursors(true);
  bool aborted = false;
  try {
    const int64_t total = cursor_.GetRecordCount();
    int64_t read = 0;
    cursor_.SetToBegin();
    while (cursor_.GetNextRecord(record) == TDataCursor::kResultOk) {
      if (ReportRead(++read, total)) {
        aborted = true;
        break;
      }
      if (!RowAccepted(record)) continue;
      cursor_.DeleteRecord(record, false);
      RowWritten();
    }
    EndRows(aborted);
  } catch (...) {
    FailRows();
    throw;
  }
}

}  // namespace

void ExecuteDataChange(TDataQuery& query) {
  query.RowsAffected = 0;
  const bool insertSelect = query.StatementKind == skInsert && !query.SubQueries.empty();
  if (query.Statement->ParameterCount > 0) {
    if (query.StatementKind != skDelete && !insertSelect) query.VerifyUpdateValues();
    if (query.HasWhere) query.VerifyWhere();
  }
  TDataChange change(query);
  switch (query.StatementKind) {
    case skInsert:
      if (insertSelect)
        change.InsertSelect();
      else
        change.InsertValues();
      break;
    case skUpdate:
      change.Update();
      break;
    case skDelete:
      change.Delete();
      break;
    default:
      query.RaiseExecutionError("Not a data change statement");
  }
}

}  // namespace korvex
