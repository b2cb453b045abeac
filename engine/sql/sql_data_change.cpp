// INSERT, UPDATE and DELETE (see sql_data_change.h): UPDATE and DELETE walk
// the driver loop of the statement's source tables with the target as the
// driver, in natural order; the WHERE condition filters the rows (through
// the indexes where the optimiser can, else row by row), the values are
// evaluated and written with their columns' conversions, and the
// statement's own transaction commits every so many rows.
#include "engine/sql/sql_data_change.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/quietly.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/locale_compare.h"
#include "engine/values/records_bitmap.h"
#include "engine/values/value_conversion.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_select_exec.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

// The statement's cursor is no result: it need not stand on a row it adds.
constexpr TAppendOptions kRowAppend{.Reposition = false};
// Nor show the rows it adds before the statement ends or commits.
constexpr TAppendOptions kRunAppend{.Reposition = false, .FollowLater = true};

// A value as a refusal names it: numbers, dates, times and Booleans in
// their text form, texts quoted; any other value by its SQL text.
std::string ValueTextOf(const TExpToken& value, const std::string& sqlText) {
  const int32_t size = std::max(value.DataSize, 0);
  const char* chars = reinterpret_cast<const char*>(value.Value());
  if (value.DataType == dtString && chars) return "'" + std::string(chars, strnlen(chars, static_cast<size_t>(size))) + "'";
  const bool plain = IsNumericType(value.DataType) || value.DataType == dtDate || value.DataType == dtTime ||
                     value.DataType == dtTimeStamp || value.DataType == dtBoolean;
  if (!plain || !chars) return sqlText;
  constexpr int32_t kTextSize = 64;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(size, kTextSize)) + 1, 0);
  std::memcpy(buffer.data(), chars, static_cast<size_t>(size));
  if (!ConvertFieldValue(value.DataType, size, value.Scale, dtString, kTextSize, 0, buffer.data())) return sqlText;
  return reinterpret_cast<const char*>(buffer.data());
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
    if (marked_) MarkTargetCursors(false);
  }

  TDataChange(const TDataChange&) = delete;
  TDataChange& operator=(const TDataChange&) = delete;

  void InsertValues();
  void InsertSelect();
  // INSERT ... SELECT whose rows go to the target as the SELECT makes them
  // (InsertSourceStreams): the SELECT runs here.
  void InsertStreamed(TDataQuery& select);
  void Update() {
    if (!ChangeRowByKey(false)) ChangeTargetRows(false);
  }
  void Delete() {
    if (!ChangeRowByKey(true)) ChangeTargetRows(true);
  }

 private:
  // A WHERE that is one equality between a column forming a unique index
  // alone and a number or date of the column's own type names one row at
  // most: it is found through that index, without a filter. False when the
  // statement is not of that form (nothing done).
  bool ChangeRowByKey(bool deleting);
  // The unique index of the equality's column, with the column's field
  // number and the value, else -1.
  int UniqueKeyOfWhere(int& fieldNumber, const TExpToken*& value) const;
  // UPDATE and DELETE: every row combination of the driver loop that passes
  // the tests changes its target row, once.
  void ChangeTargetRows(bool deleting);
  // Deletes the target cursor's current row, or locks it and writes the SET values.
  void ChangeCurrentRow(uint8_t* record, bool deleting);
  // The WHERE conditions as filters of the source cursors (through the
  // indexes where the optimiser can), the joins put in order, and the
  // scan expression and post-join filter tested row by row.
  void PrepareRowTests();
  bool Holds(const ExpressionPtr& test);
  // A test that reads no field decides for all rows at once.
  bool ConstantTestsPass();
  bool RowAccepted();
  void Evaluate(TUpdateValue& value, void* owner, const uint8_t* record, TFieldCallback callback);
  void WriteValue(const TUpdateField& field, const TUpdateValue& value, uint8_t* record);
  // Evaluates the values against the source row (owner and callback read
  // its fields), then writes them into the target's record.
  void FillRecord(void* owner, const uint8_t* row, TFieldCallback callback, uint8_t* record);
  // The answer columns of INSERT ... SELECT whose value goes to its column
  // as stored: same type and size on both sides, no conversion. Their
  // slots are handed to the column's write without the evaluator.
  void FindStoredCopies(const TDataCursor& answer);
  // FillRecord for an answer row: the stored copies from the row's slots,
  // the other values evaluated.
  void FillFromAnswer(TDataQuery& select, const uint8_t* row, uint8_t* record);
  // The INSERT's values become the answer's visible columns, in order.
  void TakeAnswerColumns(TDataQuery& select);
  // Appends the target record made from a SELECT row (deleted rows are
  // passed over): an answer row's stored copies, or a live row's column
  // expressions.
  void AppendSelectRow(TDataQuery& select, const uint8_t* row, uint8_t* record, bool live);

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

  [[noreturn]] void Raise(const std::string& message) const { query_.RaiseExecutionError(message); }

  TDataQuery& query_;
  TQueryStatement& statement_;
  TSourceTable& target_;
  TDataCursor& cursor_;
  TDataDirectory& directory_;
  ExpressionPtr scan_;
  ExpressionPtr postFilter_;
  bool marked_ = false;
  bool ownTransaction_ = false;
  int32_t interval_ = 0;
  int32_t written_ = 0;
  int lastPercent_ = 0;
  bool reported100_ = false;
  std::vector<uint8_t> conversion_;
  // Per value of INSERT ... SELECT: the answer field's offset in its row
  // when the value is a stored copy, else -1.
  std::vector<int32_t> storedCopyAt_;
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
  // The value, then zeros up to the buffer's length for this value (bytes
  // past it, left from a longer value, are never read).
  const size_t length = static_cast<size_t>(std::max<int32_t>({size, definition.PhysicalSize, kDecimalSize})) + 1;
  if (conversion_.size() < length) conversion_.resize(length);
  if (size > 0) std::memcpy(conversion_.data(), value.Value(), static_cast<size_t>(size));
  std::memset(conversion_.data() + size, 0, length - static_cast<size_t>(size));
  const bool sameType = value.DataType == definition.DataType &&
                        (definition.DataType != dtDecimal || value.Scale == definition.PhysicalScale) &&
                        (!IsBytesType(definition.DataType) || size == static_cast<int32_t>(definition.PhysicalSize));
  // A value the column cannot hold is refused; converting never wraps a
  // number into the column's range.
  if (!sameType && !ConvertFieldValue(value.DataType, size, value.Scale, definition.DataType,
                                      definition.PhysicalSize, definition.PhysicalScale, conversion_.data())) {
    const std::string type = definition.DataType == dtDecimal
                                 ? std::string("DECIMAL")
                                 : FieldTypeToSqlText(definition.DataType, definition.SubType,
                                                      definition.PhysicalSize, definition.Scale);
    Raise("The value " + ValueTextOf(value, item.Text) + " cannot be converted to the column " + field.ColumnName +
          " (" + type + ")" + (update ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor_.SetFieldData(number, record, false, false, conversion_.data());
}

void TDataChange::FillRecord(void* owner, const uint8_t* row, TFieldCallback callback, uint8_t* record) {
  // Every value is computed from the row as read before any is written.
  for (auto& value : query_.UpdateValues) Evaluate(*value, owner, row, callback);
  for (size_t i = 0; i < query_.UpdateFields.size(); ++i)
    WriteValue(*query_.UpdateFields[i], *query_.UpdateValues[i], record);
}

void TDataChange::FindStoredCopies(const TDataCursor& answer) {
  storedCopyAt_.assign(query_.UpdateFields.size(), -1);
  for (size_t i = 0; i < query_.UpdateFields.size() && i < query_.UpdateValues.size(); ++i) {
    const TExpToken* value = query_.UpdateValues[i]->Expression.get();
    const TUpdateField& field = *query_.UpdateFields[i];
    if (value == nullptr || value->Kind != kindColumn || field.DataType == dtBlob) continue;
    const TFieldDefinition& from = answer.GetPhysicalFieldDef(value->FieldNumber);
    const TFieldDefinition& to = cursor_.GetFieldDef(field.FieldNumber);
    // The evaluator reads a string up to its terminator and hands the other
    // types' bytes on as they are: the column's write sees the same value.
    // A number whose result size differs from its slot's is read short.
    const uint8_t type = from.DataType;
    const bool plain = type == dtString || type == dtDate || type == dtBoolean || type == dtSmallInt ||
                       type == dtInteger || type == dtFloat || type == dtTime || type == dtTimeStamp ||
                       type == dtWord || type == dtLargeInt;
    if (!plain || value->DataType != type || to.DataType != type || from.PhysicalSize != to.PhysicalSize ||
        from.PhysicalSize == 0 || (type != dtString && value->DataSize != static_cast<int32_t>(from.PhysicalSize)))
      continue;
    storedCopyAt_[i] = from.Offset;
  }
}

void TDataChange::FillFromAnswer(TDataQuery& select, const uint8_t* row, uint8_t* record) {
  const size_t count = query_.UpdateFields.size();
  for (size_t i = 0; i < count; ++i)
    if (storedCopyAt_[i] < 0) Evaluate(*query_.UpdateValues[i], &select, row, ReadAnswerFieldValue);
  for (size_t i = 0; i < count; ++i) {
    const int32_t at = storedCopyAt_[i];
    if (at < 0) {
      WriteValue(*query_.UpdateFields[i], *query_.UpdateValues[i], record);
      continue;
    }
    const uint8_t* slot = row + at;
    cursor_.SetFieldData(query_.UpdateFields[i]->FieldNumber, record, false, false, slot[0] != 0 ? slot + 1 : nullptr);
  }
}

// ---- transaction and progress ----------------------------------------------------------

void TDataChange::BeginRows() {
  query_.RowsAffected = 0;
  written_ = 0;
  lastPercent_ = 0;
  reported100_ = false;
  interval_ = query_.CommitIntervalGiven ? query_.CommitInterval : 0;
  if (directory_.TransactionActive()) {
    // Its commits would make the caller's changes final behind its back.
    if (query_.CommitIntervalGiven)
      Raise("COMMIT INTERVAL cannot be used inside the transaction already in progress for " +
            directory_.GetDisplayName() + " database");
    return;
  }
  if (!query_.CommitIntervalGiven) {
    const TEngineSettings& settings = query_.Session().Engine().Settings();
    const int32_t recordSize = std::max<int32_t>(cursor_.RecordSize(), 1);
    interval_ = std::min<int32_t>(2 * settings.MaxTableDataBufferSize / recordSize, settings.MaxTableDataBufferCount);
  }
  interval_ = std::max(interval_, 1);
  query_.TransactionTables = std::make_unique<std::vector<std::string>>(1, target_.TableName);
  directory_.StartTransaction(false, *query_.TransactionTables);
  ownTransaction_ = true;
  KORVEX_INVARIANT(written_ == 0 && interval_ >= 1);
}

void TDataChange::ChangeCurrentRow(uint8_t* record, bool deleting) {
  if (deleting) {
    cursor_.DeleteRecord(record, false);
    return;
  }
  cursor_.GetCurRecord(record, true);
  try {
    FillRecord(&query_, record, ReadSourceFieldValue, record);
    cursor_.ModifyRecord(record, {.Unlock = true, .SkipUniqueCheck = false, .Reposition = false});
  } catch (...) {
    Quietly([&] { cursor_.ReleaseBlobHandles(record, false); });
    Quietly([&] { cursor_.CancelRecord(); });
    throw;
  }
  cursor_.FreeUnmodifiedBlobs(record);
}

void TDataChange::RowWritten() {
  ++written_;
  if (!ownTransaction_) query_.RowsAffected = written_;
  if (interval_ <= 0 || written_ % interval_ != 0) return;
  // Only the statement's own transaction is committed in steps, never a
  // caller's.
  KORVEX_INVARIANT(ownTransaction_);
  cursor_.FollowAppends();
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
  KORVEX_INVARIANT(!ownTransaction_);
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
    if (table.get() != &target_ && (table->Directory->Path() != directory_.Path() ||
                                    CompareShortText(table->TableName, target_.TableName) != 0))
      continue;
    table->Cursor->SetSuppressResync(on);
  }
}

// ---- WHERE ---------------------------------------------------------------------------

void TDataChange::PrepareRowTests() {
  if (query_.HasWhere) query_.ApplyWhere(true);
  if (query_.HasJoins) query_.OptimizeJoinOrder();
  if (query_.HasWhere) query_.ApplyWhere(false);
  // UPDATE and DELETE show their scan expression also without a plan.
  if (query_.HasScanExpression) query_.PlanScanExpression();
  const auto prepare = [this](const ExpressionPtr& tree) {
    return tree ? PrepareExpression(tree.get(), &query_, ReadSourceFieldValue, false, false, query_.LocaleId)
                : ExpressionPtr();
  };
  scan_ = query_.HasScanExpression ? prepare(query_.ScanExpression) : ExpressionPtr();
  postFilter_ = query_.HasPostJoinFilter ? prepare(query_.PostJoinFilter) : ExpressionPtr();
}

bool TDataChange::Holds(const ExpressionPtr& test) {
  if (!test) return true;
  EvaluateExpression(test.get(), target_.RecordBuffer.data(), &query_, query_.LocaleId, ReadSourceFieldValue);
  return test->IsNull == 0 && IsConditionTrue(test.get());
}

bool TDataChange::ConstantTestsPass() {
  for (const ExpressionPtr* test : {&scan_, &postFilter_})
    if (*test && !ExpressionHasFields(test->get()) && !Holds(*test)) return false;
  return true;
}

bool TDataChange::RowAccepted() { return Holds(scan_) && Holds(postFilter_); }

// ---- statements ------------------------------------------------------------------------

void TDataChange::InsertValues() {
  query_.RowsAffected = 0;
  uint8_t* record = target_.RecordBuffer.data();
  cursor_.InitRecord(record);
  try {
    FillRecord(&query_, nullptr, nullptr, record);
    cursor_.AppendRecord(record, kRowAppend);
  } catch (...) {
    Quietly([&] { cursor_.ReleaseBlobHandles(record, false); });
    throw;
  }
  cursor_.FreeUnmodifiedBlobs(record);
  query_.RowsAffected = 1;
}

void TDataChange::TakeAnswerColumns(TDataQuery& select) {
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
    query_.UpdateValues[i++]->Expression = std::move(field);
  }
}

