// SELECT execution: the result decided at preparation (live: the filtered
// source cursor; canned: rows copied into an answer table created here),
// the row producers, aggregates, HAVING, DISTINCT, TOP and the order of the
// result, and the plan lines of the result set.
#include "engine/sql/sql_select_exec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/definition_checks.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/locale_compare.h"
#include "engine/values/number_utils.h"
#include "engine/values/path_names.h"
#include "engine/values/short_copy.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/os/files.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

constexpr uint8_t kNaturalOrder = 255;
constexpr uint8_t kCompressionDupByte = 1;
constexpr uint8_t kCompressionFull = 3;
constexpr int kMaxAnswerKeyFields = 127;
// A group row written back: its keys stay unique (the primary index ends
// with the RecordID) and its hash is of no use to a grouped result.
constexpr TModifyOptions kGroupWrite{.Unlock = true, .SkipUniqueCheck = true, .Reposition = false, .ComputeHash = false};
// An answer row: every unique index of an answer table ends with the
// RecordID, so no key of a new row can be there already.
constexpr TAppendOptions kAnswerAppend{.Reposition = false, .SkipUniqueCheck = true};
// The held rows of one answer in a server's session (past it they are stored).
constexpr size_t kMaxServerHeldBytes = size_t{1} << 20;

template <typename T>
T ReadAt(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

bool IsAggregateNode(const TExpToken* node) {
  return node && node->Kind == kindFunction && IsAggregateCode(node->Operator);
}

// The expression a column evaluates per source row: the argument of an
// aggregate, else the whole expression.
TExpToken* RowExpression(const TResultField& field) {
  TExpToken* expression = field.Expression.get();
  if (field.Aggregate != agNone && IsAggregateNode(expression)) return expression->GetArgument(0);
  return expression;
}

void ReadBlobValue(TCursorRecordFront& cursor, int fieldNumber, const TFieldDefinition& field, const uint8_t* record,
                   TExpToken* column) {
  const bool memo = field.SubType == stMemo;
  const uint8_t* stored = record ? record + field.Offset : nullptr;
  column->IsNull = stored == nullptr || stored[0] == 0 ? 1 : 0;
  if (column->IsNull) {
    column->SetDataSize(memo ? 1 : 0);
    if (memo) column->Value()[0] = 0;
    return;
  }
  uint8_t* writable = const_cast<uint8_t*>(record);
  cursor.OpenBlob(fieldNumber, writable, kBlobRead, true, true);
  const int32_t size = cursor.GetBlobSize(fieldNumber, writable, true);
  column->SetDataSize(size + (memo ? 1 : 0));
  if (size > 0) cursor.GetBlob(fieldNumber, writable, 0, column->Value(), size, true);
  if (memo) column->Value()[size] = 0;
  cursor.FreeBlob(fieldNumber, writable, true);
}

void ReadCursorField(TDataCursor& cursor, const uint8_t* record, TExpToken* column) {
  const TFieldDefinition& field = cursor.GetPhysicalFieldDef(column->FieldNumber);
  if (field.DataType == dtBlob) {
    ReadBlobValue(cursor, column->FieldNumber, field, record, column);
    return;
  }
  void* source = column->Source;
  ReadFieldForExpression(cursor, record, column, field);
  column->Source = source;
}

int CompareValues(uint8_t type, const uint8_t* a, const uint8_t* b, uint32_t locale, bool& comparable) {
  comparable = true;
  const auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  switch (type) {
    case dtString:
      return LocaleCompare(locale, reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), 0, false);
    case dtSmallInt:
      return order(ReadAt<int16_t>(a), ReadAt<int16_t>(b));
    case dtWord:
      return order(ReadAt<uint16_t>(a), ReadAt<uint16_t>(b));
    case dtInteger:
    case dtDate:
    case dtTime:
      return order(ReadAt<int32_t>(a), ReadAt<int32_t>(b));
    case dtLargeInt:
      return order(ReadAt<int64_t>(a), ReadAt<int64_t>(b));
    case dtFloat:
    case dtTimeStamp:
      return order(ReadAt<double>(a), ReadAt<double>(b));
    case dtDecimal:
      return order(DecimalToCurrency(a), DecimalToCurrency(b));
    default:
      comparable = false;
      return 0;
  }
}

// a + b in the field's type; false, with a unchanged, when the sum is
// beyond the type's range.
bool AddValues(uint8_t type, uint8_t scale, uint8_t* a, const uint8_t* b) {
  switch (type) {
    case dtSmallInt: {
      int16_t sum = 0;
      if (__builtin_add_overflow(ReadAt<int16_t>(a), ReadAt<int16_t>(b), &sum)) return false;
      WriteAt<int16_t>(a, sum);
      break;
    }
    case dtWord: {
      uint16_t sum = 0;
      if (__builtin_add_overflow(ReadAt<uint16_t>(a), ReadAt<uint16_t>(b), &sum)) return false;
      WriteAt<uint16_t>(a, sum);
      break;
    }
    case dtInteger:
    case dtDate:
    case dtTime: {
      int32_t sum = 0;
      if (__builtin_add_overflow(ReadAt<int32_t>(a), ReadAt<int32_t>(b), &sum)) return false;
      WriteAt<int32_t>(a, sum);
      break;
    }
    case dtLargeInt: {
      int64_t sum = 0;
      if (__builtin_add_overflow(ReadAt<int64_t>(a), ReadAt<int64_t>(b), &sum)) return false;
      WriteAt<int64_t>(a, sum);
      break;
    }
    case dtFloat:
    case dtTimeStamp:
      WriteAt<double>(a, ReadAt<double>(a) + ReadAt<double>(b));
      break;
    case dtDecimal: {
      Currency sum = 0;
      if (__builtin_add_overflow(DecimalToCurrency(a), DecimalToCurrency(b), &sum)) return false;
      CurrencyToDecimal(sum, scale, a);
      break;
    }
    default:
      break;
  }
  return true;
}

// Quotient rounded to the nearest, halves to even; count is positive.
Currency DivideCurrency(Currency value, int64_t count) {
  Currency quotient = value / count;
  const __int128 twice = 2 * static_cast<__int128>(value % count < 0 ? -(value % count) : value % count);
  if (twice > count || (twice == count && quotient % 2 != 0)) quotient += value < 0 ? -1 : 1;
  return quotient;
}

}  // namespace

// ---- values -------------------------------------------------------------------------------

Currency DecimalToCurrency(const uint8_t* decimal) {
  const int precision = std::min<int>(decimal[0], kDecimalPrecision);
  const bool negative = (decimal[1] & 0x80) != 0;
  const int scale = std::min(decimal[1] & 0x3F, precision);
  const auto digit = [&](int i) {
    const uint8_t byte = decimal[2 + i / 2];
    return (i % 2 == 0 ? byte >> 4 : byte & 0x0F) % 10;
  };
  // Whole digits and up to four fraction digits, the fifth rounding.
  const int kept = precision - scale + std::min(scale, 4);
  __int128 value = 0;
  for (int i = 0; i < kept; ++i) value = value * 10 + digit(i);
  for (int i = scale; i < 4; ++i) value *= 10;
  if (scale > 4 && digit(kept) >= 5) value += 1;
  if (value > INT64_MAX) value = INT64_MAX;
  return static_cast<Currency>(negative ? -value : value);
}

void CurrencyToDecimal(Currency value, uint8_t scale, uint8_t* decimal) {
  CurrencyToBcdValue(value, kDecimalPrecision, scale, decimal);
}

bool StoreFieldValue(TCursorRecordFront& cursor, const TFieldDefinition& field, uint8_t* record, const TExpToken& value) {
  uint8_t* stored = record + field.Offset;
  if (value.IsNull) {
    stored[0] = 0;
    std::memset(stored + 1, 0, field.PhysicalSize);
    return true;
  }
  if (field.DataType == dtBlob) {
    int32_t length = std::max(0, std::min(value.DataSize, value.ValueCapacity()));
    if (field.SubType == stMemo && value.DataType != dtBlob && length > 0) length = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value.Value()), length));
    else if (field.SubType == stMemo && length > 0 && value.Value()[length - 1] == 0) --length;
    cursor.OpenBlob(field.FieldNumber, record, kBlobReadWrite, true, true);
    cursor.TruncateBlob(field.FieldNumber, record, 0, true);
    if (length > 0) cursor.PutBlob(field.FieldNumber, record, 0, value.Value(), length, true);
    return true;
  }
  uint8_t* target = stored + 1;
  if (field.DataType == dtString) {
    const size_t room = field.PhysicalSize > 0 ? field.PhysicalSize - 1u : 0u;
    const size_t length =
        value.Value() ? strnlen(reinterpret_cast<const char*>(value.Value()),
                                std::min<size_t>(room, static_cast<size_t>(std::max(0, value.ValueCapacity()))))
                      : 0;
    std::memset(target, 0, field.PhysicalSize);
    if (length > 0) std::memcpy(target, value.Value(), length);
    stored[0] = length > 0 ? 1 : 0;  // '' is NULL
    return true;
  }
  if (field.DataType == dtBytes || field.DataType == dtVarBytes) {
    std::memset(target, 0, field.PhysicalSize);
    const int32_t length = std::min<int32_t>(std::max(0, value.DataSize), field.PhysicalSize);
    if (length > 0 && value.Value()) std::memcpy(target, value.Value(), static_cast<size_t>(length));
    stored[0] = 1;
    return true;
  }
  if (value.DataType == field.DataType && field.DataType != dtDecimal) {
    std::memcpy(target, value.Value(), field.PhysicalSize);
  } else if (field.DataType == dtDecimal && value.DataType == dtDecimal) {
    CurrencyToDecimal(DecimalToCurrency(value.Value()), field.Scale, target);
  } else if (field.DataType == dtBoolean && value.DataType == dtBoolean) {
    std::memcpy(target, value.Value(), 2);
  } else {
    bool overflow = false;
    if (!ConvertNumericValue(value.DataType, value.Value(), field.DataType, field.Scale, target, overflow))
      return false;
  }
  stored[0] = 1;
  return true;
}

void ReadSourceFieldValue(void* owner, const void*, TExpToken* column) {
  auto* query = static_cast<TDataQuery*>(owner);
  auto* table = static_cast<TSourceTable*>(column->Source);
  if (!table) table = query->FirstSourceTable();
  ReadCursorField(*table->Cursor, table->RecordBuffer.data(), column);
}

void ReadAnswerFieldValue(void* owner, const void* record, TExpToken* column) {
  auto* query = static_cast<TDataQuery*>(owner);
  ReadCursorField(*query->ResultCursor, static_cast<const uint8_t*>(record), column);
}

// ---- preparation ------------------------------------------------------------------------------

void TDataQuery::PrepareSelectResult() {
  OrderByIndexMatched = false;
  OrderByIndexNumber = 0;
  OrderByIndexReversed = false;
  OrderByOnCalculated = false;
  LiveResult = false;
  if (!SelectIdentity) DecideOrderByIndex();
  const bool own = QueryRole == qrStatement && SetOperation == soNone;
  if (!SelectIdentity && own && !OrderByIndexMatched && ReversedOrderIndex >= 0) {
    // The exact reverse of an index: live when nothing else asks for a
    // copy, walking that index backwards; else copied and sorted.
    OrderByIndexMatched = true;
    OrderByIndexNumber = static_cast<uint8_t>(ReversedOrderIndex);
    OrderByIndexReversed = IsLiveResultPossible();
    if (!OrderByIndexReversed) {
      OrderByIndexMatched = false;
      OrderByIndexNumber = 0;
    }
  }
  if (!SelectIdentity && IsLiveResultPossible()) {
    LiveResult = true;
    ResultSharesSourceCursor = true;
    TDataCursor& cursor = *FirstSourceTable()->Cursor;
    // The statement's own result: an answer cursor that holds one more use
    // of its table until it closes (a source cursor opens without one).
    if (own && !cursor.Modes().Answer) {
      cursor.Modes().Answer = true;
      if (cursor.Modes().NaturalOrderSource && cursor.Table() != nullptr) cursor.Table()->AddReference();
    }
    SetLiveFieldDefs();
    // Without ORDER BY the number is 0: the primary index's order, as a
    // copied result of the same query gives it.
    cursor.Navigator().SetIndexNumberAtBegin(own ? OrderByIndexNumber : kNaturalOrder, own && OrderByIndexReversed);
    AllocateSourceBuffers();
    return;
  }
  if (TopCount < 0) OrderByIndexMatched = false;
  AllocateSourceBuffers();
  if (ResultCursor) ResultCursor->Modes().ReadOnly = false;
  OpenSelectAnswerCursor();
  // SELECT ... INTO replaces its table when it runs, not when prepared; a
  // sub-query whose rows go to its lookup has none unless a run needs it.
  if (CollectsSubQueryKeys())
    PrepareSubQueryKeyFields();
  else if (TargetTableName.empty())
    CreateAnswerTable();
  // Only the statement's runs write its copy of the rows (ExecuteStatement).
  if (CannedForUsers() && ResultCursor->IsOpen()) ResultCursor->Modes().ReadOnly = true;
}

void TDataQuery::DecideOrderByIndex() {
  OrderByIndexMatched = false;
  OrderByIndexNumber = 0;
  ReversedOrderIndex = -1;
  OrderByOnCalculated = false;
  if (!HasOrderBy || OrderByFields.empty()) return;
  TSourceTable* driver = FirstSourceTable();
  if (!driver || !driver->Cursor) return;
  TIndexDefinition wanted;
  int count = 0;
  bool anyDescending = false;
  for (const auto& item : OrderByFields) {
    if (item->ColumnNumber < 1 || item->ColumnNumber > static_cast<int32_t>(ResultFields.size())) return;
    const TResultField& column = *ResultFields[static_cast<size_t>(item->ColumnNumber - 1)];
    if (column.Calculated || column.Aggregate != agNone) {
      OrderByOnCalculated = true;
      return;
    }
    // A column of another table is no order of the driver's indexes.
    if (column.SourceTable != driver || count >= kMaxKeyFields - 1) return;
    wanted.FieldNumbers[count] = column.SourceFieldNumber;
    wanted.FieldDescending[count] = item->Descending ? 1 : 0;
    anyDescending = anyDescending || item->Descending;
    ++count;
  }
  wanted.KeyFieldCount = static_cast<uint8_t>(count);
  wanted.Descending = anyDescending;
  wanted.CaseInsensitive = OrderByNoCase;
  if (!SetQueries.empty()) return;
  TDataCursor& cursor = *driver->Cursor;
  for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    const TIndexDefinition& index = cursor.GetIndexDef(slot);
    if (index.FullText || index.KeyFieldCount == 0) continue;
    if (cursor.IndexMatches(wanted, index, !ImplicitOrderBy, true)) {
      OrderByIndexMatched = true;
      OrderByIndexNumber = static_cast<uint8_t>(slot);
      return;
    }
  }
  if (ImplicitOrderBy) return;
  // Every column's direction turned round: an index in that order, walked
  // backwards, gives the one asked for (NULLs, the lowest keys, come last
  // where a column descends, as in a sorted copy).
  TIndexDefinition reversed = wanted;
  reversed.Descending = false;
  for (int i = 0; i < count; ++i) {
    reversed.FieldDescending[i] = wanted.FieldDescending[i] != 0 ? 0 : 1;
    reversed.Descending = reversed.Descending || reversed.FieldDescending[i] != 0;
  }
  for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    const TIndexDefinition& index = cursor.GetIndexDef(slot);
    if (index.FullText || index.KeyFieldCount == 0) continue;
    if (cursor.IndexMatches(reversed, index, true, true)) {
      ReversedOrderIndex = slot;
      return;
    }
  }
}

bool TDataQuery::IsLiveResultPossible() const {
  if (!RequestLive || !TargetTableName.empty() || Distinct || SourceTables.size() != 1 || HasJoins ||
      !JoinExpressions.empty() || HasGroupBy || HasHaving || HasCalculatedBlob || TopCount >= 0 ||
      !SetQueries.empty() || SetOperation != soNone || !SubQueries.empty())
    return false;
  if (HasOrderBy && (!OrderByIndexMatched || OrderByOnCalculated)) return false;
  if (QueryRole == qrStatement) return true;
  if (QueryRole == qrSubQuery) return !HasCalculatedColumns;
  return false;  // the source SELECT of an INSERT is copied
}

void TDataQuery::SetLiveFieldDefs() {
  TDataCursor& cursor = *FirstSourceTable()->Cursor;
  if (ShowsStoredFields(cursor)) {
    cursor.ShowStoredFields();
    return;
  }
  std::vector<TFieldDefinition> fields;
  std::vector<TExpToken*> expressions;
  for (const auto& column : ResultFields) {
    TFieldDefinition field;
    if (column->Calculated || column->SourceFieldNumber < 1) {
      field.DataType = column->ResultType;
      field.SubType = column->ResultSubtype;
      if (field.DataType == dtString) field.Size = static_cast<uint16_t>(std::max(1, column->ResultSize - 1));
      if (field.DataType == dtBytes || field.DataType == dtVarBytes) field.Size = column->ResultSize;
      if (field.DataType == dtDecimal) field.Scale = column->ResultScale;
      field.Calculated = true;
      expressions.push_back(column->Expression.get());
    } else {
      field = cursor.GetPhysicalFieldDef(column->SourceFieldNumber);
      expressions.push_back(nullptr);
    }
    field.FieldNumber = column->ResultFieldNumber;
    field.Name = column->ColumnName.substr(0, kMaxFieldNameLength);
    fields.push_back(field);
  }
  cursor.SetFieldDefs(fields, expressions);
}

// Every field of the table, in its order, under its own name: the columns
// SetLiveFieldDefs would give the table's definitions unchanged.
bool TDataQuery::ShowsStoredFields(const TDataCursor& cursor) const {
  if (cursor.Modes().Restructure) return false;
  const std::vector<TCursorField>& stored = cursor.Codec().StoredFields();
  if (ResultFields.size() != stored.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    const TResultField& column = *ResultFields[i];
    const TFieldDefinition& field = stored[i].Definition;
    const auto number = static_cast<int32_t>(i + 1);
    if (column.Calculated || column.Aggregate != agNone || column.SourceFieldNumber != number ||
        column.ResultFieldNumber != number || field.FieldNumber != number || column.ColumnName != field.Name)
      return false;
  }
  return true;
}

void TDataQuery::OpenSelectAnswerCursor() {
  if (ResultCursor) return;
  TDataSession& session = Session();
  if (!TargetTableName.empty()) {
    OpenAnswerCursor();
    return;
  }
  TOpenDirectoryOptions options;
  ResultDirectory = session.OpenDataDirectory(std::string(), session.GetPrivateDirectory(), options);
  ResultCursor = std::make_unique<TDataCursor>(*ResultDirectory);
}

std::vector<TFieldDefinition> TDataQuery::AnswerFields(uint32_t& blobBlockSize) {
  std::vector<TFieldDefinition> fields;
  if (SelectIdentity) {
    TFieldDefinition field;
    field.FieldNumber = 1;
    field.Name = "Identity";
    field.DataType = dtInteger;
    fields.push_back(field);
    return fields;
  }
  for (const auto& column : ResultFields) {
    TFieldDefinition field;
    const bool plain = !column->Calculated && column->Aggregate == agNone && column->SourceTable &&
                       column->SourceFieldNumber > 0;
    if (plain) {
      TDataCursor& source = *column->SourceTable->Cursor;
      field = source.GetPhysicalFieldDef(column->SourceFieldNumber);
      if (field.DataType == dtBlob) blobBlockSize = std::max(blobBlockSize, source.GetBlobBlockSize());
    } else {
      field.DataType = column->ResultType;
      field.SubType = column->ResultSubtype;
      if (field.DataType == dtString) field.Size = static_cast<uint16_t>(std::max(1, column->ResultSize - 1));
      if (field.DataType == dtDecimal) field.Scale = column->ResultScale;
      if (field.DataType == dtBytes || field.DataType == dtVarBytes) field.Size = column->ResultSize;
      if (field.DataType == dtInteger && field.SubType == stAutoInc) field.SubType = stNone;
    }
    if (field.DataType == dtInteger && field.SubType == stAutoInc) field.SubType = stNone;
    field.FieldNumber = column->ResultFieldNumber;
    field.Name = column->ColumnName.substr(0, kMaxFieldNameLength);
    field.Description.clear();
    field.Required = false;
    field.CharCase = fcNoChange;
    field.MinValue.clear();
    field.MaxValue.clear();
    field.DefaultValue.clear();
    field.Compression = 0;
    field.Calculated = false;
    fields.push_back(field);
  }
  const auto addSystem = [&](const std::string& name, uint8_t type) {
    TFieldDefinition field;
    field.FieldNumber = static_cast<int32_t>(fields.size() + 1);
    field.Name = name + std::to_string(field.FieldNumber);
    field.DataType = type;
    fields.push_back(field);
    return static_cast<int16_t>(field.FieldNumber);
  };
  for (auto& column : ResultFields) {
    if (column->Aggregate == agAverage) column->CountField = addSystem("Sys__Avg__Count", dtInteger);
    if (column->Aggregate == agStdDev) {
      column->CountField = addSystem("Sys__StdDev__Count", dtInteger);
      column->SumField = addSystem("Sys__StdDev__Sum", dtFloat);
    }
  }
  return fields;
}