void TDataChange::AppendSelectRow(TDataQuery& select, const uint8_t* row, uint8_t* record, bool live) {
  if (TDataCursor::GetRecordStatus(row) == 1) return;
  cursor_.InitRecord(record);
  try {
    if (live)
      FillRecord(&select, row, ReadSourceFieldValue, record);
    else
      FillFromAnswer(select, row, record);
    // An answer is another table: the target's rows are read by nobody
    // before the statement ends.
    cursor_.AppendRecord(record, live ? kRowAppend : kRunAppend);
  } catch (...) {
    Quietly([&] { cursor_.ReleaseBlobHandles(record, false); });
    throw;
  }
  cursor_.FreeUnmodifiedBlobs(record);
  RowWritten();
}

void TDataChange::InsertSelect() {
  TDataQuery& select = *query_.SubQueries.front();
  if (InsertSourceStreams(query_)) {
    InsertStreamed(select);
    return;
  }
  // A canned SELECT (the usual case) is read from its answer table, a value
  // per visible answer column; a live one from its source table, the values
  // being its column expressions.
  TSourceTable* live = select.LiveResult ? select.FirstSourceTable() : nullptr;
  TDataCursor* source = live ? live->Cursor.get() : select.ResultCursor.get();
  if (!source || !source->IsOpen()) Raise("The SELECT of the INSERT statement has no result set");
  if (!live) TakeAnswerColumns(select);
  std::vector<uint8_t> answerRow;
  if (!live) answerRow.assign(static_cast<size_t>(source->RecordSize()), 0);
  uint8_t* row = live ? live->RecordBuffer.data() : answerRow.data();
  if (!live) FindStoredCopies(*source);
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  bool aborted = false;
  try {
    const int64_t total = source->GetRecordCount();
    int64_t read = 0;
    source->SetToBegin();
    while (source->GetNextRecord(row) == TDataCursor::kResultOk) {
      if (ReportRead(++read, total)) {
        aborted = true;
        break;
      }
      AppendSelectRow(select, row, record, live != nullptr);
    }
    cursor_.FollowAppends();
    EndRows(aborted);
  } catch (...) {
    Quietly([&] { cursor_.FollowAppends(); });
    FailRows();
    throw;
  }
}

void TDataChange::InsertStreamed(TDataQuery& select) {
  uint8_t* record = target_.RecordBuffer.data();
  bool first = true;
  const std::function<void(uint8_t*)> sink = [&](uint8_t* row) {
    // The answer's columns are known once the SELECT made its answer.
    if (first) {
      if (!select.ResultCursor || !select.ResultCursor->IsOpen())
        Raise("The SELECT of the INSERT statement has no result set");
      TakeAnswerColumns(select);
      FindStoredCopies(*select.ResultCursor);
      first = false;
    }
    AppendSelectRow(select, row, record, false);
  };
  struct TSinkSet {
    TDataQuery& Select;
    TSinkSet(TDataQuery& select, const std::function<void(uint8_t*)>& sink) : Select(select) {
      Select.RowSink = &sink;
    }
    ~TSinkSet() { Select.RowSink = nullptr; }
  };
  BeginRows();
  try {
    bool complete = true;
    {
      const TSinkSet set(select, sink);
      TDataCursor* answer = nullptr;
      complete = select.ExecuteStatement(answer);
    }
    cursor_.FollowAppends();
    EndRows(!complete);
  } catch (...) {
    Quietly([&] { cursor_.FollowAppends(); });
    FailRows();
    throw;
  }
}

int TDataChange::UniqueKeyOfWhere(int& fieldNumber, const TExpToken*& value) const {
  if (query_.PlanWanted() || query_.SourceTables.size() != 1 || query_.HasJoins || !query_.JoinExpressions.empty() ||
      !query_.SubQueries.empty() || query_.HasScanExpression || query_.HasPostJoinFilter || !query_.HasWhere ||
      !query_.WhereCondition || cursor_.Remote() != nullptr)
    return -1;
  const TExpToken* where = query_.WhereCondition.get();
  const bool equality = (where->Kind == kindBinary || where->Kind == kindCompare) && where->Operator == opEqual;
  if (!equality || where->PartialLength != 0 || !where->Left || !where->Right) return -1;
  const TExpToken* column = where->Left;
  value = where->Right;
  if (column->Kind != kindColumn) std::swap(column, value);
  if (column->Kind != kindColumn || value->Kind != kindConstant || value->IsNull) return -1;
  if (column->Source != nullptr && column->Source != &target_) return -1;
  if (column->FieldNumber < 1 || column->FieldNumber > cursor_.FieldCount()) return -1;
  const TFieldDefinition& field = cursor_.GetPhysicalFieldDef(column->FieldNumber);
  // Equal values of these types have equal key bytes.
  const uint8_t type = field.DataType;
  const bool exact = type == dtSmallInt || type == dtWord || type == dtInteger || type == dtLargeInt || type == dtDate;
  if (!exact || value->DataType != type || value->DataSize < static_cast<int32_t>(field.PhysicalSize)) return -1;
  for (int slot = 0; slot <= cursor_.GetIndexCount(); ++slot) {
    const TIndexDefinition& index = cursor_.GetIndexDef(slot);
    if (!index.Unique || index.FullText || index.KeyFieldCount != 1 || index.FieldNumbers[0] != column->FieldNumber)
      continue;
    fieldNumber = column->FieldNumber;
    return slot;
  }
  return -1;
}