// The answer's fields checked with their offsets, as its table gives them.
void TDataQuery::PrepareSubQueryKeyFields() {
  uint32_t blobBlockSize = BlobBlockSize;
  std::vector<TFieldDefinition> fields = AnswerFields(blobBlockSize);
  CheckFieldDefinitions(TDefinitionNames{}, true, false, fields);
  int32_t size = kFirstFieldOffset;
  for (const TFieldDefinition& field : fields) size = std::max<int32_t>(size, field.Offset + field.PhysicalSize + 1);
  SubQueryKeyFields = std::move(fields);
  SubQueryKeyRowSize = size;
}

const TFieldDefinition& TDataQuery::SubQueryKeyField(int fieldNumber) const {
  for (const TFieldDefinition& field : SubQueryKeyFields)
    if (field.FieldNumber == fieldNumber) return field;
  RaiseExecutionError("Internal error: the sub-query has no column " + std::to_string(fieldNumber));
  return SubQueryKeyFields.front();
}

void TDataQuery::CreateAnswerTable() {
  TDataCursor& answer = *ResultCursor;
  // The free name and the new table's files are looked for with one listing.
  platform::os::FolderListingScope listing;
  if (answer.TableName().empty()) {
    TDataSession& session = Session();
    const std::string tableName =
        ExtractFileBaseName(ResultDirectory->GetUniqueTableName(), session.Engine().Settings().TableDataExtension);
    answer.SetTableName(tableName);
    answer.SetDisplayTableName("query (" + tableName + ")");
  }
  TIndexDefinitions indexes{};
  int indexCount = 0;
  uint32_t blobBlockSize = BlobBlockSize;
  std::vector<TFieldDefinition> fields = AnswerFields(blobBlockSize);
  if (SelectIdentity) {
    indexes[0] = MakeDefaultPrimaryIndex();
  } else {
    // The primary index: the ORDER BY columns, else the driver's primary
    // key columns that are plain columns of the result; the RecordID last.
    TIndexDefinition& primary = indexes[0];
    primary.Unique = true;
    primary.Compression = kCompressionFull;
    int count = 0;
    if (HasOrderBy) {
      bool allDescending = true;
      for (const auto& item : OrderByFields) {
        if (count >= kMaxAnswerKeyFields) break;
        primary.FieldNumbers[count] = static_cast<int16_t>(item->ColumnNumber);
        primary.FieldDescending[count] = item->Descending ? 1 : 0;
        allDescending = allDescending && item->Descending;
        ++count;
      }
      primary.Descending = allDescending;
      primary.CaseInsensitive = OrderByNoCase;
    } else if (TSourceTable* driver = FirstSourceTable(); driver && !(HasGroupBy && !SingleGroupedRow)) {
      const TIndexDefinition& key = driver->Cursor->GetIndexDef(0);
      for (int i = 0; i < key.KeyFieldCount && count < kMaxAnswerKeyFields; ++i) {
        for (const auto& column : ResultFields) {
          if (column->Calculated || column->Aggregate != agNone || column->SourceTable != driver ||
              column->SourceFieldNumber != key.FieldNumbers[i])
            continue;
          primary.FieldNumbers[count] = column->ResultFieldNumber;
          primary.FieldDescending[count] = key.FieldDescending[i];
          ++count;
          break;
        }
      }
      primary.CaseInsensitive = key.CaseInsensitive;
    }
    if (HasGroupBy && !SingleGroupedRow) {
      TIndexDefinition& group = indexes[1];
      group.Name = "GroupBy";
      group.Compression = kCompressionFull;
      int groupCount = 0;
      for (const auto& item : GroupByFields) {
        if (groupCount >= kMaxKeyFields - 1) break;
        group.FieldNumbers[groupCount++] = static_cast<int16_t>(item->ColumnNumber);
      }
      group.KeyFieldCount = static_cast<uint8_t>(groupCount);
      indexCount = 1;
      if (!HasOrderBy) {
        for (int i = 0; i < groupCount; ++i) primary.FieldNumbers[i] = group.FieldNumbers[i];
        count = groupCount;
      }
    } else if (Distinct) {
      TIndexDefinition& distinct = indexes[1];
      distinct.Name = "Distinct";
      distinct.Compression = kCompressionDupByte;
      distinct.FieldNumbers[0] = static_cast<int16_t>(kRecordHashFieldNumber);
      distinct.KeyFieldCount = 1;
      indexCount = 1;
    }
    if (count == 0) {
      primary = MakeDefaultPrimaryIndex();
    } else {
      primary.FieldNumbers[count++] = static_cast<int16_t>(kRecordIdFieldNumber);
      primary.KeyFieldCount = static_cast<uint8_t>(count);
    }
  }

  TNewTableOptions options;
  options.LocaleID = LocaleId;
  options.UserMajorVersion = UserMajorVersion;
  options.UserMinorVersion = UserMinorVersion;
  options.Encrypted = Encrypted;
  options.Password = Password;
  options.Description = Description;
  options.IndexPageSize = ComputeIndexPageSize(fields, indexes, indexCount);
  options.BlobBlockSize = blobBlockSize;
  options.KeepOpen = true;
  answer.Modes().Exclusive = true;
  answer.Modes().Temporary = TargetTableName.empty();
  answer.Modes().Answer = true;
  answer.Modes().NoTriggers = true;
  TDataSession& session = Session();
  const bool addPassword = Encrypted && !Password.empty() && !session.HasPassword(Password);
  if (addPassword) session.AddPassword(Password);
  try {
    indexes[kFullTextSlot] = MakeEmptyFullTextIndex();
    answer.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, true, fields, indexCount, indexes);
    answer.OpenCursor();
  } catch (...) {
    if (addPassword) session.RemovePassword(Password);
    throw;
  }
  if (addPassword) session.RemovePassword(Password);
  // Hidden aggregates and the system columns are the engine's own; the
  // identity answer's one column is its result.
  if (SelectIdentity) return;
  for (int n = 1; n <= answer.FieldCount(); ++n) {
    const bool hidden = n > static_cast<int>(ResultFields.size()) ||
                        ResultFields[static_cast<size_t>(n - 1)]->HiddenAggregate;
    if (hidden) answer.SetFieldHidden(n, true);
  }
}

// ---- execution ------------------------------------------------------------------------------------

namespace {

// The groups of a GROUP BY while the source is read: each group's answer
// row in memory, found by its key of the answer's "GroupBy" index under
// that index's own comparison (what a search of the index would match):
// by the key's bytes unless a text field compares by locale.
class TGroupTable {
 public:
  // Groups held in memory before the rest go through the index.
  static constexpr int64_t kMemoryLimit = 64 << 20;

  explicit TGroupTable(TDataCursor& answer) : answer_(answer) {
    const TKeyDescriptor& keys = answer.KeyDescriptor();
    keyLength_ = keys.KeyLength;
    // A key of an index that is not unique ends with the record number.
    compared_ = keys.KeyLength - (keys.Unique ? 0 : 4);
    for (const TKeyField& field : keys.Fields)
      if (keys.LocaleId != 0 && field.Definition.DataType == dtString) byLocale_ = true;
    if (byLocale_) ordered_ = std::make_unique<TOrdered>(TKeyOrder{&answer, compared_});
  }

  // The group row of the row's key, else nullptr.
  uint8_t* Find(const uint8_t* row) {
    probe_.assign(static_cast<size_t>(keyLength_), 0);
    answer_.BuildKey(row, probe_.data());
    size_t at = 0;
    if (ordered_) {
      const auto found = ordered_->find(probe_.data());
      if (found == ordered_->end()) return nullptr;
      at = found->second;
    } else {
      const auto found = hashed_.find(Bytes(probe_.data()));
      if (found == hashed_.end()) return nullptr;
      at = found->second;
    }
    return rows_[at]->Row.data();
  }
  // A new group from the row (whose key Find built last); false when
  // memory is full.
  bool Add(const uint8_t* row, size_t rowSize) {
    const int64_t cost = static_cast<int64_t>(rowSize + probe_.size()) + 96;
    if (bytes_ + cost > kMemoryLimit) return false;
    auto entry = std::make_unique<TEntry>();
    entry->Key = probe_;
    entry->Row.assign(row, row + rowSize);
    if (ordered_)
      ordered_->emplace(entry->Key.data(), rows_.size());
    else
      hashed_.emplace(Bytes(entry->Key.data()), rows_.size());
    rows_.push_back(std::move(entry));
    bytes_ += cost;
    return true;
  }
  // Group rows in the order their groups were met.
  size_t Count() const { return rows_.size(); }
  uint8_t* Row(size_t i) { return rows_[i]->Row.data(); }
  void Clear() {
    if (ordered_) ordered_->clear();
    hashed_.clear();
    rows_.clear();
    bytes_ = 0;
  }

 private:
  struct TEntry {
    std::vector<uint8_t> Key;
    std::vector<uint8_t> Row;
  };
  struct TKeyOrder {
    const TDataCursor* Answer;
    int32_t Length;
    bool operator()(const uint8_t* a, const uint8_t* b) const { return Answer->CompareKeys(a, b, Length) < 0; }
  };
  using TOrdered = std::map<const uint8_t*, size_t, TKeyOrder>;

  std::string_view Bytes(const uint8_t* key) const {
    return {reinterpret_cast<const char*>(key), static_cast<size_t>(compared_)};
  }