bool TDataChange::ChangeRowByKey(bool deleting) {
  const TExpToken* value = nullptr;
  int fieldNumber = 0;
  const int slot = UniqueKeyOfWhere(fieldNumber, value);
  if (slot < 0) return false;
  query_.RowsAffected = 0;
  const TFieldDefinition& field = cursor_.GetPhysicalFieldDef(fieldNumber);
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  MarkTargetCursors(true);
  bool aborted = false;
  try {
    // The index stays active for the next run; the row walk goes back to
    // natural order.
    cursor_.SetIndexNumber(static_cast<uint8_t>(slot));
    cursor_.InitRecord(record);
    cursor_.SetFieldData(fieldNumber, record, false, false, value->Value());
    // The entry of the value's key, and the record the search read: the row
    // when its column holds the value (equal values of these types have
    // equal bytes).
    TKeyBuffer key;  // built whole (KeyLength bytes)
    cursor_.BuildKey(record, key.data());
    bool found = cursor_.SearchKey(key.data(), false, false);
    if (found) std::memcpy(record, cursor_.GetCurrentRecordBuffer(), static_cast<size_t>(cursor_.RecordSize()));
    found = found && TDataCursor::GetRecordStatus(record) != rsDeleted && record[field.Offset] != 0 &&
            std::memcmp(record + field.Offset + 1, value->Value(), field.PhysicalSize) == 0;
    if (found && ReportRead(1, 1)) aborted = true;
    if (found && !aborted) {
      ChangeCurrentRow(record, deleting);
      RowWritten();
      if (query_.HasBlobColumns) cursor_.FreeAllBlobs(false);
    }
    EndRows(aborted);
  } catch (...) {
    FailRows();
    throw;
  }
  return true;
}