  TDataCursor& answer_;
  int32_t keyLength_ = 0;
  int32_t compared_ = 0;
  bool byLocale_ = false;
  std::vector<uint8_t> probe_;
  std::unique_ptr<TOrdered> ordered_;
  std::unordered_map<std::string_view, size_t> hashed_;
  std::vector<std::unique_ptr<TEntry>> rows_;
  int64_t bytes_ = 0;
};

// One execution of a canned SELECT over one source table.
class TSelectRun {
 public:
  explicit TSelectRun(TDataQuery& query)
      : q_(query), driver_(*query.FirstSourceTable()), source_(*driver_.Cursor), answer_(*query.ResultCursor) {}
  // The walk's condition goes back to the query, which may keep it for the
  // next execution.
  ~TSelectRun() {
    if (walkBorrowed_ && postFilter_) q_.WalkCondition = std::move(postFilter_);
    LiftSourceCap();
  }
  TSelectRun(const TSelectRun&) = delete;
  TSelectRun& operator=(const TSelectRun&) = delete;

  bool Run();

 private:
  struct TColumn {
    TResultField* Field = nullptr;
    const TFieldDefinition* Source = nullptr;
    const TFieldDefinition* Target = nullptr;
    const TFieldDefinition* Count = nullptr;
    const TFieldDefinition* Sum = nullptr;
    ExpressionPtr Prepared;  // calculated columns
    bool Copied = false;     // its bytes copied as they are (copies_)
  };
  // A plain or MIN/MAX column stored as its source field is: its bytes.
  struct TCopiedBytes {
    const TSourceTable* Table = nullptr;
    uint16_t From = 0;
    uint16_t To = 0;
    uint16_t Bytes = 0;
  };

  void PrepareColumns();
  const TFieldDefinition& TargetField(int fieldNumber) const {
    return keysOnly_ ? q_.SubQueryKeyField(fieldNumber) : answer_.GetPhysicalFieldDef(fieldNumber);
  }
  // Walks the driver's rows; take() handles one accepted row and returns
  // false to end the walk.
  void DriverLoop(bool useOrderIndex, const std::function<bool()>& take);
  // Stands on the first row of the TOP walk's key span (the first key not
  // below its start).
  bool SpanFirstRow();
  // The range walk: the records of the WHERE's key ranges, then each of
  // them in file order.
  void RangeRecords();
  bool RangeNextRow();
  bool UnderRowLimit() const;
  void BuildResultRow(uint8_t* row);
  void StoreConverted(const TColumn& column, uint8_t* row, const TExpToken& value);
  void EvaluateCalculatedColumns(uint8_t* row);
  void EvaluateAggregateExpressions(uint8_t* row);
  void AccumulateRow(const uint8_t* row, uint8_t* group);
  // A total its column's type cannot hold fails; it never wraps.
  [[noreturn]] void RaiseSumOverflow(const TFieldDefinition& target) const {
    q_.RaiseExecutionError("Numeric overflow in the total of the column " + target.Name);
  }
  void FinishAverages(uint8_t* row);
  void Append(uint8_t* row);
  // Appends between BeginBulk and EndBulk go in bulk where the answer allows
  // (in the primary index's order: natural order keeps a visible set per
  // write; it comes back afterwards). With hold the rows may stay in memory
  // as the cursor's pending answer (see TAnswerBulkAppend::HoldRows).
  void BeginBulk(bool hold = false);
  // Whether the answer is the statement's own canned result, read by its
  // caller and stored only when something needs its table.
  bool MayHoldRows() const;
  void EndBulk();
  // Once the held rows grow large, the source's record cache gives its
  // memory to them when the walk does not need it (TDataFile::CapGroups):
  // a walk in file order reads each record once, and a table the cache
  // holds whole is read again from the system's cache. The cap goes when
  // the rows are produced.
  void CapSourceGroups();
  void LiftSourceCap();
  void TopInsert(uint8_t* row);
  // Whether the row's ORDER BY key is not after the last kept row's (which
  // is read again after the kept rows changed): a row that sorts after
  // every kept row would only be appended to be deleted again.
  bool MaySortBeforeLastKept(const uint8_t* row);
  // Whether the source row may enter a full TOP, decided from its ORDER BY
  // fields alone when those are copied as they are (true when undecided):
  // the rest of a row that sorts after every kept one is never built.
  bool TopMayTake();
  void ProducePlainRows(bool distinct);
  void ProduceGroupedRows();
  void ProduceSingleGroupedRow();
  bool ShortcutRow();
  bool CollectKeys();
  void TakeWalkConditions();
  void TrimToTop();
  void DeleteWhere(const std::function<bool(const uint8_t*)>& drop);
  void RewriteRows(const std::function<void(uint8_t*)>& change);
  bool TopOrdered() const;