void TDataChange::ChangeTargetRows(bool deleting) {
  query_.RowsAffected = 0;
  if (cursor_.ActiveIndex() != TDataCursor::kNaturalOrder) cursor_.SetIndexNumber(TDataCursor::kNaturalOrder);
  PrepareRowTests();
  uint8_t* record = target_.RecordBuffer.data();
  BeginRows();
  MarkTargetCursors(true);
  bool aborted = false;
  try {
    // A target row written is not taken again, whatever order the rows
    // come in and however many joined rows it meets.
    TRecordsBitmap written;
    if (!written.SetSize(static_cast<int32_t>(cursor_.GetPhysicalRecordCount())))
      Raise("Not enough memory for the rows of the statement");
    const int64_t total = cursor_.GetRecordCount();
    int64_t read = 0;
    int32_t lastPhysical = -1;
    bool more = ConstantTestsPass() && query_.DriverFirstRow();
    while (more) {
      const int32_t n = cursor_.GetPhysicalRecordNumber();
      if (n != lastPhysical) {
        lastPhysical = n;
        if (ReportRead(++read, total)) {
          aborted = true;
          break;
        }
      }
      if (written.IsSet(n) || !RowAccepted()) {
        more = query_.DriverNextRow();
        continue;
      }
      ChangeCurrentRow(record, deleting);
      written.SetBit(n);
      RowWritten();
      if (query_.HasBlobColumns)
        for (auto& table : query_.SourceTables) table->Cursor->FreeAllBlobs(false);
      more = deleting ? query_.DriverNextRowAfterDelete() : query_.DriverNextRow();
    }
    EndRows(aborted);
  } catch (...) {
    FailRows();
    throw;
  }
}