  TDataQuery& q_;
  TSourceTable& driver_;
  TDataCursor& source_;
  TDataCursor& answer_;
  std::vector<TColumn> columns_;
  std::vector<TCopiedBytes> copies_;
  bool allCopied_ = false;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> group_;
  ExpressionPtr postFilter_;
  bool walkBorrowed_ = false;  // postFilter_ is the query's WalkCondition
  ExpressionPtr scan_;
  bool aborted_ = false;
  // The rows go to the sub-query's lookup, built in the layout of its
  // answer fields: the answer table is not touched (it may not exist).
  bool keysOnly_ = false;
  // A walk in index order for TOP gives up after this many rows the
  // post-join filter rejects (-1: never); overBudget_ tells it did.
  int64_t rejectBudget_ = -1;
  bool overBudget_ = false;
  struct TTableStamp {
    int32_t Data = 0;
    int32_t Index = 0;
    uint32_t Rollback = 0;
    bool operator==(const TTableStamp&) const = default;
  };
  TTableStamp RangeStamp() const;
  TRecordsBitmap rangeRecords_;
  int32_t rangeAt_ = 0;
  TTableStamp rangeStamp_;
  bool rangeTested_ = false;  // the range walk tests each row
  int32_t taken_ = 0;
  int32_t answerRows_ = 0;  // rows TopInsert keeps
  std::vector<uint8_t> lastKeptKey_;
  std::vector<uint8_t> rowKey_;
  bool lastKeptKnown_ = false;
  int32_t orderKeyLength_ = -1;
  int32_t firstKeyLength_ = -1;  // the first ORDER BY field's segment
  // The copies that fill the answer key's ORDER BY fields (TopMayTake), into
  // a row of its own; topProbe_ is empty when they do not fill them all.
  std::vector<TCopiedBytes> topKeyCopies_;
  std::vector<uint8_t> topProbe_;
  bool topKeyCopiesKnown_ = false;
  // A first ORDER BY field the row's stored value decides against the last
  // kept row's (no key built) unless the two are equal or either is NULL.
  enum class TFirstOrder : uint8_t { Key, Integer, Float };
  TFirstOrder firstOrder_ = TFirstOrder::Key;
  bool lastFirstNull_ = true;
  int32_t lastFirstInteger_ = 0;
  double lastFirstFloat_ = 0;
  // -1, 0 or 1 as the stored first field (null flag, value) sorts before,
  // with or after the last kept row's; 0 also when it cannot tell.
  int FirstOrderSign(const uint8_t* stored) const;
  bool KnowLastKept();
  TAppendOptions appendOptions_ = kAnswerAppend;
  std::unique_ptr<TAnswerBulkAppend> bulk_;
  bool bulkFromNatural_ = false;
  TDataFile* cappedSource_ = nullptr;
  TExpToken value_;  // a converted column of the row being built
};

bool TSelectRun::TopOrdered() const {
  return q_.TopCount >= 0 && q_.SetQueries.empty() && !(q_.HasOrderBy && q_.OrderByIndexMatched);
}

void TSelectRun::PrepareColumns() {
  columns_.clear();
  copies_.clear();
  columns_.reserve(q_.ResultFields.size());
  for (auto& field : q_.ResultFields) {
    TColumn column;
    column.Field = field.get();
    column.Target = &TargetField(field->ResultFieldNumber);
    if (!field->Calculated && field->SourceTable && field->SourceFieldNumber > 0)
      column.Source = &field->SourceTable->Cursor->GetPhysicalFieldDef(field->SourceFieldNumber);
    if (field->CountField > 0) column.Count = &TargetField(field->CountField);
    if (field->SumField > 0) column.Sum = &TargetField(field->SumField);
    if (field->Calculated) {
      TExpToken* expression = field->ContainsAggregates ? field->Expression.get() : RowExpression(*field);
      if (expression) {
        const bool onAnswer = field->ContainsAggregates;
        column.Prepared = PrepareExpression(expression, &q_, onAnswer ? ReadAnswerFieldValue : ReadSourceFieldValue,
                                            false, false, q_.LocaleId);
      }
    }
    const TResultField& f = *field;
    if (!f.Calculated && !f.CountStar && column.Source &&
        (f.Aggregate == agNone || f.Aggregate == agMin || f.Aggregate == agMax) &&
        column.Source->DataType == column.Target->DataType && column.Source->DataType != dtBlob &&
        column.Source->PhysicalSize == column.Target->PhysicalSize) {
      column.Copied = true;
      copies_.push_back({f.SourceTable, column.Source->Offset, column.Target->Offset,
                         static_cast<uint16_t>(column.Source->PhysicalSize + 1u)});
    }
    columns_.push_back(std::move(column));
  }
  allCopied_ = copies_.size() == columns_.size();
}

bool TSelectRun::UnderRowLimit() const {
  if (q_.MaxRowCount >= 0 && taken_ >= q_.MaxRowCount) return false;
  const bool topStops = q_.TopCount >= 0 && q_.SetQueries.empty() && !q_.HasHaving && !q_.HasGroupBy &&
                        !q_.Distinct && (!q_.HasOrderBy || q_.OrderByIndexMatched);
  return !(topStops && taken_ >= q_.TopCount);
}

void TSelectRun::DriverLoop(bool useOrderIndex, const std::function<bool()>& take) {
  const bool singleKey = q_.WalkSingleKey;
  if (singleKey)
    source_.SetIndexNumber(static_cast<uint8_t>(q_.WalkSlot));
  else
    source_.SetIndexNumber(useOrderIndex && q_.HasOrderBy && q_.OrderByIndexMatched ? q_.OrderByIndexNumber
                                                                                     : kNaturalOrder);
  if (postFilter_ && !ExpressionHasFields(postFilter_.get())) {
    EvaluateExpression(postFilter_.get(), nullptr, &q_, q_.LocaleId, ReadSourceFieldValue);
    if (!IsConditionTrue(postFilter_.get())) return;
  }
  const bool progress = static_cast<bool>(q_.Statement->QueryProgressEvent());
  const int step = progress ? std::max(1, q_.Statement->GetProgressStep()) : 100;
  const int64_t total = progress ? std::max<int64_t>(1, source_.GetRecordCount()) : 1;
  int lastReported = 0;
  int64_t counted = 0;
  int32_t lastPhysical = -1;
  uint8_t* record = driver_.RecordBuffer.data();
  if (scan_ && !ExpressionHasFields(scan_.get())) {
    EvaluateExpression(scan_.get(), nullptr, &q_, q_.LocaleId, ReadSourceFieldValue);
    if (!IsConditionTrue(scan_.get())) return;
  }
  // A TOP walk over the span of its condition's keys, or the one key a
  // unique index gives.
  const bool span = (rejectBudget_ >= 0 || singleKey) && !q_.WalkStartKey.empty();
  const bool range = q_.WalkRange && !span && source_.IsNaturalOrder();
  if (range) {
    RangeRecords();
    rangeAt_ = 0;
  }
  TKeyBuffer key{};
  const int32_t keyLength = source_.KeyDescriptor().KeyLength;
  const auto first = [&] { return span ? SpanFirstRow() : range ? RangeNextRow() : q_.DriverFirstRow(); };
  const auto next = [&] { return !singleKey && (range ? RangeNextRow() : q_.DriverNextRow()); };
  for (bool more = first(); more; more = next()) {
    if (span) {
      // The entry the walk stands on holds the row's key.
      if (!source_.GetCurrentKey(key.data())) source_.BuildKey(record, key.data());
      if (source_.KeyDescriptor().CompareKeys(key.data(), q_.WalkEndKey.data(), keyLength) > 0) break;
    }
    if (progress) {
      const int32_t physical = source_.GetPhysicalRecordNumber();
      if (physical != lastPhysical) {
        lastPhysical = physical;
        const int percent = static_cast<int>(std::min<int64_t>(100, ++counted * 100 / total));
        if (percent >= lastReported + step) {
          lastReported = percent;
          q_.ReportQueryProgress(percent, aborted_);
          if (aborted_) break;
        }
      }
    }
    if (scan_) {
      EvaluateExpression(scan_.get(), record, &q_, q_.LocaleId, ReadSourceFieldValue);
      if (!IsConditionTrue(scan_.get())) continue;
    }
    if (postFilter_ && !(span && q_.WalkExact) && !(range && !rangeTested_)) {
      EvaluateExpression(postFilter_.get(), record, &q_, q_.LocaleId, ReadSourceFieldValue);
      if (!IsConditionTrue(postFilter_.get())) {
        if (rejectBudget_ >= 0 && --rejectBudget_ < 0) {
          overBudget_ = true;
          break;
        }
        continue;
      }
    }
    if (!UnderRowLimit()) break;
    ++taken_;
    const bool wanted = take();
    if (q_.HasBlobColumns)
      for (auto& table : q_.SourceTables) table->Cursor->FreeAllBlobs(false);
    if (!wanted) break;
  }
  if (progress && !aborted_ && lastReported != 100) q_.ReportQueryProgress(100, aborted_);
}

void TSelectRun::RangeRecords() {
  driver_.AtEnd = false;
  driver_.AtBeginning = false;
  TReadLockScope scope(source_);
  driver_.Optimizer().ScanKeyRanges(q_.WalkSlot, q_.WalkRanges, rangeRecords_);
  rangeStamp_ = RangeStamp();
}

TSelectRun::TTableStamp TSelectRun::RangeStamp() const {
  const TDataTable* table = source_.Table();
  if (table == nullptr) return {};
  return {table->GetDataChangeCount(), table->GetIndexChangeCount(), table->GetRollbackCount()};
}

bool TSelectRun::RangeNextRow() {
  uint8_t* record = driver_.RecordBuffer.data();
  while (rangeRecords_.FindNext(rangeAt_)) {
    source_.GotoPhysicalRecord(rangeAt_);
    const bool read = source_.GetPhysicalRecordNumber() == rangeAt_ &&
                      source_.GetCurRecord(record, false) == TDataCursor::kResultOk &&
                      source_.GetPhysicalRecordNumber() == rangeAt_ && TDataCursor::GetRecordStatus(record) == 0;
    if (!rangeTested_ && RangeStamp() != rangeStamp_) {
      // The table changed since its keys were read: they are read again
      // (this record with them), and from here each row is tested.
      rangeTested_ = true;
      const int32_t at = rangeAt_ - 1;
      RangeRecords();
      rangeAt_ = at;
      continue;
    }
    if (read) return true;
  }
  return false;
}

bool TSelectRun::SpanFirstRow() {
  uint8_t* record = driver_.RecordBuffer.data();
  driver_.AtEnd = false;
  driver_.AtBeginning = false;
  source_.SearchKey(q_.WalkStartKey.data(), true, false);
  if (source_.GetCurRecord(record, false) == TDataCursor::kResultOk && TDataCursor::GetRecordStatus(record) == 0)
    return true;
  return q_.DriverNextRow();
}

void TSelectRun::StoreConverted(const TColumn& column, uint8_t* row, const TExpToken& value) {
  const TFieldDefinition& target = *column.Target;
  uint8_t* stored = row + target.Offset;
  const uint8_t aggregate = column.Field->Aggregate;
  if (value.IsNull) {
    stored[0] = 0;
    if (aggregate == agCount) {
      stored[0] = 1;
      WriteAt<int32_t>(stored + 1, 0);
    }
    if (column.Count) {
      row[column.Count->Offset] = 1;
      WriteAt<int32_t>(row + column.Count->Offset + 1, 0);
    }
    return;
  }
  switch (aggregate) {
    case agCount:
      stored[0] = 1;
      WriteAt<int32_t>(stored + 1, 1);
      return;
    case agStdDev: {
      double x = 0;
      bool overflow = false;
      uint8_t buffer[8];
      if (ConvertNumericValue(value.DataType, value.Value(), dtFloat, 0, buffer, overflow)) x = ReadAt<double>(buffer);
      stored[0] = 1;
      WriteAt<double>(stored + 1, x * x);
      row[column.Sum->Offset] = 1;
      WriteAt<double>(row + column.Sum->Offset + 1, x);
      row[column.Count->Offset] = 1;
      WriteAt<int32_t>(row + column.Count->Offset + 1, 1);
      return;
    }
    default:
      break;
  }
  if (!StoreFieldValue(answer_, target, row, value))
    q_.RaiseExecutionError("Internal error: type mismatch in column " + column.Field->ColumnName);
  if (aggregate == agAverage && column.Count) {
    row[column.Count->Offset] = 1;
    WriteAt<int32_t>(row + column.Count->Offset + 1, 1);
  }
}

void TSelectRun::BuildResultRow(uint8_t* row) {
  if (keysOnly_)
    std::memset(row, 0, row_.size());
  else
    answer_.InitRecord(row);
  // The common case first: plain or MIN/MAX columns of the same layout.
  for (const TCopiedBytes& copy : copies_)
    CopyFew(row + copy.To, copy.Table->RecordBuffer.data() + copy.From, copy.Bytes);
  if (allCopied_) return;
  TExpToken& value = value_;
  for (const TColumn& column : columns_) {
    const TResultField& field = *column.Field;
    if (field.Calculated || column.Copied) continue;
    if (field.CountStar) {
      row[column.Target->Offset] = 1;
      WriteAt<int32_t>(row + column.Target->Offset + 1, 1);
      continue;
    }
    if (!column.Source) continue;
    const TFieldDefinition& source = *column.Source;
    value.FieldNumber = static_cast<int16_t>(field.SourceFieldNumber);
    value.Source = field.SourceTable;
    value.DataType = source.DataType;
    ReadCursorField(*field.SourceTable->Cursor, field.SourceTable->RecordBuffer.data(), &value);
    value.DataType = source.DataType;
    value.Scale = source.Scale;
    StoreConverted(column, row, value);
  }
}

void TSelectRun::EvaluateCalculatedColumns(uint8_t* row) {
  if (!q_.HasCalculatedColumns) return;
  for (const TColumn& column : columns_) {
    if (!column.Field->Calculated || column.Field->ContainsAggregates || !column.Prepared) continue;
    TExpToken* expression = column.Prepared.get();
    EvaluateExpression(expression, nullptr, &q_, q_.LocaleId, ReadSourceFieldValue);
    StoreConverted(column, row, *expression);
  }
}

void TSelectRun::EvaluateAggregateExpressions(uint8_t* row) {
  for (const TColumn& column : columns_) {
    if (!column.Field->ContainsAggregates || !column.Prepared) continue;
    TExpToken* expression = column.Prepared.get();
    EvaluateExpression(expression, row, &q_, q_.LocaleId, ReadAnswerFieldValue);
    if (!StoreFieldValue(answer_, *column.Target, row, *expression))
      q_.RaiseExecutionError("Internal error: type mismatch in column " + column.Field->ColumnName);
  }
}

void TSelectRun::AccumulateRow(const uint8_t* row, uint8_t* group) {
  for (const TColumn& column : columns_) {
    const uint8_t aggregate = column.Field->Aggregate;
    if (aggregate == agNone) continue;
    const TFieldDefinition& target = *column.Target;
    const uint8_t* added = row + target.Offset;
    uint8_t* total = group + target.Offset;
    if (added[0] == 0) continue;
    if (aggregate == agCount) {
      if (total[0] == 0) WriteAt<int32_t>(total + 1, 0);
      total[0] = 1;
      WriteAt<int32_t>(total + 1, ReadAt<int32_t>(total + 1) + ReadAt<int32_t>(added + 1));
      continue;
    }
    if (column.Count) {
      uint8_t* count = group + column.Count->Offset;
      const int32_t before = count[0] ? ReadAt<int32_t>(count + 1) : 0;
      count[0] = 1;
      WriteAt<int32_t>(count + 1, before + ReadAt<int32_t>(row + column.Count->Offset + 1));
    }
    if (total[0] == 0) {
      std::memcpy(total, added, target.PhysicalSize + 1u);
      if (column.Sum) std::memcpy(group + column.Sum->Offset, row + column.Sum->Offset, 9);
      continue;
    }
    switch (aggregate) {
      case agSum:
      case agRunSum:
      case agAverage:
        if (!AddValues(target.DataType, target.Scale, total + 1, added + 1)) RaiseSumOverflow(target);
        break;
      case agMin:
      case agMax: {
        bool comparable = false;
        const int order = CompareValues(target.DataType, added + 1, total + 1, q_.LocaleId, comparable);
        if (comparable && (aggregate == agMin ? order < 0 : order > 0))
          std::memcpy(total, added, target.PhysicalSize + 1u);
        break;
      }
      case agStdDev:
        AddValues(dtFloat, 0, total + 1, added + 1);
        AddValues(dtFloat, 0, group + column.Sum->Offset + 1, row + column.Sum->Offset + 1);
        break;
      default:
        break;
    }
  }
}

void TSelectRun::FinishAverages(uint8_t* row) {
  for (const TColumn& column : columns_) {
    const uint8_t aggregate = column.Field->Aggregate;
    if (aggregate != agAverage && aggregate != agStdDev) continue;
    const TFieldDefinition& target = *column.Target;
    uint8_t* value = row + target.Offset + 1;
    if (row[target.Offset] == 0) continue;
    const int32_t count = row[column.Count->Offset] ? ReadAt<int32_t>(row + column.Count->Offset + 1) : 0;
    if (aggregate == agStdDev) {
      const double q = ReadAt<double>(value);
      const double s = ReadAt<double>(row + column.Sum->Offset + 1);
      double result = 0;
      if (count > 1) result = std::sqrt(std::max(0.0, (q - s * s / count) / (count - 1)));
      WriteAt<double>(value, result);
      continue;
    }
    switch (target.DataType) {
      case dtInteger:
      case dtDate:
      case dtTime:
        WriteAt<int32_t>(value, count == 0 ? 0 : ReadAt<int32_t>(value) / count);
        break;
      case dtLargeInt:
        WriteAt<int64_t>(value, count == 0 ? 0 : ReadAt<int64_t>(value) / count);
        break;
      case dtFloat:
      case dtTimeStamp:
        WriteAt<double>(value, count == 0 ? 0 : ReadAt<double>(value) / count);
        break;
      case dtDecimal:
        CurrencyToDecimal(count == 0 ? 0 : DivideCurrency(DecimalToCurrency(value), count), target.Scale, value);
        break;
      default:
        break;
    }
  }
}

void TSelectRun::Append(uint8_t* row) {
  if (q_.RowSink != nullptr) {
    (*q_.RowSink)(row);
    return;
  }
  if (bulk_) {
    bulk_->Append(row);
  } else {
    answer_.AppendRecord(row, appendOptions_);
  }
}

void TSelectRun::BeginBulk(bool hold) {
  bulkFromNatural_ = answer_.ActiveIndex() == TDataCursor::kNaturalOrder;
  if (bulkFromNatural_) answer_.SetIndexNumber(0);
  // A server's sessions share its memory: each holds less.
  const size_t heldBytes =
      q_.Session().IsServerSession() ? kMaxServerHeldBytes : TAnswerBulkAppend::kMaxHeldBytes;
  bulk_ = std::make_unique<TAnswerBulkAppend>(answer_, appendOptions_, TAnswerBulkAppend::kMaxKeyBytes, heldBytes);
  if (hold && !bulkFromNatural_) bulk_->HoldRows();
  if (bulk_->Holding() && q_.SourceTables.size() == 1 && !q_.HasJoins && source_.Remote() == nullptr &&
      source_.Table() != nullptr)
    bulk_->WhenManyHeld([this] { CapSourceGroups(); });
  if (bulk_->InBulk()) return;
  bulk_.reset();
  EndBulk();
}

// Also in a server's sessions: the first rows it sends with a result show
// the held rows' positions and counters as the stored rows will.
bool TSelectRun::MayHoldRows() const {
  return q_.QueryRole == qrStatement && q_.SetOperation == soNone && q_.SetQueries.empty() &&
         q_.TargetTableName.empty() && answer_.Modes().Temporary;
}

void TSelectRun::CapSourceGroups() {
  TDataFile& data = source_.Table()->DataFile();
  if (cappedSource_ == nullptr && (source_.IsNaturalOrder() || data.HoldsWholeFile()) && data.CapGroups())
    cappedSource_ = &data;
}

void TSelectRun::LiftSourceCap() {
  if (cappedSource_ != nullptr) cappedSource_->LiftGroupCap();
  cappedSource_ = nullptr;
}

void TSelectRun::EndBulk() {
  if (bulk_) bulk_->Finish();
  bulk_.reset();
  LiftSourceCap();
  if (bulkFromNatural_) answer_.SetIndexNumber(TDataCursor::kNaturalOrder);
  bulkFromNatural_ = false;
  KORVEX_INVARIANT(!bulk_);
}

bool TSelectRun::KnowLastKept() {
  if (lastKeptKnown_) return true;
  answer_.SetToEnd();
  if (answer_.GetPriorRecord(group_.data()) != TDataCursor::kResultOk) return false;
  const TKeyDescriptor& keys = answer_.KeyDescriptor();
  lastKeptKey_.assign(static_cast<size_t>(keys.KeyLength), 0);
  answer_.BuildKey(group_.data(), lastKeptKey_.data());
  if (firstOrder_ != TFirstOrder::Key) {
    const uint8_t* stored = group_.data() + keys.Fields[0].Definition.Offset;
    lastFirstNull_ = stored[0] == 0;
    if (firstOrder_ == TFirstOrder::Integer)
      std::memcpy(&lastFirstInteger_, stored + 1, sizeof lastFirstInteger_);
    else
      std::memcpy(&lastFirstFloat_, stored + 1, sizeof lastFirstFloat_);
  }
  lastKeptKnown_ = true;
  return true;
}

int TSelectRun::FirstOrderSign(const uint8_t* stored) const {
  if (stored[0] == 0 || lastFirstNull_) return 0;
  int sign = 0;
  if (firstOrder_ == TFirstOrder::Integer) {
    int32_t value = 0;
    std::memcpy(&value, stored + 1, sizeof value);
    sign = (value > lastFirstInteger_) - (value < lastFirstInteger_);
  } else {
    // NaN compares neither way: the keys decide.
    double value = 0;
    std::memcpy(&value, stored + 1, sizeof value);
    sign = (value > lastFirstFloat_) - (value < lastFirstFloat_);
  }
  return answer_.KeyDescriptor().Fields[0].Descending ? -sign : sign;
}

bool TSelectRun::MaySortBeforeLastKept(const uint8_t* row) {
  const TKeyDescriptor& keys = answer_.KeyDescriptor();
  const auto size = static_cast<size_t>(keys.KeyLength);
  if (!KnowLastKept()) return true;
  // Only the ORDER BY fields' segments are compared: only they are built.
  const auto orderFields = static_cast<int32_t>(q_.OrderByFields.size());
  if (orderKeyLength_ < 0) {
    orderKeyLength_ = keys.PartialKeyLength(orderFields, 0);
    firstKeyLength_ = keys.PartialKeyLength(1, 0);
  }
  rowKey_.resize(size);
  // The first field decides nearly every row; the others are built on a tie.
  if (orderFields > 1) {
    keys.BuildKeyFields(row, rowKey_.data(), 1);
    const int first = answer_.CompareKeys(rowKey_.data(), lastKeptKey_.data(), firstKeyLength_);
    if (first != 0) return first < 0;
  }
  keys.BuildKeyFields(row, rowKey_.data(), orderFields);
  return answer_.CompareKeys(rowKey_.data(), lastKeptKey_.data(), orderKeyLength_) <= 0;
}

bool TSelectRun::TopMayTake() {
  if (answerRows_ < q_.TopCount || answer_.ActiveIndex() != 0) return true;
  if (!topKeyCopiesKnown_) {
    topKeyCopiesKnown_ = true;
    const TKeyDescriptor& keys = answer_.KeyDescriptor();
    const size_t orderFields = q_.OrderByFields.size();
    bool filled = orderFields > 0 && keys.Fields.size() >= orderFields;
    for (size_t k = 0; filled && k < orderFields; ++k) {
      const TFieldDefinition& field = keys.Fields[k].Definition;
      const auto copy = std::find_if(copies_.begin(), copies_.end(), [&field](const TCopiedBytes& c) {
        return c.To == field.Offset && c.Bytes == field.PhysicalSize + 1u;
      });
      filled = keys.Fields[k].FieldNumber > 0 && copy != copies_.end();
      if (filled) topKeyCopies_.push_back(*copy);
    }
    if (filled) {
      topProbe_.assign(row_.size(), 0);
      answer_.InitRecord(topProbe_.data());
      // The key segments of these types order as their values do.
      const TFieldDefinition& first = keys.Fields[0].Definition;
      if ((first.DataType == dtInteger || first.DataType == dtDate || first.DataType == dtTime) &&
          first.PhysicalSize == 4)
        firstOrder_ = TFirstOrder::Integer;
      else if ((first.DataType == dtFloat || first.DataType == dtTimeStamp) && first.PhysicalSize == 8)
        firstOrder_ = TFirstOrder::Float;
    }
  }
  if (topProbe_.empty()) return true;
  if (firstOrder_ != TFirstOrder::Key) {
    if (!KnowLastKept()) return true;
    const TCopiedBytes& first = topKeyCopies_[0];
    const int sign = FirstOrderSign(first.Table->RecordBuffer.data() + first.From);
    if (sign != 0) return sign < 0;
  }
  for (const TCopiedBytes& copy : topKeyCopies_)
    CopyFew(topProbe_.data() + copy.To, copy.Table->RecordBuffer.data() + copy.From, copy.Bytes);
  return MaySortBeforeLastKept(topProbe_.data());
}

void TSelectRun::TopInsert(uint8_t* row) {
  const uint8_t previous = answer_.ActiveIndex();
  if (previous != 0) answer_.SetIndexNumber(0);
  TAppendOptions options = appendOptions_;
  options.Reposition = true;
  if (answerRows_ < q_.TopCount) {
    answer_.AppendRecord(row, options);
    ++answerRows_;
    lastKeptKnown_ = false;
  } else if (q_.TopCount > 0 && MaySortBeforeLastKept(row)) {
    lastKeptKnown_ = false;
    // The row goes in only when it sorts before the last one kept.
    // FindKeyPartial stands on the first key not below the row's.
    answer_.FindKeyPartial(row, static_cast<int32_t>(q_.OrderByFields.size()));
    uint8_t* found = group_.data();
    const int32_t place = answer_.GetRecordNumber();
    if (place >= 1 && place <= q_.TopCount) {
      answer_.AppendRecord(row, options);
      answer_.SetToEnd();
      if (answer_.GetPriorRecord(found) == TDataCursor::kResultOk) answer_.DeleteRecord(found, false);
    }
  }
  if (previous != 0) answer_.SetIndexNumber(previous);
}

void TSelectRun::TakeWalkConditions() {
  if (q_.WalkCondition) {
    postFilter_ = std::move(q_.WalkCondition);
    walkBorrowed_ = true;
  } else if (q_.HasPostJoinFilter && q_.PostJoinFilter)
    postFilter_ = PrepareExpression(q_.PostJoinFilter.get(), &q_, ReadSourceFieldValue, false, false, q_.LocaleId);
  if (q_.HasScanExpression && q_.ScanExpression && !q_.ScanExpressionFiltered)
    scan_ = PrepareExpression(q_.ScanExpression.get(), &q_, ReadSourceFieldValue, false, false, q_.LocaleId);
}

// The plain rows' first column into the lookup. An answer table made for
// an earlier run (with a plan) is left empty.
bool TSelectRun::CollectKeys() {
  if (answer_.IsOpen()) {
    if (answer_.RangeActive()) answer_.ResetRange();
    if (answer_.Filters().Count() > 0) answer_.DropFilter(nullptr);
    answer_.EmptyTable();
  }
  if (q_.SubQueryKeyFields.empty()) q_.PrepareSubQueryKeyFields();
  keysOnly_ = true;
  row_.assign(static_cast<size_t>(q_.SubQueryKeyRowSize), 0);
  TakeWalkConditions();
  PrepareColumns();
  uint8_t* row = row_.data();
  q_.BeginSubQueryKeys();
  DriverLoop(false, [&] {
    BuildResultRow(row);
    EvaluateCalculatedColumns(row);
    q_.AddSubQueryKey(row);
    return true;
  });
  q_.FinishSubQueryKeys();
  return !aborted_;
}

void TSelectRun::ProducePlainRows(bool distinct) {
  uint8_t* row = row_.data();
  const bool top = TopOrdered();
  // TOP in the order of one table's index, with conditions no index serves
  // or served by that index: the walk reads rows in index order (over the
  // span of keys those conditions accept) until TOP rows passed. When it has
  // read more rejected rows than a sixth of the table, the conditions
  // become a filter of the table instead (one read of every record in file
  // order) and the walk starts again over the records that pass.
  const bool topWalk = q_.TopCount > 0 && !top && !distinct && q_.HasOrderBy && q_.OrderByIndexMatched &&
                       q_.SourceTables.size() == 1 && !q_.HasJoins && q_.SetQueries.empty() && postFilter_ &&
                       !scan_ && !q_.PlanWanted() && !q_.Statement->QueryProgressEvent() &&
                       source_.Remote() == nullptr;
  if (topWalk) rejectBudget_ = std::max<int64_t>(1000, source_.GetRecordCount() / 6);
  if (!distinct && !top && q_.RowSink == nullptr) BeginBulk(MayHoldRows());
  // One table's rows are at most the ones its filter lets through: held
  // rows take room for them at once.
  if (bulk_ && q_.SourceTables.size() == 1 && !q_.HasJoins)
    bulk_->ReserveRows(static_cast<size_t>(std::max(source_.GetRecordCount(), 0)));
  const auto take = [&] {
    if (top && !distinct && !TopMayTake()) return true;
    // Held rows are built where they are kept.
    uint8_t* built = row;
    if (bulk_)
      if (uint8_t* place = bulk_->NextRecordBuffer()) built = place;
    BuildResultRow(built);
    EvaluateCalculatedColumns(built);
    if (distinct) {
      TDataCursor::SetRecordHash(built, answer_.ComputeRecordHash(built));
      if (answer_.FindKeyRecord(built, group_.data())) return true;
    }
    if (top)
      TopInsert(built);
    else
      Append(built);
    return true;
  };
  // The rows go to the answer in its key's order, all of them.
  q_.JoinWalkMayTurn = !distinct && !top && !topWalk && q_.TopCount < 0 && q_.MaxRowCount < 0 &&
                       MayHoldRows() && !(q_.HasOrderBy && q_.OrderByIndexMatched) && !q_.WalkRange &&
                       !q_.WalkSingleKey;
  q_.KeyWalkMayServe = q_.JoinWalkMayTurn && !scan_ && !postFilter_;
  {
    // The bulk goes with this run, whatever ends the walk.
    struct TBorrowerSet {
      TDataQuery& Query;
      ~TBorrowerSet() {
        Query.HeldRowsBorrower = nullptr;
        Query.HeldRowsColumns.clear();
      }
    } borrower{q_};
    q_.HeldRowsBorrower = q_.KeyWalkMayServe && bulk_ && bulk_->Holding() ? bulk_.get() : nullptr;
    // Rows that are their columns' bytes alone, with nothing reported per row.
    if (q_.HeldRowsBorrower != nullptr && allCopied_ && !q_.HasCalculatedColumns &&
        !q_.Statement->QueryProgressEvent())
      for (const TCopiedBytes& copy : copies_) {
        if (copy.Table != &driver_) {
          q_.HeldRowsColumns.clear();
          break;
        }
        q_.HeldRowsColumns.push_back({copy.From, copy.To, copy.Bytes});
      }
    DriverLoop(true, take);
  }
  q_.JoinWalkMayTurn = false;
  q_.KeyWalkMayServe = false;
  EndBulk();
  rejectBudget_ = -1;
  if (!overBudget_ || aborted_) return;
  overBudget_ = false;
  answer_.EmptyTable();
  taken_ = 0;
  TFilterOptions options;
  options.Tree = PrepareExpression(q_.PostJoinFilter.get(), &q_, ReadSourceFieldValue, false, false, q_.LocaleId)
                     .release();
  options.OwnsExpression = true;
  options.Optimize = true;
  TFilter* filter = source_.AddFilter(options);
  q_.SourceFilters.emplace_back(&source_, filter);
  source_.ActivateFilter(filter);
  postFilter_.reset();
  BeginBulk(MayHoldRows());
  DriverLoop(true, take);
  EndBulk();
}

void TSelectRun::RewriteRows(const std::function<void(uint8_t*)>& change) {
  uint8_t* row = row_.data();
  answer_.Resync();
  answer_.SetToBegin();
  while (answer_.GetNextRecord(row) == TDataCursor::kResultOk) {
    change(row);
    answer_.ModifyRecord(row, kGroupWrite);
  }
}

void TSelectRun::DeleteWhere(const std::function<bool(const uint8_t*)>& drop) {
  std::vector<std::vector<uint8_t>> doomed;
  const int32_t size = answer_.GetBookmarkSize();
  uint8_t* row = row_.data();
  answer_.Resync();
  answer_.SetToBegin();
  while (answer_.GetNextRecord(row) == TDataCursor::kResultOk) {
    if (!drop(row)) continue;
    std::vector<uint8_t> bookmark(static_cast<size_t>(size));
    answer_.GetBookmark(bookmark.data());
    doomed.push_back(std::move(bookmark));
  }
  for (const auto& bookmark : doomed) {
    if (!answer_.SetToBookmark(bookmark.data(), false, false)) continue;
    if (answer_.GetCurRecord(row, false) != TDataCursor::kResultOk) continue;
    answer_.DeleteRecord(row, false);
  }
}

void TSelectRun::TrimToTop() {
  if (q_.TopCount < 0) return;
  answer_.SetIndexNumber(0);
  answer_.Resync();
  uint8_t* row = row_.data();
  // Deletes without repositioning leave the count as it was: take the surplus once.
  for (int64_t surplus = int64_t{answer_.GetRecordCount()} - q_.TopCount; surplus > 0; --surplus) {
    answer_.SetToEnd();
    if (answer_.GetPriorRecord(row) != TDataCursor::kResultOk) break;
    answer_.DeleteRecord(row, false);
  }
}

void TSelectRun::ProduceGroupedRows() {
  uint8_t* row = row_.data();
  uint8_t* group = group_.data();
  answer_.SetIndexName("GroupBy");
  // Groups collect in memory (BLOB values live in the answer's own file);
  // when memory is full they go to the answer and the rest are found
  // through its "GroupBy" index.
  bool inMemory = true;
  for (const TColumn& column : columns_)
    if (column.Target->DataType == dtBlob) inMemory = false;
  TGroupTable groups(answer_);
  const auto writeGroups = [&] {
    BeginBulk();
    for (size_t i = 0; i < groups.Count(); ++i) Append(groups.Row(i));
    EndBulk();
    groups.Clear();
  };
  DriverLoop(false, [&] {
    BuildResultRow(row);
    EvaluateCalculatedColumns(row);
    if (inMemory) {
      if (uint8_t* found = groups.Find(row)) {
        AccumulateRow(row, found);
        return true;
      }
      if (groups.Add(row, row_.size())) return true;
      writeGroups();
      inMemory = false;
    }
    if (answer_.FindKeyRecord(row, group)) {
      AccumulateRow(row, group);
      answer_.ModifyRecord(group, kGroupWrite);
    } else {
      Append(row);
    }
    return true;
  });
  // Without running sums (which follow the result's order) every group
  // is finished, and tested by HAVING, before it is written.
  if (inMemory && !aborted_ && !q_.HasRunningSum) {
    ExpressionPtr having;
    if (q_.HasHaving && q_.HavingCondition)
      having = PrepareExpression(q_.HavingCondition.get(), &q_, ReadAnswerFieldValue, false, false, q_.LocaleId);
    const bool finish = q_.HasAverage || q_.HasStdDev || q_.HasAggregateExpressions;
    BeginBulk();
    for (size_t i = 0; i < groups.Count(); ++i) {
      uint8_t* current = groups.Row(i);
      if (finish) {
        FinishAverages(current);
        EvaluateAggregateExpressions(current);
      }
      if (having) {
        EvaluateExpression(having.get(), current, &q_, q_.LocaleId, ReadAnswerFieldValue);
        if (!IsConditionTrue(having.get())) continue;
      }
      Append(current);
    }
    EndBulk();
    groups.Clear();
    answer_.SetIndexNumber(0);
    if (q_.SetQueries.empty()) TrimToTop();
    return;
  }
  writeGroups();
  if (aborted_) return;
  if (q_.HasRunningSum) {
    answer_.SetIndexNumber(0);
    std::vector<uint8_t> totals(row_.size(), 0);
    bool first = true;
    RewriteRows([&](uint8_t* current) {
      for (const TColumn& column : columns_) {
        if (column.Field->Aggregate != agRunSum) continue;
        const TFieldDefinition& target = *column.Target;
        uint8_t* value = current + target.Offset;
        uint8_t* total = totals.data() + target.Offset;
        if (first || total[0] == 0) {
          std::memcpy(total, value, target.PhysicalSize + 1u);
        } else if (value[0] != 0) {
          if (!AddValues(target.DataType, target.Scale, value + 1, total + 1)) RaiseSumOverflow(target);
          std::memcpy(total, value, target.PhysicalSize + 1u);
        } else {
          std::memcpy(value, total, target.PhysicalSize + 1u);
        }
      }
      first = false;
    });
  }
  if (q_.HasAverage || q_.HasStdDev || q_.HasAggregateExpressions) {
    answer_.SetIndexName("GroupBy");
    RewriteRows([&](uint8_t* current) {
      FinishAverages(current);
      EvaluateAggregateExpressions(current);
    });
  }
  if (q_.HasHaving && q_.HavingCondition) {
    ExpressionPtr having =
        PrepareExpression(q_.HavingCondition.get(), &q_, ReadAnswerFieldValue, false, false, q_.LocaleId);
    DeleteWhere([&](const uint8_t* current) {
      EvaluateExpression(having.get(), current, &q_, q_.LocaleId, ReadAnswerFieldValue);
      return !IsConditionTrue(having.get());
    });
  }
  answer_.SetIndexNumber(0);
  if (q_.SetQueries.empty()) TrimToTop();
}

bool TSelectRun::ShortcutRow() {
  const TColumn& column = columns_[0];
  const TResultField& field = *column.Field;
  uint8_t* row = row_.data();
  answer_.InitRecord(row);
  if (field.CountStar) {
    row[column.Target->Offset] = 1;
    WriteAt<int32_t>(row + column.Target->Offset + 1, source_.GetRecordCount());
    Append(row);
    return true;
  }
  const TIndexDefinition& index = source_.GetIndexDef(q_.ShortcutIndexNumber);
  const bool ascending = index.FieldDescending[0] == 0;
  const bool forward = (field.Aggregate == agMin) == ascending;
  source_.SetIndexNumber(q_.ShortcutIndexNumber);
  uint8_t* record = driver_.RecordBuffer.data();
  const TFieldDefinition& source = *column.Source;
  bool found = false;
  try {
    if (forward) {
      source_.SetToBegin();
      while (source_.GetNextRecord(record) == TDataCursor::kResultOk)
        if (record[source.Offset] != 0) {
          found = true;
          break;
        }
    } else {
      source_.SetToEnd();
      while (source_.GetPriorRecord(record) == TDataCursor::kResultOk)
        if (record[source.Offset] != 0) {
          found = true;
          break;
        }
    }
  } catch (...) {
    source_.SetIndexNumber(kNaturalOrder);
    throw;
  }
  source_.SetIndexNumber(kNaturalOrder);
  if (found) BuildResultRow(row);
  Append(row);
  return true;
}

void TSelectRun::ProduceSingleGroupedRow() {
  if (q_.AggregateShortcut && !postFilter_ && !scan_ && columns_.size() == 1) {
    ShortcutRow();
    return;
  }
  uint8_t* row = row_.data();
  uint8_t* group = group_.data();
  bool first = true;
  answer_.InitRecord(group);
  DriverLoop(false, [&] {
    BuildResultRow(first ? group : row);
    EvaluateCalculatedColumns(first ? group : row);
    if (!first) AccumulateRow(row, group);
    first = false;
    return true;
  });
  if (first) {
    for (const TColumn& column : columns_) {
      if (column.Field->Aggregate != agCount) continue;
      group[column.Target->Offset] = 1;
      WriteAt<int32_t>(group + column.Target->Offset + 1, 0);
    }
  }
  if (aborted_) return;
  if (q_.HasAverage || q_.HasStdDev) FinishAverages(group);
  if (q_.HasAggregateExpressions) EvaluateAggregateExpressions(group);
  Append(group);
}

bool TSelectRun::Run() {
  if (q_.CollectsSubQueryKeys()) return CollectKeys();
  // Held rows (no range or filter can be on them) go unstored; the
  // caller's range and filters on a stored last result go with it.
  if (!answer_.HasPendingAnswer()) {
    if (answer_.RangeActive()) answer_.ResetRange();
    if (answer_.Filters().Count() > 0) answer_.DropFilter(nullptr);
  }
  answer_.EmptyTable();
  // A temporary answer's rows need no RecordHash (nobody else edits them,
  // a copy hashes them), unless DISTINCT finds rows by it; SELECT ... INTO
  // writes a table like any other.
  appendOptions_.ComputeHash = q_.Distinct || !q_.TargetTableName.empty();
  row_.assign(static_cast<size_t>(answer_.RecordSize()), 0);
  group_.assign(static_cast<size_t>(answer_.RecordSize()), 0);
  {
    if (q_.SingleGroupedRow)
      answer_.SetIndexNumber(0);
    else if (q_.HasGroupBy)
      answer_.SetIndexName("GroupBy");
    else if (q_.Distinct)
      answer_.SetIndexName("Distinct");
    else if (q_.QueryRole != qrStatement || q_.SetOperation != soNone)
      answer_.SetIndexNumber(kNaturalOrder);
    else
      answer_.SetIndexNumber(0);
    TakeWalkConditions();
    PrepareColumns();
    if (q_.SingleGroupedRow)
      ProduceSingleGroupedRow();
    else if (q_.HasGroupBy)
      ProduceGroupedRows();
    else
      ProducePlainRows(q_.Distinct);
  }
  // On the first row; held rows are walked there in memory (they are in
  // the primary index's order, and only this cursor has their table).
  if (!answer_.HasPendingAnswer()) {
    answer_.Resync();
    answer_.SetIndexNumber(0);
  }
  answer_.SetToBegin();
  answer_.GetNextRecord(nullptr);
  // Every bulk of the run was finished; TOP kept no more rows than asked.
  KORVEX_INVARIANT(!bulk_ && !bulkFromNatural_);
  KORVEX_INVARIANT(q_.TopCount < 0 || answerRows_ <= q_.TopCount);
  return !aborted_;
}

// A plain SELECT of one table reads it right after its refresh: the
// refresh's read lock stays for that first read, which gives it back (here
// at the latest), so the table's change check is made once. Not over
// several tables or sub-queries, whose locks would be taken in turn.
class TSourceReadLockHold {
 public:
  explicit TSourceReadLockHold(TDataQuery& query) : query_(query) {
    TDataCursor* cursor = query.SourceTables.size() == 1 ? query.SourceTables.front()->Cursor.get() : nullptr;
    if (cursor != nullptr && cursor->IsOpen() && cursor->Remote() == nullptr && query.SubQueries.empty() &&
        query.SetQueries.empty() && query.QueryRole == qrStatement && query.TargetTableName.empty())
      cursor_ = cursor;
    query_.HoldSourceReadLock = cursor_ != nullptr;
  }
  ~TSourceReadLockHold() {
    query_.HoldSourceReadLock = false;
    if (cursor_ != nullptr) Quietly([this] { cursor_->ReadUnlockTable(); });
  }
  TSourceReadLockHold(const TSourceReadLockHold&) = delete;
  TSourceReadLockHold& operator=(const TSourceReadLockHold&) = delete;

 private:
  TDataQuery& query_;
  TDataCursor* cursor_ = nullptr;
};

}  // namespace

bool TDataQuery::ExecuteSelect() {
  TSourceReadLockHold hold(*this);
  if (LiveResult) {
    // A filter kept from the last execution is taken up by the WHERE, or
    // dropped (also when anything fails before).
    try {
      PrepareSources(false);
      PlanResultSet();
      if (HasWhere) ApplyWhere(false);
    } catch (...) {
      DropPendingFilter();
      throw;
    }
    if (KeptFilter && KeptFilter->Pending) DropPendingFilter();
    TDataCursor& cursor = *FirstSourceTable()->Cursor;
    if (!KeptFilter || KeptFilter->Cursor != &cursor || !KeptFilter->AtBegin) cursor.SetToBegin();
    return true;
  }
  PrepareSources(false);
  if (!ResultCursor->IsOpen() && !CollectsSubQueryKeys()) CreateAnswerTable();
  PlanResultSet();
  if (HasWhere) ApplyWhere(true);
  if (HasScanExpression) FilterBySubQueryKeys();
  if (HasJoins && !(HasOrderBy && OrderByIndexMatched)) OptimizeJoinOrder();
  if (HasWhere) ApplyWhere(false);
  if (HasScanExpression) PlanScanExpression();
  if (HasJoins) PlanJoinExecution();
  if (SelectIdentity) {
    ProduceIdentityRow();
    return true;
  }
  TSelectRun run(*this);
  const bool complete = run.Run();
  if (!SetQueries.empty()) {
    MergeSetQueries();
    ResultCursor->Resync();
    ResultCursor->SetIndexNumber(0);
    ResultCursor->SetToBegin();
  }
  return complete;
}

void TDataQuery::ProduceIdentityRow() {
  TDataCursor& answer = *ResultCursor;
  if (answer.RangeActive()) answer.ResetRange();
  answer.DropFilter(nullptr);
  answer.EmptyTable();
  std::vector<uint8_t> row(static_cast<size_t>(answer.RecordSize()), 0);
  answer.InitRecord(row.data());
  const TFieldDefinition& field = answer.GetPhysicalFieldDef(1);
  row[field.Offset] = 1;
  WriteAt<int32_t>(row.data() + field.Offset + 1, Session().LastAutoIncValue());
  answer.AppendRecord(row.data());
  answer.SetIndexNumber(0);
  answer.SetToBegin();
}

}  // namespace korvex