bool IsTemporalType(uint8_t type) { return type == dtDate || type == dtTime || type == dtTimeStamp; }

// Verifies the SET or VALUES items against this execution's parameters,
// unless every item is one parameter of the types it was last verified
// with; a date or time text for a date or time column is converted either
// way.
void VerifyValues(TDataQuery& query) {
  const std::vector<TExpToken*>& parameters = query.Statement->Parameters();
  const size_t count = std::min(query.UpdateValues.size(), query.UpdateFields.size());
  const auto isParameter = [&](const TExpToken* node) {
    return std::find(parameters.begin(), parameters.end(), node) != parameters.end();
  };
  bool same = query.VerifiedValues.size() == count;
  for (size_t i = 0; i < count && same; ++i) {
    const TExpToken* value = query.UpdateValues[i]->Expression.get();
    const TDataQuery::TVerifiedValue& known = query.VerifiedValues[i];
    // An item without parameters was verified (its date texts converted)
    // for good.
    same = value != nullptr && (known.Fixed || (isParameter(value) && value->DataType == known.DataType &&
                                                value->SubType == known.SubType && value->IsNull == known.IsNull));
  }
  if (same) {
    for (size_t i = 0; i < count; ++i) {
      const TUpdateField& field = *query.UpdateFields[i];
      TExpToken* value = query.UpdateValues[i]->Expression.get();
      if (!IsTemporalType(field.DataType) || value->DataType != dtString) continue;
      TExpToken column;
      column.Kind = kindColumn;
      column.DataType = field.DataType;
      column.DataSize = field.Size;
      column.Scale = field.Scale;
      query.Verifier().ConvertDateTimeConstant(&column, value);
    }
    return;
  }
  query.VerifiedValues.clear();
  std::vector<TDataQuery::TVerifiedValue> types(count);
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* value = query.UpdateValues[i]->Expression.get();
    if (!value) continue;
    types[i] = {value->DataType, value->SubType, value->IsNull, false};
    bool any = false;
    std::vector<const TExpToken*> pending{value};
    while (!pending.empty() && !any) {
      const TExpToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      any = isParameter(node) || node->Kind == kindExtended;
      pending.push_back(node->Left);
      pending.push_back(node->Right);
      for (const TExpToken* argument : node->Arguments) pending.push_back(argument);
    }
    types[i].Fixed = !any;
  }
  query.VerifyUpdateValues();
  query.VerifiedValues = std::move(types);
}

}  // namespace

bool InsertSourceStreams(const TDataQuery& insert) {
  if (insert.StatementKind != skInsert || insert.SubQueries.size() != 1) return false;
  const TDataQuery& select = *insert.SubQueries.front();
  const TSourceTable* target = insert.FirstSourceTable();
  const TSourceTable* source = select.FirstSourceTable();
  if (target == nullptr || source == nullptr || target->Directory == nullptr || source->Directory == nullptr ||
      !target->Cursor || !source->Cursor || target->Cursor->Remote() != nullptr ||
      source->Cursor->Remote() != nullptr)
    return false;
  // Rows met one by one, from one table, each row final when it is made.
  if (select.QueryRole != qrInsertSource || select.LiveResult || select.SetOperation != soNone ||
      !select.SetQueries.empty() || !select.SubQueries.empty() || select.SourceTables.size() != 1 ||
      select.HasJoins || !select.JoinExpressions.empty() || select.Distinct || select.HasGroupBy ||
      select.HasHaving || select.SingleGroupedRow || select.HasAggregateColumns || select.HasOrderBy ||
      select.TopCount >= 0 || select.MaxRowCount >= 0 || select.SelectIdentity || select.HasCalculatedBlob ||
      !select.TargetTableName.empty() || select.CollectsSubQueryKeys())
    return false;
  for (const auto& column : select.ResultFields)
    if (column->ResultType == dtBlob) return false;
  if (insert.PlanWanted() || (insert.Statement != nullptr && insert.Statement->QueryProgressEvent())) return false;
  // A trigger may read or change any table.
  const TServiceHooks& hooks = GetDataEngine()->ServiceHooks();
  if (hooks.Trigger || hooks.ErrorTrigger) return false;
  // Rows still to come must not see the ones written.
  if (target->Cursor->Table() != nullptr && target->Cursor->Table() == source->Cursor->Table()) return false;
  return target->Directory->Path() != source->Directory->Path() ||
         CompareShortText(target->TableName, source->TableName) != 0;
}

void ExecuteDataChange(TDataQuery& query) {
  query.RowsAffected = 0;
  const bool insertValues = query.StatementKind == skInsert && query.SubQueries.empty();
  const bool insertSelect = query.StatementKind == skInsert && !query.SubQueries.empty();
  // The sources' state of the last run is dropped (the WHERE condition
  // takes the parameters' types again); all but INSERT ... VALUES write
  // "Tables Involved".
  query.PrepareSources(insertValues);
  if (insertValues) query.RefreshAutoIncTables();
  if (query.Statement->ParameterCount > 0 && query.StatementKind != skDelete && !insertSelect) VerifyValues(query);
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
