// Joins at execution: a join condition split into what its filter can do
// and what is left for the target's rows or the WHERE clause, bound to the
// current outer rows and installed on the target's cursor (a range of an
// index when the condition is one equality an index serves, else a filter
// refreshed for each outer row), the navigation of the joined rows with
// outer-join semantics, and the choice of the driver table with its plan
// lines.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/record_scan.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/session/data_table.h"
#include "engine/values/cache_fetch.h"
#include "engine/values/short_copy.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_join_lookup.h"
#include "engine/sql/sql_join_trees.h"
#include "engine/sql/sql_resolvers.h"
#include "engine/sql/sql_select_exec.h"
#include "engine/sql/sql_value_keys.h"
#include "platform/os/large_blocks.h"

namespace korvex {

namespace {

constexpr uint8_t kNaturalOrder = 255;

bool RefersTo(const TDataQuery& query, const TExpToken* node, const TSourceTable* table) {
  const auto tables = query.TableOfCondition(node);
  return std::find(tables.Tables.begin(), tables.Tables.end(), table) != tables.Tables.end();
}

bool RefersToOthers(const TDataQuery& query, const TExpToken* node, const TSourceTable* table) {
  const auto tables = query.TableOfCondition(node);
  return std::any_of(tables.Tables.begin(), tables.Tables.end(), [&](TSourceTable* t) { return t != table; });
}

bool InvolvesSeveralTables(const TDataQuery& query, const TExpToken* node) {
  return query.TableOfCondition(node).Mixed;
}

}  // namespace

// ---- TJoin -----------------------------------------------------------------------------

namespace {

// Largest target read into memory for an equality join.
int64_t maxJoinRowsBytes = 64LL << 20;

}  // namespace

int64_t TJoin::MaxRowsBytes() { return maxJoinRowsBytes; }

void TJoin::SetMaxRowsBytes(int64_t bytes) { maxJoinRowsBytes = bytes; }

void TJoin::AddCondition(uint8_t kind, ExpressionPtr condition) {
  if (!condition) return;
  Kind = kind;
  AndInto(Condition, std::move(condition));
}

void TJoin::ReverseComparisons() {
  std::function<void(TExpToken*)> walk = [&](TExpToken* node) {
    if (!node) return;
    if (IsComparisonNode(node)) {
      ReverseComparison(node);
      return;
    }
    if (node->Kind == kindUnary || node->Kind == kindBinary) {
      walk(node->Left);
      walk(node->Right);
    }
  };
  walk(Condition.get());
}

void TJoin::DropFilter() {
  if (Filter && TargetTable->Cursor && TargetTable->Cursor->IsOpen()) TargetTable->Cursor->DropFilter(Filter);
  Filter = nullptr;
}

void TJoin::ResetExecution() {
  Filter = nullptr;  // the cursor's filters were dropped with the others
  Reported = false;
  Links.clear();
  RangeDecided = false;
  UsesRange = false;
  RangeEmpty = false;
  HashRows.reset();
  TurnWanted = false;
  Turned = false;
  RestFilter.reset();
  RestLinks.clear();
  RestCondition.reset();
}

bool TJoin::ReferencesTable(const TSourceTable* table) const {
  const TDataQuery& query = *SourceTable->Query;
  std::function<bool(const TExpToken*)> walk = [&](const TExpToken* node) -> bool {
    if (!node) return false;
    if (IsComparisonNode(node)) {
      return query.TableOfField(FindFieldToken(node->Left)) == table ||
             query.TableOfField(FindFieldToken(node->Right)) == table;
    }
    if (node->Kind == kindUnary || (node->Kind == kindBinary && (node->Operator == opAnd || node->Operator == opOr)))
      return walk(node->Left) || walk(node->Right);
    return false;
  };
  if (walk(Condition.get())) return true;
  for (const auto& join : TargetTable->Joins)
    if (join->ReferencesTable(table)) return true;
  return false;
}

void TJoin::SplitCondition() {
  if (!Condition) return;
  TDataQuery& query = *SourceTable->Query;
  const auto toResidual = [&](TExpToken*& slot) {
    TargetTable->AddResidualCondition(CutSubtree(slot));
    return true;
  };
  const auto toWhere = [&](TExpToken*& slot) {
    AndInto(query.WhereCondition, CutSubtree(slot));
    query.HasWhere = true;
    return true;
  };
  std::function<bool(TExpToken*&, bool)> walk = [&](TExpToken*& slot, bool insideOr) -> bool {
    TExpToken* node = slot;
    if (node->Kind == kindUnary && node->Operator == opNot) {
      if (InvolvesSeveralTables(query, node)) return toResidual(slot);
      if (Kind == jkInner && !insideOr) return toWhere(slot);
      if (node->Left) walk(node->Left, insideOr);
      return false;
    }
    if (node->Kind == kindBinary && (node->Operator == opAnd || node->Operator == opOr)) {
      if (node->Operator == opOr && InvolvesSeveralTables(query, node)) return toResidual(slot);
      if (Kind == jkInner && !insideOr) {
        const auto joins = [&](const TExpToken* side) {
          std::function<bool(const TExpToken*)> has = [&](const TExpToken* n) -> bool {
            if (!n) return false;
            if (IsComparisonNode(n)) {
              const auto l = query.TableOfCondition(n->Left);
              const auto r = query.TableOfCondition(n->Right);
              return !l.Tables.empty() && !r.Tables.empty() && l.Tables != r.Tables;
            }
            return has(n->Left) || has(n->Right);
          };
          return has(side);
        };
        if (!joins(node->Left) && !joins(node->Right)) return toWhere(slot);
      }
      const bool inner = insideOr || node->Operator == opOr;
      walk(node->Left, inner);
      walk(node->Right, inner);
      return CollapseBinary(slot);
    }
    const bool leftFields = IsComparisonNode(node) && ExpressionHasFields(node->Left);
    const bool rightFields = IsComparisonNode(node) && ExpressionHasFields(node->Right);
    if (leftFields && rightFields) {
      if (query.TableOfCondition(node->Left).Mixed || query.TableOfCondition(node->Right).Mixed)
        return toResidual(slot);
      return false;
    }
    if (IsComparisonNode(node) && !leftFields && !rightFields) return false;
    if (IsComparisonNode(node) || node->Kind == kindExtended || node->Kind == kindFunction) {
      if (IsComparisonNode(node) && !leftFields) ReverseComparison(node);
      if (InvolvesSeveralTables(query, node)) return toResidual(slot);
      if (Kind == jkInner && !insideOr) return toWhere(slot);
    }
    return false;
  };
  TExpToken* root = Condition.release();
  walk(root, false);
  Condition.reset(root);
  if (root) root->Parent = nullptr;
}

namespace {

// The join condition for the current outer rows: a tree over the target's
// columns only, every value of an earlier table a constant whose source is
// remembered in links (constant, expression) so that it can be computed
// again for the next outer row.
class TJoinBinder {
 public:
  TJoinBinder(TDataQuery& query, TSourceTable& target, std::vector<std::pair<TExpToken*, TExpToken*>>& links)
      : q_(query), target_(target), links_(links) {}

  ExpressionPtr Bind(TExpToken* node) {
    if (!RefersToOthers(q_, node, &target_)) return Prepared(node);
    if (!RefersTo(q_, node, &target_)) return Constant(node, node);
    if (IsComparisonNode(node)) {
      const bool leftTarget = RefersTo(q_, node->Left, &target_) && !RefersToOthers(q_, node->Left, &target_);
      const bool rightTarget = RefersTo(q_, node->Right, &target_) && !RefersToOthers(q_, node->Right, &target_);
      TExpToken* targetSide = leftTarget ? node->Left : (rightTarget ? node->Right : nullptr);
      TExpToken* otherSide = leftTarget ? node->Right : node->Left;
      if (targetSide && !RefersTo(q_, otherSide, &target_)) {
        ExpressionPtr copy = NewExpressionNode();
        copy->Assign(*node);
        copy->Arguments.clear();
        copy->Left = copy->Right = nullptr;
        if (!leftTarget) MirrorComparisonOperator(copy.get());
        Attach(copy.get(), copy->Left, Bind(targetSide));
        Attach(copy.get(), copy->Right, Constant(targetSide, otherSide));
        if (IsCaseConversionOfField(targetSide) && IsCaseConversionOfField(otherSide) &&
            targetSide->Operator == otherSide->Operator)
          copy->CaseInsensitive = 1;
        return copy;
      }
    }
    if (node->Kind == kindExtended && !node->Arguments.empty() && !RefersTo(q_, node->Arguments[0], &target_)) {
      ExpressionPtr copy = Shell(node);
      for (size_t i = 0; i < node->Arguments.size(); ++i) {
        TExpToken* argument = node->Arguments[i];
        ExpressionPtr bound = argument ? Constant(node->Arguments[0], argument) : nullptr;
        copy->SetArgument(i, bound.release());
        if (copy->Arguments[i]) copy->Arguments[i]->Parent = copy.get();
      }
      return copy;
    }
    ExpressionPtr copy = Shell(node);
    if (node->Left) Attach(copy.get(), copy->Left, Bind(node->Left));
    if (node->Right) Attach(copy.get(), copy->Right, Bind(node->Right));
    for (size_t i = 0; i < node->Arguments.size(); ++i) {
      ExpressionPtr bound = node->Arguments[i] ? Bind(node->Arguments[i]) : nullptr;
      copy->SetArgument(i, bound.release());
      if (copy->Arguments[i]) copy->Arguments[i]->Parent = copy.get();
    }
    return copy;
  }

  ExpressionPtr Constant(const TExpToken* reference, TExpToken* expression) {
    ExpressionPtr constant =
        EvaluateToConstant(reference, expression, nullptr, &q_, q_.LocaleId, ReadSourceFieldValue);
    if (ExpressionHasFields(expression)) links_.emplace_back(constant.get(), expression);
    constant->Link = nullptr;
    return constant;
  }

 private:
  ExpressionPtr Shell(const TExpToken* node) {
    ExpressionPtr copy = NewExpressionNode();
    copy->Assign(*node);
    copy->Left = copy->Right = nullptr;
    copy->Arguments.clear();
    copy->Parent = nullptr;
    return copy;
  }
  ExpressionPtr Prepared(const TExpToken* node) {
    ExpressionPtr prepared = PrepareExpression(node, &q_, ReadSourceFieldValue, true, false, q_.LocaleId);
    if (!prepared) prepared = CopyExpression(node);
    return prepared;
  }
  static void Attach(TExpToken* parent, TExpToken*& slot, ExpressionPtr child) {
    slot = child.release();
    if (slot) slot->Parent = parent;
  }

  TDataQuery& q_;
  TSourceTable& target_;
  std::vector<std::pair<TExpToken*, TExpToken*>>& links_;
};

// "target field = outer value": the target's column and the outer side.
bool FindEquality(TDataQuery& query, TSourceTable& target, TExpToken* node, TExpToken*& column, TExpToken*& outer) {
  column = nullptr;
  outer = nullptr;
  if (!IsComparisonNode(node) || node->Operator != opEqual) return false;
  if (node->Right && node->Right->Kind == kindColumn && query.TableOfField(node->Right) == &target) {
    column = node->Right;
    outer = node->Left;
  } else if (node->Left && node->Left->Kind == kindColumn && query.TableOfField(node->Left) == &target) {
    column = node->Left;
    outer = node->Right;
  }
  return column && outer && !RefersTo(query, outer, &target) && ExpressionHasFields(outer);
}

// The index of the target led by the equality's column, when the target
// can move a range on it.
bool FindRangeIndex(TDataCursor& cursor, const TExpToken* column, uint8_t& slot) {
  if (cursor.Filters().Count() > 0 || cursor.RangeActive()) return false;
  const TFieldDefinition& definition = cursor.GetPhysicalFieldDef(column->FieldNumber);
  if (definition.DataType == dtBlob || definition.DataType == dtFloat || definition.DataType == dtTimeStamp ||
      definition.DataType == dtDecimal || definition.DataType == dtBytes || definition.DataType == dtVarBytes)
    return false;
  for (int candidate = 0; candidate <= cursor.GetIndexCount(); ++candidate) {
    const TIndexDefinition& index = cursor.GetIndexDef(candidate);
    if (index.FullText || index.KeyFieldCount == 0 || index.FieldNumbers[0] != column->FieldNumber) continue;
    if (definition.DataType == dtString && index.CaseInsensitive) continue;
    slot = static_cast<uint8_t>(candidate);
    return true;
  }
  return false;
}

// The parts of a condition joined by AND.
void CollectConjuncts(TExpToken* node, std::vector<TExpToken*>& parts) {
  if (node && node->Kind == kindBinary && node->Operator == opAnd) {
    CollectConjuncts(node->Left, parts);
    CollectConjuncts(node->Right, parts);
  } else if (node) {
    parts.push_back(node);
  }
}

// The table of a plain column whose field is stored as `field` is (so that
// equal values have equal stored bytes), else nullptr.
const TSourceTable* SameStoredColumn(const TDataQuery& query, const TExpToken* column, const TFieldDefinition& field) {
  if (!column || column->Kind != kindColumn || column->FieldNumber <= 0) return nullptr;
  const TSourceTable* table = query.TableOfField(column);
  if (!table || !table->Cursor || column->FieldNumber > table->Cursor->FieldCount()) return nullptr;
  const TFieldDefinition& stored = table->Cursor->GetPhysicalFieldDef(column->FieldNumber);
  const bool same = stored.DataType == field.DataType && stored.SubType == field.SubType &&
                    stored.Size == field.Size && stored.PhysicalSize == field.PhysicalSize &&
                    stored.Scale == field.Scale && field.DataType != dtDecimal && field.DataType != dtBlob;
  if (!same || table->RecordBuffer.size() < size_t{stored.Offset} + stored.PhysicalSize + 1u) return nullptr;
  return table;
}

// The condition's plan item when the rows come by value (memory or an
// index range): fully optimised, nothing read beyond the matching rows.
void PlanJoinByValue(TDataQuery& query, const TExpToken* condition, bool partly) {
  TPlanCondition item;
  item.Use = TPlanCondition::TUse::JoinByValue;
  item.Expression = ExpressionToSql(condition);
  item.Level = partly ? 1 : 2;
  item.CostShown = query.JoinOptimizeCosts;
  query.AddPlan(std::move(item));
}

}  // namespace

namespace {

// The fields (by number) the statement reads from the table's current row:
// those its trees and plain columns name, those of its sub-queries
// included; read[0] when it names the record's system part. False when it
// cannot tell. With `rowTestsServed` the statement's own WHERE is left out
// (its cursors' filters and ranges decide it, nothing tests rows).
bool FieldNumbersReadFromRow(const TDataQuery& statement, const TSourceTable& table, bool rowTestsServed,
                             std::vector<bool>& read) {
  const TDataCursor& cursor = *table.Cursor;
  read.assign(static_cast<size_t>(cursor.FieldCount()) + 1, false);
  bool known = statement.StatementKind == skSelect;
  std::function<void(const TExpToken*)> walk = [&](const TExpToken* node) {
    if (!node || !known) return;
    if (node->Kind == kindColumn && node->Source == &table && node->FieldNumber != 0) {
      if (node->FieldNumber >= static_cast<int>(read.size()))
        known = false;
      else
        read[static_cast<size_t>(std::max<int>(node->FieldNumber, 0))] = true;
    }
    walk(node->Left);
    walk(node->Right);
    for (const TExpToken* argument : node->Arguments) walk(argument);
  };
  std::function<void(const TDataQuery&)> visit = [&](const TDataQuery& query) {
    for (const auto* columns : {&query.ResultFields, &query.AggregateFields})
      for (const auto& column : *columns) {
        if (column->SourceTable == &table && column->SourceFieldNumber > 0) {
          if (column->SourceFieldNumber >= static_cast<int>(read.size()))
            known = false;
          else
            read[static_cast<size_t>(column->SourceFieldNumber)] = true;
        }
        walk(column->Expression.get());
        walk(column->AliasExpression.get());
      }
    for (const auto& item : query.OrderByFields) walk(item->Expression.get());
    for (const auto& item : query.GroupByFields) walk(item->Expression.get());
    for (const auto& value : query.UpdateValues) walk(value->Expression.get());
    for (const auto& join : query.JoinExpressions) walk(join->Condition.get());
    walk(query.HavingCondition.get());
    if (!rowTestsServed || &query != &statement) {
      walk(query.WhereCondition.get());
      walk(query.ScanExpression.get());
      walk(query.PostJoinFilter.get());
    }
    for (const auto& source : query.SourceTables) {
      walk(source->ResidualCondition.get());
      for (const auto& join : source->Joins) {
        walk(join->Condition.get());
        walk(join->RestCondition.get());
      }
    }
    for (const auto& sub : query.SubQueries) visit(*sub);
    for (const auto& member : query.SetQueries) visit(*member);
  };
  visit(statement);
  return known;
}

// The byte ranges of the table's records that the statement reads from the
// table's current row (the system part when it names it). Empty when it
// cannot tell or a field is a BLOB (the whole record is then kept).
std::vector<std::pair<uint16_t, uint16_t>> FieldsReadFromRow(const TDataQuery& statement, const TSourceTable& table) {
  const TDataCursor& cursor = *table.Cursor;
  std::vector<bool> read;
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  if (!FieldNumbersReadFromRow(statement, table, false, read)) return ranges;
  if (read[0]) ranges.emplace_back(0, static_cast<uint16_t>(kRecordSystemSize));
  for (size_t n = 1; n < read.size(); ++n) {
    if (!read[n]) continue;
    const TFieldDefinition& field = cursor.GetPhysicalFieldDef(static_cast<int>(n));
    if (field.DataType == dtBlob) return {};
    const auto start = field.Offset;
    const auto end = static_cast<uint16_t>(field.Offset + field.PhysicalSize + 1);
    ranges.emplace_back(start, end);
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint16_t, uint16_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  return merged;
}

}  // namespace

// The target's rows of an equality join, read once per execution through
// its cursor (its filters and range applied), by the key of the joined
// field, and laid out by key: the rows of one outer value are read one
// after the other, in the order they were read.
//
// The rows are laid out by bucket: a key that fits in a number (every type
// but texts) has its number less the lowest as its bucket when the keys lie
// close together (each bucket then one key), any other key a hash of it,
// with about one bucket per row. The rows of a bucket follow each other and
// a lookup walks its bucket, passing over rows of other keys; so memory
// holds the rows twice while they are laid out and a number per bucket,
// nothing per key.
struct TJoinRows {
  // The places of rows: First .. First + Count - 1.
  struct TSpan {
    uint32_t First = 0;
    uint32_t Count = 0;
  };
  TFieldDefinition Field;
  TExpToken* Outer = nullptr;
  size_t RecordSize = 0;
  // The rows by bucket (NULL keys last).
  platform::os::TLargeVector<uint8_t> Grouped;
  const uint8_t* Base = nullptr;
  TSpan Current;
  // The current row of the selection: -1 before the first, its size after
  // the last.
  int64_t Pos = -1;
  // A text key looked up, and a row's.
  std::string Key;
  mutable std::string RowKey;
  // The outer side when it is a column of another table stored as the
  // joined field is: its bytes in that table's row give the key the same
  // way the rows' own bytes gave theirs.
  const TSourceTable* OuterTable = nullptr;
  uint16_t OuterOffset = 0;

  // The parts of a record kept (all of it when empty), and their bytes.
  std::vector<std::pair<uint16_t, uint16_t>> Ranges;
  size_t RowSize = 0;
  // Every key of the field fits in a number.
  bool SmallKeys = false;
  // Where the field's stored bytes are in a row; per bucket its first row,
  // and the rows' end after the last; the NULL rows; the small key looked
  // up (Key a text's), whose rows are those of its bucket that hold it.
  size_t KeyAt = 0;
  // A whole number's stored bytes (2, 4 or 8) are its key; 0 for others.
  uint32_t KeyBytes = 0;
  std::vector<uint32_t> Starts;
  bool Direct = false;
  uint64_t DirectLow = 0;
  uint32_t DirectLength = 0;
  TSpan NullRows;
  TSmallKey Wanted;
  bool Sifting = false;

  // Settles the parts kept of a record of that size and the bytes a row
  // takes (the whole record when the parts save little or miss the key).
  void ChooseParts(size_t recordSize) {
    RecordSize = recordSize;
    RowSize = 0;
    for (const auto& [start, end] : Ranges) RowSize += end - start;
    if (Ranges.empty() || RowSize * 4 > RecordSize * 3) {
      Ranges.clear();
      RowSize = RecordSize;
    }
    KeyAt = Field.Offset;
    if (!Ranges.empty()) {
      size_t at = 0;
      bool found = false;
      for (const auto& [start, end] : Ranges) {
        if (start <= Field.Offset && Field.Offset + Field.PhysicalSize + 1u <= end) {
          KeyAt = at + (Field.Offset - start);
          found = true;
          break;
        }
        at += end - start;
      }
      if (!found) {
        Ranges.clear();
        RowSize = RecordSize;
      }
    }
  }
  void Load(TDataCursor& cursor) {
    SmallKeys = HasSmallValueKeys(Field);
    KeyBytes = HasWholeNumberKey(Field.DataType) && (Field.PhysicalSize == 2 || Field.PhysicalSize == 4 ||
                                                      Field.PhysicalSize == 8)
                   ? Field.PhysicalSize
                   : 0;
    ChooseParts(static_cast<size_t>(cursor.RecordSize()));
    const auto expected = static_cast<size_t>(std::max(0, cursor.GetRecordCount()));
    // Rows are read straight into their place at the end of `loaded`
    // (nothing in it is read before it is written).
    size_t capacity = std::max<size_t>(expected, 1) * RowSize;
    platform::os::TLargeVector<uint8_t> loaded(capacity);
    size_t used = 0;
    std::string key;
    size_t nulls = 0;
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    uint32_t length = 0;
    bool sameLength = true;
    const auto take = [&](const uint8_t* record) {
      if (TDataCursor::GetRecordStatus(record) != 0) return;
      if (used + RowSize > capacity) {
        capacity *= 2;
        loaded.resize(capacity);
      }
      uint8_t* to = loaded.data() + used;
      if (Ranges.empty()) {
        std::memcpy(to, record, RecordSize);
      } else {
        for (const auto& [start, end] : Ranges) {
          CopyFew(to, record + start, end - start);
          to += end - start;
        }
      }
      used += RowSize;
      const uint8_t* stored = record + Field.Offset;
      if (SmallKeys) {
        if (stored[0] == 0) {
          ++nulls;
          return;
        }
        const TSmallKey small = KeyOf(stored + 1);
        low = std::min(low, small.Bits);
        high = std::max(high, small.Bits);
        if (length == 0) length = small.Length;
        sameLength = sameLength && small.Length == length;
      } else if (stored[0] == 0 || !StoredValueKey(Field, stored + 1, key)) {
        ++nulls;
      }
    };
    cursor.SetToBegin();
    if (cursor.IsNaturalOrder() && cursor.Remote() == nullptr && cursor.Table() != nullptr &&
        BlockScanPays(cursor.VisibleBitmap().CountSet())) {
      // In natural order the cursor walks its visible records by number:
      // the same records in the same order, read a block at a time.
      TRecordsBitmap visible;
      visible.Assign(cursor.VisibleBitmap());
      ScanRecordBits(cursor, visible, [&](int32_t, const uint8_t* record) {
        take(record);
        return true;
      });
    } else {
      std::vector<uint8_t> record(RecordSize);
      while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) take(record.data());
    }
    const size_t count = RowSize == 0 ? 0 : used / RowSize;
    LayOutByBucket(loaded.data(), count, nulls, low, high, SmallKeys && sameLength ? length : 0);
  }
  // The rows of the outer value of the current outer rows.
  void Select(TDataQuery& query) {
    Current = {};
    Pos = -1;
    if (OuterTable) {
      SelectStored(OuterTable->RecordBuffer.data() + OuterOffset);
      return;
    }
    EvaluateExpression(Outer, nullptr, &query, query.LocaleId, ReadSourceFieldValue);
    if (SmallKeys) {
      TSmallKey small;
      const int found = EvaluatedValueSmallKey(Field, *Outer, small);
      if (found == 0)
        SelectNulls();
      else if (found > 0)
        SelectSmall(small);
      return;
    }
    const int found = EvaluatedValueKey(Field, *Outer, Key);
    if (found == 0)
      SelectNulls();
    else if (found > 0)
      SelectText();
  }
  // The rows of an outer value stored as the field stores it (its null
  // flag first).
  void SelectStored(const uint8_t* stored) {
    Pos = -1;
    if (SmallKeys) {
      if (stored[0] == 0)
        SelectNulls();
      else
        SelectSmall(KeyOf(stored + 1));
      return;
    }
    if (stored[0] == 0 || !StoredValueKey(Field, stored + 1, Key))
      SelectNulls();
    else
      SelectText();
  }
  // Whether a lookup's bucket is worth fetching ahead (the buckets do not
  // stay in the cache).
  bool FetchPays() const { return SmallKeys && Starts.size() > 1024; }
  // Fetches the bucket of such a value into the cache.
  void Prefetch(const uint8_t* stored) const {
    if (!SmallKeys || stored[0] == 0) return;
    size_t bucket = 0;
    if (BucketOf(KeyOf(stored + 1), bucket)) FetchLine(&Starts[bucket]);
  }
  // Fetches the first row of such a value's bucket into the cache (its
  // start fetched a few lookups before).
  void PrefetchRow(const uint8_t* stored) const {
    if (!SmallKeys || stored[0] == 0) return;
    size_t bucket = 0;
    if (BucketOf(KeyOf(stored + 1), bucket) && Starts[bucket] < Starts[bucket + 1])
      FetchLine(Base + static_cast<size_t>(Starts[bucket]) * RowSize);
  }
  int64_t Size() const { return Current.Count; }
  // No rows selected.
  void Clear() {
    Current = {};
    Pos = -1;
    Sifting = false;
  }
  void ToBegin() { Pos = -1; }
  void ToEnd() { Pos = Size(); }
  // Copies the next (prior) row of the selection into the record; false at
  // the end (the beginning).
  [[gnu::always_inline]] bool NextRow(uint8_t* record) {
    int64_t pos = Pos + 1;
    const int64_t size = Size();
    if (Sifting) pos = HoldingFrom(pos, 1);
    if (pos >= size) {
      Pos = size;
      return false;
    }
    Pos = pos;
    CopyRow(pos, record);
    return true;
  }
  bool PriorRow(uint8_t* record) {
    int64_t pos = std::max<int64_t>(Pos - 1, -1);
    if (Sifting) pos = HoldingFrom(pos, -1);
    Pos = pos;
    if (pos < 0) return false;
    CopyRow(pos, record);
    return true;
  }

 private:
  // The small key of a stored value that is not NULL.
  TSmallKey KeyOf(const uint8_t* value) const {
    TSmallKey key;
    switch (KeyBytes) {
      case 2:
        key.Length = 2;
        std::memcpy(&key.Bits, value, 2);
        return key;
      case 4:
        key.Length = 4;
        std::memcpy(&key.Bits, value, 4);
        return key;
      case 8:
        key.Length = 8;
        std::memcpy(&key.Bits, value, 8);
        return key;
      default:
        return StoredValueSmallKey(Field, value);
    }
  }
  // The bucket of a key; false when no row can hold it.
  bool BucketOf(const TSmallKey& key, size_t& bucket) const {
    const size_t buckets = Starts.size() - 1;
    if (Direct) {
      bucket = static_cast<size_t>(key.Bits - DirectLow);
      return key.Length == DirectLength && key.Bits - DirectLow < buckets;
    }
    bucket = static_cast<size_t>(MixKeyBits(key.Bits, key.Length)) & (buckets - 1);
    return true;
  }
  // A text key's bucket.
  size_t TextBucket(const std::string& key) const {
    return static_cast<size_t>(MixKeyBits(std::hash<std::string_view>{}(key), 9)) & (Starts.size() - 2);
  }
  // The rows of the text key in Key.
  void SelectText() {
    const size_t bucket = TextBucket(Key);
    Current = {Starts[bucket], Starts[bucket + 1] - Starts[bucket]};
    Sifting = true;
  }
  void SelectNulls() {
    Current = NullRows;
    Sifting = false;
  }
  void SelectSmall(const TSmallKey& key) {
    size_t bucket = 0;
    Current = {};
    Sifting = false;
    if (!BucketOf(key, bucket)) return;
    Current = {Starts[bucket], Starts[bucket + 1] - Starts[bucket]};
    Wanted = key;
    Sifting = !Direct;
  }
  // The first place from `pos` on, going by `step`, whose row holds the key
  // looked up (-1 or the selection's size when none).
  int64_t HoldingFrom(int64_t pos, int64_t step) const {
    while (pos >= 0 && pos < Size() && !Holds(pos)) pos += step;
    return pos;
  }
  // Whether the selection's row at the place holds the key looked up.
  bool Holds(int64_t pos) const {
    const uint8_t* stored = Base + (Current.First + static_cast<size_t>(pos)) * RowSize + KeyAt;
    if (!SmallKeys) return StoredValueKey(Field, stored + 1, RowKey) && RowKey == Key;
    const TSmallKey key = KeyOf(stored + 1);
    return key.Bits == Wanted.Bits && key.Length == Wanted.Length;
  }
  // Lays the loaded rows out by bucket, each bucket's rows and the NULL
  // rows in the order they were read. `length` is that of every key, or 0
  // when they differ.
  void LayOutByBucket(const uint8_t* loaded, size_t count, size_t nulls, uint64_t low, uint64_t high,
                      uint32_t length) {
    const size_t keyed = count - nulls;
    size_t buckets = 16;
    while (buckets < keyed) buckets *= 2;
    Direct = keyed > 0 && length != 0 && high - low < buckets;
    if (Direct) {
      buckets = static_cast<size_t>(high - low + 1);
      DirectLow = low;
      DirectLength = length;
    }
    Starts.assign(buckets + 1, 0);
    const auto bucketOf = [&](const uint8_t* row, size_t& bucket) {
      const uint8_t* stored = row + KeyAt;
      if (stored[0] == 0) return false;
      if (SmallKeys) {
        BucketOf(KeyOf(stored + 1), bucket);
        return true;
      }
      if (!StoredValueKey(Field, stored + 1, RowKey)) return false;
      bucket = TextBucket(RowKey);
      return true;
    };
    // Many buckets do not stay in the cache: the bucket of the row 16 on is
    // fetched first, and while the rows are placed, the place of the row 8
    // on (about: rows of its bucket between may take it).
    constexpr size_t kAhead = 16;
    const bool fetch = SmallKeys && buckets > 1024;
    const auto fetchPlace = [&](size_t row) {
      const uint8_t* stored = loaded + row * RowSize + KeyAt;
      size_t at = 0;
      if (stored[0] != 0 && BucketOf(KeyOf(stored + 1), at) && Starts[at] > 0)
        FetchLine(Grouped.data() + (Starts[at] - 1u) * RowSize);
    };
    size_t bucket = 0;
    for (size_t row = 0; row < count; ++row) {
      if (fetch && row + kAhead < count) Prefetch(loaded + (row + kAhead) * RowSize + KeyAt);
      if (bucketOf(loaded + row * RowSize, bucket)) ++Starts[bucket];
    }
    // Each bucket's end, then filled from the last row back: each start.
    for (size_t b = 1; b < buckets; ++b) Starts[b] += Starts[b - 1];
    Starts[buckets] = static_cast<uint32_t>(keyed);
    Grouped = platform::os::TLargeVector<uint8_t>(std::max<size_t>(count * RowSize, 1));
    size_t nextNull = count;
    for (size_t row = count; row-- > 0;) {
      if (fetch && row >= kAhead) Prefetch(loaded + (row - kAhead) * RowSize + KeyAt);
      if (fetch && row >= kAhead / 2) fetchPlace(row - kAhead / 2);
      const uint8_t* from = loaded + row * RowSize;
      const size_t place = bucketOf(from, bucket) ? --Starts[bucket] : --nextNull;
      std::memcpy(Grouped.data() + place * RowSize, from, RowSize);
    }
    NullRows = {static_cast<uint32_t>(keyed), static_cast<uint32_t>(nulls)};
    Base = Grouped.data();
  }
  // The selection's row at the place into the record.
  void CopyRow(int64_t pos, uint8_t* record) const {
    const uint8_t* row = Base + (Current.First + static_cast<size_t>(pos)) * RowSize;
    if (Ranges.empty()) {
      std::memcpy(record, row, RecordSize);
      return;
    }
    for (const auto& [start, end] : Ranges) {
      CopyFew(record + start, row, end - start);
      row += end - start;
    }
  }
};

namespace {

// The bytes one of the table's rows takes in memory, joined on the field:
// the parts of it the statement reads.
int64_t KeptRowBytes(const TDataQuery& query, const TSourceTable& table, const TFieldDefinition& field) {
  TJoinRows rows;
  rows.Field = field;
  rows.Ranges = FieldsReadFromRow(query, table);
  rows.ChooseParts(static_cast<size_t>(table.Cursor->RecordSize()));
  return static_cast<int64_t>(rows.RowSize);
}

}  // namespace

// The visible records of a cursor in natural order, read as its moves
// would give them (by ascending number, deleted slots left out), but a
// block at a time straight from the data file, as a filter's scan reads
// them: the per-row cost of a cursor move is left out. The cursor itself
// stays where it was.
struct TBlockRows {
  // First blocks are small (a TOP may want few rows), later ones larger.
  static constexpr int32_t kFirstBlock = 64;
  static constexpr int32_t kLargestBlock = 1024;

  explicit TBlockRows(TDataCursor& cursor) : RecordSize(static_cast<size_t>(cursor.RecordSize())) {
    Visible.Assign(cursor.VisibleBitmap());
    WalkLength = Visible.CountSet();
  }
  // The next record into `record`; false after the last.
  bool NextRecord(TScanHost& cursor, uint8_t* record) {
    while (Pos >= Count) {
      if (Done) return false;
      Fill(cursor);
    }
    std::memcpy(record, Images.get() + Pos * RecordSize, RecordSize);
    Current = Numbers[Pos++];
    return true;
  }
  // The image of the record `ahead` records after the one NextRecord gave
  // last, when the block holds it.
  const uint8_t* Ahead(size_t ahead) const {
    const size_t at = Pos + ahead - 1;
    return at < Count ? Images.get() + at * RecordSize : nullptr;
  }
  // The cursor on the record last given (before the first, after the last)
  // for moves of its own.
  void PlaceCursor(TDataCursor& cursor) const {
    if (Pos >= Count && Done)
      cursor.SetToEnd();
    else if (Current == 0)
      cursor.SetToBegin();
    else
      cursor.GotoPhysicalRecord(Current);
  }

 private:
  // The next block: the records of the next Size visible ones (all that
  // are left when fewer are).
  void Fill(TScanHost& cursor) {
    Pos = Count = 0;
    const int32_t first = Last + 1;
    const auto size = static_cast<size_t>(Size);
    if (!Visible.FindNext(Last, Size)) {
      Last = INT32_MAX;
      Done = true;
    }
    Size = std::min(Size * 4, kLargestBlock);
    if (ImageRows < size) {
      // Every image is written before it is read.
      Images = std::make_unique_for_overwrite<uint8_t[]>(size * RecordSize);
      Numbers.resize(size);
      ImageRows = size;
    }
    // The read lock's pieces are those of the whole walk, not of one block.
    ScanRecordBitsBetween(
        cursor, Visible, first, Last,
        [&](int32_t number, const uint8_t* image) {
          if (Count == size) return true;
          std::memcpy(Images.get() + Count * RecordSize, image, RecordSize);
          Numbers[Count++] = number;
          return true;
        },
        WalkLength);
  }

  const size_t RecordSize;
  // The visible records; the walk's scans clear the bits of records that
  // turn out deleted.
  TRecordsBitmap Visible;
  int32_t WalkLength = 0;
  int32_t Last = 0;  // the last record number a block covers
  int32_t Size = kFirstBlock;
  bool Done = false;
  std::unique_ptr<uint8_t[]> Images;
  size_t ImageRows = 0;
  std::vector<int32_t> Numbers;
  size_t Count = 0;
  size_t Pos = 0;
  int32_t Current = 0;
};

namespace {

// The size of a field's value when its key bytes give the value back
// exactly (whole numbers, dates and times: big-endian, the sign bit
// flipped); 0 for other types.
int KeyValueSize(const TFieldDefinition& field) {
  switch (field.DataType) {
    case dtSmallInt:
    case dtWord:
    case dtBoolean:
      return field.PhysicalSize == 2 ? 2 : 0;
    case dtInteger:
    case dtDate:
    case dtTime:
      return field.PhysicalSize == 4 ? 4 : 0;
    case dtLargeInt:
      return field.PhysicalSize == 8 ? 8 : 0;
    default:
      return 0;
  }
}

// A key segment (marker byte, value bytes) as the field's stored bytes (null
// flag, value; a NULL's value is zero, as a record stores it).
[[gnu::always_inline]] inline void SegmentToStored(uint8_t type, size_t size, const uint8_t* segment, uint8_t* stored) {
  uint8_t* value = stored + 1;
  if (segment[0] == 0) {
    stored[0] = 0;
    std::memset(value, 0, size);
    return;
  }
  stored[0] = 1;
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtBoolean: {
      uint16_t bits;
      std::memcpy(&bits, segment + 1, 2);
      bits = __builtin_bswap16(bits) ^ (type == dtSmallInt ? 0x8000u : 0u);
      std::memcpy(value, &bits, 2);
      break;
    }
    case dtLargeInt: {
      uint64_t bits;
      std::memcpy(&bits, segment + 1, 8);
      bits = __builtin_bswap64(bits) ^ 0x8000000000000000ull;
      std::memcpy(value, &bits, 8);
      break;
    }
    default: {
      uint32_t bits;
      std::memcpy(&bits, segment + 1, 4);
      bits = __builtin_bswap32(bits) ^ 0x80000000u;
      std::memcpy(value, &bits, 4);
      break;
    }
  }
}

}  // namespace

// The visible rows of a table made from index keys alone, in the order of
// its primary index: each field the statement reads is a field of the
// primary key or the first field of another index, of a type whose key gives
// its stored value back, and no record is read. A row holds only those
// fields; the rest of it (the system part included: a live record) stays
// as it was, zero.
struct TKeyRows {
  // A field's stored bytes (null flag, value) in a packed row and in the record.
  struct TPart {
    uint16_t From = 0;
    uint16_t To = 0;
    uint16_t Bytes = 0;
  };
  std::vector<TPart> Parts;
  // Shared with the held answer the rows go to, which may write its own
  // rows over the ones walked (TAnswerBulkAppend::BorrowRows).
  std::shared_ptr<TLentRows> Rows;
  size_t RowBytes = 0;
  size_t Count = 0;
  size_t Pos = 0;
  // Rows made as they are walked (MadeRows): the fields of the primary key
  // from their segments of each row's key (KeyBytes bytes a row, Segment
  // counted from its start), the others from their side values by the
  // row's record number (per record: met, then the stored bytes).
  struct TFromKey {
    uint16_t Segment = 0;
    uint8_t Type = 0;
    uint16_t Size = 0;  // of the value
    uint16_t To = 0;
  };
  struct TSide {
    uint16_t Bytes = 0;  // stored bytes
    uint16_t To = 0;
    platform::os::TLargeVector<uint8_t> Values;
  };
  bool MadeRows = false;
  std::vector<TFromKey> FromKey;
  std::vector<TSide> Sides;
  TRecordBytes Keys;
  size_t KeyBytes = 0;
  platform::os::TLargeVector<int32_t> Numbers;

  // Whether, before the first row, each row as it lies is the compact
  // answer row of these columns (its bytes from the record's system part
  // on): then the answer may take the block's rows as they are.
  bool RowsAreAnswerRows(const std::vector<TQueryRunState::TColumnBytes>& columns) const {
    if (MadeRows || !Rows || Pos != 0 || columns.size() != Parts.size()) return false;
    for (const TPart& part : Parts) {
      const auto same = [&](const TQueryRunState::TColumnBytes& column) {
        return column.From == part.To && column.Bytes == part.Bytes && column.To == kRecordSystemSize + part.From;
      };
      if (std::none_of(columns.begin(), columns.end(), same)) return false;
    }
    return true;
  }
  // Every row taken at once: the walk is at its end.
  void SkipAll() {
    Pos = Count;
    if (Rows) Rows->Walked = Count;
  }
  // The next row's fields into the record; false after the last (its
  // memory is then given back).
  bool Next(uint8_t* record) {
    if (Pos >= Count) return End();
    RowInto(Pos++, record);
    if (Rows) Rows->Walked = Pos;
    return true;
  }
  // The stored bytes (null flag, value) of the field at `offset` of the
  // record in the row `ahead` rows after the one Next gave last, as Next
  // would make them (in `scratch`, of 9 bytes, when made from a key);
  // nullptr past the last or when the rows hold no field there.
  const uint8_t* FieldAhead(size_t ahead, uint16_t offset, uint8_t* scratch) const {
    const size_t i = Pos + ahead - 1;
    if (i >= Count) return nullptr;
    if (!MadeRows) {
      for (const TPart& part : Parts)
        if (part.To == offset) return Rows->Block.data() + i * RowBytes + part.From;
      return nullptr;
    }
    for (const TSide& side : Sides)
      if (side.To == offset) return side.Values.data() + static_cast<size_t>(Numbers[i]) * (side.Bytes + 1u) + 1;
    for (const TFromKey& part : FromKey)
      if (part.To == offset) {
        SegmentToStored(part.Type, part.Size, Keys.data() + i * KeyBytes + part.Segment, scratch);
        return scratch;
      }
    return nullptr;
  }
  // Fetches into the cache the side values that making that row reads.
  void FetchSides(size_t ahead) const {
    const size_t i = Pos + ahead - 1;
    if (!MadeRows || i >= Count) return;
    const auto number = static_cast<size_t>(Numbers[i]);
    for (const TSide& side : Sides) FetchLine(side.Values.data() + number * (side.Bytes + 1u));
  }

 private:
  // Row i's fields into the record.
  void RowInto(size_t i, uint8_t* record) const {
    if (MadeRows) {
      MakeRow(i, record);
      return;
    }
    const uint8_t* row = Rows->Block.data() + i * RowBytes;
    for (const TPart& part : Parts) CopyFew(record + part.To, row + part.From, part.Bytes);
  }
  [[gnu::noinline]] bool End() {
    Rows.reset();
    Keys.Release();
    platform::os::TLargeVector<int32_t>().swap(Numbers);
    std::vector<TSide>().swap(Sides);
    Count = Pos = 0;
    return false;
  }
  void MakeRow(size_t i, uint8_t* record) const {
    const uint8_t* key = Keys.data() + i * KeyBytes;
    for (const TFromKey& part : FromKey) SegmentToStored(part.Type, part.Size, key + part.Segment, record + part.To);
    const auto number = static_cast<size_t>(Numbers[i]);
    for (const TSide& side : Sides)
      CopyFew(record + side.To, side.Values.data() + number * (side.Bytes + 1u) + 1, side.Bytes);
  }
};

namespace {

// The key rows of the table's visible records for the statement, or nullptr
// when its indexes cannot give them (a field read that no index gives back,
// too many bytes held, a walk that pays less than reading the records, or
// indexes that disagree with each other).
std::shared_ptr<TKeyRows> LoadKeyRows(const TDataQuery& statement, TSourceTable& table, bool rowTestsServed) {
  TDataCursor& cursor = *table.Cursor;
  std::vector<bool> read;
  if (!FieldNumbersReadFromRow(statement, table, rowTestsServed, read) || read[0]) return nullptr;
  TDataTable& data = *cursor.Table();
  TFilterOptimizer& optimizer = table.Optimizer();
  const TKeyDescriptor& primary = optimizer.IndexKeys(0);
  if (primary.FullText || primary.Fields.empty()) return nullptr;
  // The fields of the primary key by their segment, the others by an index
  // that leads with them: their values by record number.
  struct TFromKey {
    uint16_t Segment = 0;
    uint8_t Type = 0;
    uint16_t Size = 0;  // of the value
    uint16_t To = 0;
    uint16_t Offset = 0;  // in the record
  };
  struct TSide {
    int Slot = 0;
    uint8_t Type = 0;
    uint16_t Bytes = 0;  // stored bytes
    uint16_t To = 0;
    uint16_t Offset = 0;
    platform::os::TLargeVector<uint8_t> Values;  // per record: met, then the stored bytes
  };
  auto rows = std::make_shared<TKeyRows>();
  std::vector<TFromKey> fromKey;
  std::vector<TSide> sides;
  for (size_t n = 1; n < read.size(); ++n) {
    if (!read[n]) continue;
    const TFieldDefinition& field = cursor.GetPhysicalFieldDef(static_cast<int>(n));
    const int size = KeyValueSize(field);
    if (size == 0) return nullptr;
    const auto to = static_cast<uint16_t>(rows->RowBytes);
    rows->Parts.push_back({to, static_cast<uint16_t>(field.Offset), static_cast<uint16_t>(size + 1)});
    rows->RowBytes += static_cast<size_t>(size) + 1;
    int32_t segment = 0;
    bool inPrimary = false;
    for (const TKeyField& key : primary.Fields) {
      if (key.FieldNumber == static_cast<int>(n)) {
        inPrimary = key.KeySize == size;
        break;
      }
      segment += key.KeySize + 1;
    }
    if (inPrimary) {
      fromKey.push_back({static_cast<uint16_t>(segment), field.DataType, static_cast<uint16_t>(size), to,
                         static_cast<uint16_t>(field.Offset)});
      continue;
    }
    int slot = 1;
    for (const int count = data.GetIndexCount(); slot <= count && slot < kFullTextSlot; ++slot) {
      const TIndexDefinition& definition = data.GetIndexDefinition(slot);
      if (definition.FullText || definition.KeyFieldCount < 1 || definition.FieldNumbers[0] != static_cast<int>(n))
        continue;
      const TKeyDescriptor& keys = optimizer.IndexKeys(slot);
      if (!keys.FullText && !keys.Fields.empty() && keys.Fields[0].FieldNumber == static_cast<int>(n) &&
          keys.Fields[0].KeySize == size)
        break;
    }
    if (slot >= kFullTextSlot || slot > data.GetIndexCount()) return nullptr;
    sides.push_back({slot, field.DataType, static_cast<uint16_t>(size + 1), to, static_cast<uint16_t>(field.Offset), {}});
  }
  if (fromKey.empty() && sides.empty()) return nullptr;
  const auto physical = static_cast<int64_t>(cursor.GetPhysicalRecordCount());
  const int64_t visible = cursor.VisibleBitmap().CountSet();
  // Each walk reads every key; a record read costs about as much as 16 of them.
  if (visible * 16 < physical * static_cast<int64_t>(1 + sides.size())) return nullptr;
  // The primary key's bytes the fields take.
  uint16_t low = UINT16_MAX;
  uint16_t high = 0;
  for (const TFromKey& part : fromKey) {
    low = std::min(low, part.Segment);
    high = std::max<uint16_t>(high, part.Segment + part.Size + 1);
  }
  if (fromKey.empty()) low = high = 0;
  // The rows, the keys collected and their numbers, each side's values.
  int64_t bytes = visible * static_cast<int64_t>(rows->RowBytes + std::max(high - low, 1) + 4);
  for (const TSide& side : sides) bytes += (physical + 1) * (side.Bytes + 1) + visible * (side.Bytes + 4);
  if (bytes > TJoin::MaxRowsBytes()) return nullptr;
  TRecordBytes keys;
  platform::os::TLargeVector<int32_t> numbers;
  for (int attempt = 0; attempt < 4; ++attempt) {
    TReadLockScope scope(cursor);
    const TRecordsBitmap& records = cursor.VisibleBitmap();
    const auto count = static_cast<size_t>(records.RecordCount());
    bool whole = true;
    for (TSide& side : sides) {
      const size_t stride = side.Bytes + 1u;
      keys.SetSize(0);
      numbers.clear();
      whole = optimizer.CollectKeys(side.Slot, records, 0, side.Bytes, keys, &numbers);
      if (!whole) break;
      // A new block reads as zero: no record met yet.
      side.Values = platform::os::TLargeVector<uint8_t>((count + 1) * stride);
      const uint8_t* key = keys.data();
      for (const int32_t record : numbers) {
        uint8_t* at = side.Values.data() + static_cast<size_t>(record) * stride;
        at[0] = 1;
        SegmentToStored(side.Type, side.Bytes - 1u, key, at + 1);
        key += side.Bytes;
      }
    }
    if (!whole) continue;
    keys.SetSize(0);
    numbers.clear();
    // One field of the primary key alone: each key segment becomes its row
    // where it lies (the same bytes, stored), no record numbers kept.
    const size_t width = std::max(high - low, 1);
    if (sides.empty() && fromKey.size() == 1 && width == rows->RowBytes) {
      if (!optimizer.CollectKeys(0, records, low, static_cast<int32_t>(width), keys, nullptr)) continue;
      const TFromKey& part = fromKey.front();
      rows->Count = keys.size() / width;
      for (uint8_t* row = keys.data(); row != keys.data() + rows->Count * width; row += width)
        SegmentToStored(part.Type, part.Size, row, row);
      rows->Rows = std::make_shared<TLentRows>();
      rows->Rows->Block = std::move(keys);
      rows->Rows->RowBytes = width;
      return rows;
    }
    // Without a field of the primary key, its first byte (the walk's order).
    if (!optimizer.CollectKeys(0, records, low, std::max(high - low, 1), keys, &numbers)) continue;
    // An index without a record its primary index holds.
    for (const TSide& side : sides)
      for (const int32_t record : numbers)
        if (side.Values[static_cast<size_t>(record) * (side.Bytes + 1u)] == 0) return nullptr;
    // Each row is made from these as the walk comes to it.
    rows->MadeRows = true;
    rows->Count = numbers.size();
    rows->KeyBytes = width;
    for (const TFromKey& part : fromKey)
      rows->FromKey.push_back({static_cast<uint16_t>(part.Segment - low), part.Type, part.Size, part.Offset});
    for (TSide& side : sides) rows->Sides.push_back({side.Bytes, side.Offset, std::move(side.Values)});
    rows->Keys = std::move(keys);
    rows->Numbers = std::move(numbers);
    return rows;
  }
  return nullptr;
}

}  // namespace

namespace {

// The constants of a bound condition computed again for the current outer
// rows.
void RefreshLinks(TDataQuery& query, std::vector<std::pair<TExpToken*, TExpToken*>>& links) {
  for (auto& [constant, expression] : links) {
    ExpressionPtr value = EvaluateToConstant(constant, expression, nullptr, &query, query.LocaleId, ReadSourceFieldValue);
    constant->AssignValue(*value);
  }
}

}  // namespace

void TJoin::InstallFilter() {
  if (!Condition) return;
  TDataQuery& query = *SourceTable->Query;
  TDataCursor& cursor = *TargetTable->Cursor;
  if (UsesRange) {
    RefreshLinks(query, RestLinks);
    // The outer value in the field's type; one that the type cannot hold
    // exactly matches nothing.
    const TFieldDefinition& definition = cursor.GetPhysicalFieldDef(RangeField);
    TExpToken reference;
    reference.DataType = definition.DataType;
    reference.SubType = definition.SubType;
    reference.Scale = definition.Scale;
    reference.DataSize = definition.PhysicalSize;
    ExpressionPtr value = EvaluateToConstant(&reference, RangeOuter, nullptr, &query, query.LocaleId,
                                             ReadSourceFieldValue);
    RangeEmpty = !value->IsNull && value->DataType != definition.DataType;
    if (RangeEmpty) return;
    std::fill(RangeRecord.begin(), RangeRecord.end(), 0);
    if (!StoreFieldValue(cursor, definition, RangeRecord.data(), *value)) {
      RangeEmpty = true;
      return;
    }
    TDataCursor::TRangeBounds bounds;
    bounds.Start = RangeRecord.data();
    bounds.StartFieldCount = 1;
    bounds.End = RangeRecord.data();
    bounds.EndFieldCount = 1;
    cursor.SetRange(bounds);
    return;
  }
  if (Filter) {
    RefreshLinks(query, Links);
    cursor.RefreshFilter(Filter);
    return;
  }
  if (HashRows) {
    if (!RestLinks.empty()) RefreshLinks(query, RestLinks);
    HashRows->Select(query);
    return;
  }
  const bool plan = query.PlanWanted();
  if (!RangeDecided) {
    RangeDecided = true;
    if (DecideRowSource()) return;
  }
  Links.clear();
  TJoinBinder binder(query, *TargetTable, Links);
  ExpressionPtr bound = binder.Bind(Condition.get());
  TFilterOptions options;
  options.Tree = bound.get();
  options.OwnsExpression = true;
  options.Optimize = query.JoinOptimizeCosts;
  options.Chained = true;
  options.NoPartialCompare = true;
  Filter = cursor.AddFilter(options);
  bound.release();
  if (plan) {
    TPlanCondition item;
    item.Use = TPlanCondition::TUse::JoinFilter;
    item.Notes = {ExpressionHasTextSearch(Condition.get()), ExpressionHasNot(Condition.get())};
    item.Expression = ExpressionToSql(Condition.get());
    item.Level = Filter->OptimizeLevel();
    item.Rewritten = Filter->Reordered();
    item.Cost = Filter->Expression() ? Filter->Expression()->Cost : 0;
    item.CostShown = query.JoinOptimizeCosts;
    query.AddPlan(std::move(item));
  }
  cursor.ActivateFilter(Filter);
}

// How an equality join reads its target, decided on the first outer row:
// through a range of an index led by the joined column while the outer
// rows are expected to match a small part of the target (estimated from
// the first outer row's range), else all at once into memory by value
// (a sequential read beats reading most of a table in index order), else
// through the range anyway; false when neither applies and the condition
// becomes a filter. In a condition of several parts joined by AND one
// equality chooses the rows and the other parts, bound to the outer rows as
// a filter would be, are checked on each of them.
bool TJoin::DecideRowSource() {
  TDataQuery& query = *SourceTable->Query;
  TDataCursor& cursor = *TargetTable->Cursor;
  std::vector<TExpToken*> parts;
  CollectConjuncts(Condition.get(), parts);
  TExpToken* chosen = nullptr;
  TExpToken* column = nullptr;
  TExpToken* outer = nullptr;
  uint8_t slot = 0;
  bool indexed = false;
  for (TExpToken* part : parts) {
    TExpToken* partColumn = nullptr;
    TExpToken* partOuter = nullptr;
    if (!FindEquality(query, *TargetTable, part, partColumn, partOuter)) continue;
    const bool partIndexed = FindRangeIndex(cursor, partColumn, slot);
    if (!chosen || (partIndexed && !indexed)) {
      chosen = part;
      column = partColumn;
      outer = partOuter;
      indexed = partIndexed;
    }
    if (indexed) break;
  }
  if (!chosen) return false;
  const TFieldDefinition& definition = cursor.GetPhysicalFieldDef(column->FieldNumber);
  const int64_t targetRows = cursor.GetRecordCount();
  TSourceTable& driver = *query.FirstSourceTable();
  const int64_t outerRows = driver.Cursor->GetRecordCount();
  // Rows in memory keep only the parts of them the statement reads.
  const bool inMemory =
      HasValueKeys(definition) && targetRows * KeptRowBytes(query, *TargetTable, definition) <= TJoin::MaxRowsBytes();
  if (!indexed && !inMemory) return false;
  if (parts.size() > 1) {
    for (TExpToken* part : parts)
      if (part != chosen) AndInto(RestCondition, CopyExpression(part));
    TJoinBinder binder(query, *TargetTable, RestLinks);
    RestFilter = binder.Bind(RestCondition.get());
  }
  const bool plan = query.PlanWanted();
  const uint8_t previousIndex = cursor.ActiveIndex();
  // Turned round, the outer rows go into memory: fewer, within the same bound.
  const bool mayTurn =
      TurnWanted && !RestFilter && outerRows < targetRows && outer->Kind == kindColumn &&
      query.TableOfField(outer) == &driver &&
      outerRows * KeptRowBytes(query, driver, driver.Cursor->GetPhysicalFieldDef(outer->FieldNumber)) <=
          TJoin::MaxRowsBytes();
  if (indexed) {
    UsesRange = true;
    RangeIndex = slot;
    RangeField = column->FieldNumber;
    RangeOuter = outer;
    RangeRecord.assign(static_cast<size_t>(cursor.RecordSize()), 0);
    cursor.SetIndexNumber(slot);
    InstallFilter();
    const int64_t first = RangeEmpty ? 0 : cursor.GetRecordCount();
    // A range per outer row reads its target rows one by one, in the
    // index's order: worth it for a few short ranges. Ranges that reach a
    // good part of a target too large for memory read it in one walk
    // instead, turned round, when the outer rows fit.
    const bool fewLookups = outerRows * 64 < targetRows && first * outerRows * 4 < targetRows;
    if (fewLookups || (!inMemory && !mayTurn)) {
      TargetTable->RowSource = this;
      if (plan) PlanJoinByValue(query, Condition.get(), RestFilter != nullptr);
      return true;
    }
    UsesRange = false;
    RangeEmpty = false;
    cursor.ResetRange();
    cursor.SetIndexNumber(previousIndex);
  }
  if (mayTurn) {
    Turned = true;
    if (plan) PlanJoinByValue(query, Condition.get(), false);
    return true;
  }
  HashRows = std::make_shared<TJoinRows>();
  HashRows->Field = definition;
  HashRows->Outer = outer;
  if (const TSourceTable* source = SameStoredColumn(query, outer, definition); source && source != TargetTable) {
    HashRows->OuterTable = source;
    HashRows->OuterOffset = source->Cursor->GetPhysicalFieldDef(outer->FieldNumber).Offset;
  }
  HashRows->Ranges = FieldsReadFromRow(query, *TargetTable);
  HashRows->Load(cursor);
  // The rows fill only the parts kept: the rest reads as zero.
  std::fill(TargetTable->RecordBuffer.begin(), TargetTable->RecordBuffer.end(), 0);
  TargetTable->RowSource = this;
  if (plan) PlanJoinByValue(query, Condition.get(), RestFilter != nullptr);
  HashRows->Select(query);
  return true;
}

bool TJoin::RestHolds(const uint8_t* record) {
  if (!RestFilter) return true;
  TDataCursor& cursor = *TargetTable->Cursor;
  EvaluateExpression(RestFilter.get(), record, &cursor, cursor.Locale(), ReadFieldForExpression);
  return RestFilter->IsNull == 0 && IsConditionTrue(RestFilter.get());
}

void TJoin::ReportResidual() {
  if (!TargetTable->ResidualCondition || Reported) return;
  TDataQuery& query = *SourceTable->Query;
  if (query.PlanWanted()) {
    TPlanCondition item;
    item.Use = TPlanCondition::TUse::JoinResidual;
    item.Expression = ExpressionToSql(TargetTable->ResidualCondition.get());
    query.AddPlan(std::move(item));
  }
  Reported = true;
}

bool TJoin::Step(bool backward) {
  InstallFilter();
  ReportResidual();
  const bool found = backward ? TargetTable->LastRow() : TargetTable->FirstRow();
  return Kind == jkLeftOuter ? true : found;
}

// ---- TSourceTable -------------------------------------------------------------------------

void TSourceTable::AddJoin(uint8_t kind, ExpressionPtr condition, TSourceTable* target) {
  for (auto& join : Joins) {
    if (join->TargetTable != target || (join->Kind != kind && join->Kind != jkCross)) continue;
    if (condition) join->AddCondition(kind, std::move(condition));
    return;
  }
  Joins.push_back(std::make_unique<TJoin>(this, condition ? kind : static_cast<decltype(kind)>(jkCross), std::move(condition), target));
  if (Joins.back()->Condition) Joins.back()->Kind = kind;
}

bool TSourceTable::HasJoin(uint8_t kind, const TSourceTable* target) const {
  return std::any_of(Joins.begin(), Joins.end(),
                     [&](const auto& join) { return join->Kind == kind && join->TargetTable == target; });
}

void TSourceTable::SplitJoinConditions() {
  for (auto& join : Joins)
    if (join->Condition) join->SplitCondition();
}

void TSourceTable::AddResidualCondition(ExpressionPtr condition) { AndInto(ResidualCondition, std::move(condition)); }

bool TSourceTable::ResidualConditionHolds() {
  if (!ResidualCondition) return true;
  if (!PreparedResidual)
    PreparedResidual =
        PrepareExpression(ResidualCondition.get(), Query, ReadSourceFieldValue, false, false, Query->LocaleId);
  if (!PreparedResidual) return true;
  EvaluateExpression(PreparedResidual.get(), RecordBuffer.data(), Query, Query->LocaleId, ReadSourceFieldValue);
  return IsConditionTrue(PreparedResidual.get());
}

size_t TSourceTable::LastJoinReferencedBy(const TJoin& join) const {
  size_t last = 0;
  for (size_t i = 0; i < Joins.size(); ++i)
    if (join.ReferencesTable(Joins[i]->TargetTable)) last = i + 1;
  return last;
}

// Reads rows in one direction until one is not deleted and meets the
// residual condition; at the end (or the beginning) the buffer reads as
// NULLs, which is what a missing outer-join row shows.
bool TSourceTable::MoveMatching(bool backward) {
  bool& atStop = backward ? AtBeginning : AtEnd;
  AtEnd = false;
  AtBeginning = false;
  uint8_t* record = RecordBuffer.data();
  if (RowSource && RowSource->HashRows) {
    TJoinRows& rows = *RowSource->HashRows;
    for (;;) {
      if (!(backward ? rows.PriorRow(record) : rows.NextRow(record))) {
        atStop = true;
        break;
      }
      if ((!RowSource->RestFilter || RowSource->RestHolds(record)) && (!ResidualCondition || ResidualConditionHolds()))
        break;
    }
  } else if (RowSource && RowSource->UsesRange && RowSource->RangeEmpty) {
    atStop = true;
  } else if (BlockRows && !backward && Cursor->IsNaturalOrder()) {
    for (;;) {
      if (!BlockRows->NextRecord(*Cursor, record)) {
        atStop = true;
        break;
      }
      if (TDataCursor::GetRecordStatus(record) != 0) continue;
      if ((!RowSource || RowSource->RestHolds(record)) && ResidualConditionHolds()) break;
    }
  } else {
    // A walk back goes on from the row read ahead last; a walk that placed
    // the cursor itself (in an index) reads from there.
    if (BlockRows) {
      if (backward && Cursor->IsNaturalOrder()) BlockRows->PlaceCursor(*Cursor);
      BlockRows.reset();
    }
    for (;;) {
      const uint16_t result = backward ? Cursor->GetPriorRecord(record) : Cursor->GetNextRecord(record);
      if (result != TDataCursor::kResultOk) {
        atStop = true;
        break;
      }
      if (TDataCursor::GetRecordStatus(record) != 0) continue;
      if ((!RowSource || RowSource->RestHolds(record)) && ResidualConditionHolds()) break;
    }
  }
  if (atStop) std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
  return !atStop;
}

bool TSourceTable::NextReadAhead() {
  uint8_t* record = RecordBuffer.data();
  while (BlockRows->NextRecord(*Cursor, record))
    if (TDataCursor::GetRecordStatus(record) == 0) return true;
  AtEnd = true;
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
  return false;
}

bool TSourceTable::StartKeyRows() {
  if (!Joins.empty() || RowSource || ResidualCondition || !WalksOwnRows()) return false;
  BlockRows.reset();
  Cursor->SetToBegin();
  KeyRows = LoadKeyRows(*Query, *this, true);
  if (!KeyRows) return false;
  AtBeginning = false;
  AtEnd = false;
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
  return true;
}

bool TSourceTable::NextKeyRow() {
  if (KeyRows->Next(RecordBuffer.data())) return true;
  AtEnd = true;
  std::fill(RecordBuffer.begin(), RecordBuffer.end(), 0);
  return false;
}

bool TSourceTable::NextMatching() { return MoveMatching(false); }
bool TSourceTable::PriorMatching() { return MoveMatching(true); }

// Whether the rows of this table, walked from the first, can be read
// ahead: the driver of a canned SELECT in natural order, whose cursor
// nobody asks for its position meanwhile (no progress reports, no BLOB
// fields read through it).
bool TSourceTable::ReadsAhead() const {
  return WalksOwnRows() && BlockScanPays(Cursor->VisibleBitmap().CountSet());
}

bool TSourceTable::WalksOwnRows() const {
  const TDataCursor& cursor = *Cursor;
  return IsDriver() && !RowSource && Query->StatementKind == skSelect && !Query->LiveResult &&
         !Query->Statement->QueryProgressEvent() && cursor.IsNaturalOrder() && cursor.Remote() == nullptr &&
         cursor.Table() != nullptr && cursor.GetBlobFieldCount() == 0;
}

bool TSourceTable::FirstMatching() {
  BlockRows.reset();
  KeyRows.reset();
  if (RowSource && RowSource->HashRows) {
    RowSource->HashRows->ToBegin();
  } else {
    Cursor->SetToBegin();
    if (ReadsAhead()) BlockRows = std::make_shared<TBlockRows>(*Cursor);
  }
  return NextMatching();
}

bool TSourceTable::LastMatching() {
  BlockRows.reset();
  KeyRows.reset();
  if (RowSource && RowSource->HashRows)
    RowSource->HashRows->ToEnd();
  else
    Cursor->SetToEnd();
  return PriorMatching();
}

bool TSourceTable::StepJoins(bool stopAtFailure, bool backward) {
  bool all = true;
  for (auto& join : Joins) {
    if (!join->Step(backward)) {
      all = false;
      if (stopAtFailure) return false;
    }
  }
  return all;
}

// The first (last) combination: this table's first (last) row for which
// every join finds its rows, the joined tables on their first (last) rows.
// Backwards the joined tables start from their last rows, so that moving
// back visits the combinations forwards in reverse.
bool TSourceTable::EndRow(bool backward) {
  backward ? LastMatching() : FirstMatching();
  const bool& atStop = backward ? AtBeginning : AtEnd;
  if (atStop) {
    // The later tables are reset too (backwards also under the driver).
    if (!Joins.empty() && (backward || !IsDriver())) StepJoins(false, backward);
    return false;
  }
  if (Joins.empty()) return true;
  while (!atStop) {
    if (StepJoins(false, backward)) return true;
    MoveMatching(backward);
  }
  return false;
}

bool TSourceTable::FirstRow() { return EndRow(false); }
bool TSourceTable::LastRow() { return EndRow(true); }

// Moves the joins from the i-th on: the later joins vary fastest.
bool TSourceTable::MoveInJoins(size_t i, bool backward) {
  if (i == 0) return false;
  TJoin& join = *Joins[i - 1];
  if (join.TargetTable->MoveRow(backward)) return true;
  if (MoveInJoins(i - 1, backward)) {
    const bool found = join.TargetTable->EndRow(backward);
    return join.Kind == jkLeftOuter ? true : found;
  }
  return false;
}

bool TSourceTable::MoveRow(bool backward) {
  if (Joins.empty()) return MoveMatching(backward);
  const bool& atStop = backward ? AtBeginning : AtEnd;
  bool result = MoveInJoins(Joins.size(), backward);
  while (!result) {
    MoveMatching(backward);
    if (atStop) break;
    result = StepJoins(true, backward);
  }
  return result;
}

bool TSourceTable::NextRow() { return MoveRow(false); }
bool TSourceTable::PriorRow() { return MoveRow(true); }

bool TSourceTable::NextRowAfterCurrent() {
  NextMatching();
  if (AtEnd) {
    StepJoins(false, false);
    return false;
  }
  if (Joins.empty()) return true;
  bool result = StepJoins(true, false);
  while (!result) {
    NextMatching();
    if (AtEnd) break;
    result = StepJoins(true, false);
  }
  return result;
}

// ---- driver and join order ------------------------------------------------------------------

void TDataQuery::ResetJoins() {
  for (auto& table : SourceTables) {
    for (auto& join : table->Joins) join->ResetExecution();
    table->PreparedResidual.reset();
    table->RowSource = nullptr;
    table->BlockRows.reset();
    table->KeyRows.reset();
    table->AtEnd = false;
    if (table->Cursor && table->Cursor->IsOpen() && table->Cursor->RangeActive()) table->Cursor->ResetRange();
  }
  SubQueryLookup.reset();
  JoinLoop.reset();
  JoinWalkMayTurn = false;
  if (Statement->ParameterCount == 0) return;
  // Parameter values take their types again.
  TExpressionVerifier& verifier = Verifier();
  verifier.SetFieldResolver(this, ResolveSourceField);
  const auto verify = [&](TExpToken* tree) {
    if (!tree) return;
    verifier.Verify(tree, true, true);
    verifier.CheckCondition(tree, true);
  };
  verify(ScanExpression.get());
  for (auto& table : SourceTables) {
    verify(table->ResidualCondition.get());
    for (auto& join : table->Joins) verify(join->Condition.get());
  }
}

// The combinations of two tables joined on one equality, one table's rows
// read in blocks (Walked), the other's from memory by the value of the
// joined column (Kept): for each walked row, the kept rows of its value.
// Walking the driver, it goes on from where the nested walk stands and
// leaves the tables as the nested walk would; walking the target (the join
// turned round), the driver's rows are held in memory instead.
struct TJoinLoop {
  TDataQuery* Query = nullptr;
  TSourceTable* Walked = nullptr;
  TSourceTable* Kept = nullptr;
  TJoinRows* Rows = nullptr;
  std::shared_ptr<TJoinRows> OwnRows;  // the driver's rows, turned round
  uint16_t KeyOffset = 0;              // of the joined column in Walked's records
  // Lookups miss the cache in a large table: each fetches its slot a few
  // rows ahead, and the slot's first row half as far ahead.
  bool FetchAhead = false;

  void Start() { FetchAhead = Rows->FetchPays(); }
  bool Next() {
    TJoinRows& rows = *Rows;
    uint8_t* kept = Kept->RecordBuffer.data();
    if (rows.NextRow(kept)) return true;
    uint8_t* record = Walked->RecordBuffer.data();
    constexpr size_t kAhead = 16;
    if (Walked->KeyRows) {
      TKeyRows& keys = *Walked->KeyRows;
      // A row made by record number reads its side values at random too:
      // fetched first, far ahead (whatever the kept rows' size): a row
      // takes little time, a miss in a busy machine's memory long.
      constexpr size_t kSidesAhead = 6 * kAhead;
      uint8_t scratch[9];
      while (keys.Next(record)) {
        keys.FetchSides(kSidesAhead);
        if (FetchAhead) {
          if (const uint8_t* stored = keys.FieldAhead(kAhead, KeyOffset, scratch)) rows.Prefetch(stored);
          if (const uint8_t* stored = keys.FieldAhead(kAhead / 2, KeyOffset, scratch)) rows.PrefetchRow(stored);
        }
        rows.SelectStored(record + KeyOffset);
        if (rows.NextRow(kept)) return true;
      }
      return Finish();
    }
    TDataCursor& cursor = *Walked->Cursor;
    TBlockRows& walk = *Walked->BlockRows;
    while (walk.NextRecord(cursor, record)) {
      if (TDataCursor::GetRecordStatus(record) != 0) continue;
      if (FetchAhead) {
        if (const uint8_t* ahead = walk.Ahead(kAhead)) rows.Prefetch(ahead + KeyOffset);
        if (const uint8_t* ahead = walk.Ahead(kAhead / 2)) rows.PrefetchRow(ahead + KeyOffset);
      }
      rows.SelectStored(record + KeyOffset);
      if (rows.NextRow(kept)) return true;
    }
    return Finish();
  }
  bool Finish() {
    for (TSourceTable* table : {Walked, Kept}) {
      table->AtEnd = true;
      std::fill(table->RecordBuffer.begin(), table->RecordBuffer.end(), 0);
    }
    return false;
  }
};

namespace {

// The join of a SELECT of two tables that one loop can walk: an inner join
// on one equality between a column of each table stored alike, with
// nothing else to test on the joined rows, both tables read from their own
// files in natural order without BLOB fields.
TJoin* LoopJoin(TDataQuery& query) {
  if (query.StatementKind != skSelect || query.LiveResult || query.SourceTables.size() != 2 ||
      query.Statement->QueryProgressEvent())
    return nullptr;
  TSourceTable& driver = *query.SourceTables[0];
  TSourceTable& target = *query.SourceTables[1];
  if (driver.Joins.size() != 1 || !target.Joins.empty() || driver.ResidualCondition || target.ResidualCondition)
    return nullptr;
  TJoin& join = *driver.Joins[0];
  if (join.Kind != jkInner || join.TargetTable != &target || !join.Condition) return nullptr;
  for (const TSourceTable* table : {&driver, &target}) {
    const TDataCursor& cursor = *table->Cursor;
    if (!cursor.IsNaturalOrder() || cursor.Remote() != nullptr || cursor.Table() == nullptr ||
        cursor.GetBlobFieldCount() != 0)
      return nullptr;
  }
  return &join;
}

}  // namespace

// Turned round, the rows come in the target's order: allowed only when the
// answer sorts them by a key that holds the target's primary key, so that
// only the rows of one target row can tie.
bool TDataQuery::DriverFirstRow() {
  JoinLoop.reset();
  for (const auto& table : SourceTables) table->KeyRows.reset();
  TSourceTable& driver = *FirstSourceTable();
  TJoin* join = LoopJoin(*this);
  if (join && JoinWalkMayTurn && !join->RangeDecided && AnswerKeyOrdersRowsOf(*join->TargetTable)) {
    TSourceTable& target = *join->TargetTable;
    TExpToken* column = nullptr;
    TExpToken* outer = nullptr;
    const TFieldDefinition* field = nullptr;
    if (FindEquality(*this, target, join->Condition.get(), column, outer)) {
      field = &target.Cursor->GetPhysicalFieldDef(column->FieldNumber);
      if (SameStoredColumn(*this, outer, *field) != &driver || !HasValueKeys(*field)) field = nullptr;
    }
    if (field && BlockScanPays(target.Cursor->VisibleBitmap().CountSet())) {
      // The way the join reads its target is chosen on the first outer row.
      if (!driver.FirstMatching()) return false;
      join->RangeDecided = true;
      join->TurnWanted = true;
      join->DecideRowSource();
      join->TurnWanted = false;
      if (join->Turned) {
        auto loop = std::make_shared<TJoinLoop>();
        loop->Query = this;
        loop->Walked = &target;
        loop->Kept = &driver;
        loop->OwnRows = std::make_shared<TJoinRows>();
        TJoinRows& rows = *loop->OwnRows;
        rows.Field = driver.Cursor->GetPhysicalFieldDef(outer->FieldNumber);
        rows.Outer = column;
        rows.OuterTable = &target;
        rows.OuterOffset = field->Offset;
        rows.Ranges = FieldsReadFromRow(*this, driver);
        driver.BlockRows.reset();
        rows.Load(*driver.Cursor);
        std::fill(driver.RecordBuffer.begin(), driver.RecordBuffer.end(), 0);
        loop->Rows = &rows;
        loop->KeyOffset = field->Offset;
        target.Cursor->SetToBegin();
        if (KeyWalkMayServe) target.KeyRows = LoadKeyRows(*this, target, true);
        if (target.KeyRows)
          std::fill(target.RecordBuffer.begin(), target.RecordBuffer.end(), 0);
        else
          target.BlockRows = std::make_shared<TBlockRows>(*target.Cursor);
        loop->Start();
        JoinLoop = loop;
        return loop->Next();
      }
    }
  }
  // A table alone in its primary key's order, which the answer's key keeps.
  if (KeyWalkMayServe && SourceTables.size() == 1 && AnswerKeyOrdersRowsOf(driver) && driver.StartKeyRows()) {
    TKeyRows& keys = *driver.KeyRows;
    if (HeldRowsBorrower != nullptr && keys.Rows) {
      HeldRowsBorrower->BorrowRows(keys.Rows);
      if (keys.RowsAreAnswerRows(HeldRowsColumns) && HeldRowsBorrower->HoldLentRows()) keys.SkipAll();
    }
    return driver.NextKeyRow();
  }
  if (!driver.FirstRow()) return false;
  // The driver read ahead and its target's rows in memory: the loop goes on.
  if (join && join->HashRows && !join->RestFilter && join->HashRows->OuterTable == &driver && driver.BlockRows) {
    auto loop = std::make_shared<TJoinLoop>();
    loop->Query = this;
    loop->Walked = &driver;
    loop->Kept = join->TargetTable;
    loop->Rows = join->HashRows.get();
    loop->KeyOffset = join->HashRows->OuterOffset;
    loop->Start();
    JoinLoop = loop;
    // Where the answer's key keeps the driver's rows in its primary key's
    // order, the walk starts again from the driver's index keys when they
    // hold its fields: the rows come in the answer's order.
    if (KeyWalkMayServe && AnswerKeyOrdersRowsOf(driver)) {
      driver.Cursor->SetToBegin();
      driver.KeyRows = LoadKeyRows(*this, driver, true);
      if (driver.KeyRows) {
        driver.BlockRows.reset();
        loop->Rows->Clear();
        std::fill(driver.RecordBuffer.begin(), driver.RecordBuffer.end(), 0);
        std::fill(loop->Kept->RecordBuffer.begin(), loop->Kept->RecordBuffer.end(), 0);
        return loop->Next();
      }
    }
  }
  return true;
}

bool TDataQuery::DriverNextRow() {
  if (JoinLoop) return JoinLoop->Next();
  TSourceTable& driver = *FirstSourceTable();
  if (driver.KeyRows) return driver.NextKeyRow();
  // A table alone read ahead (its walk is natural order from the start).
  if (driver.BlockRows && driver.Joins.empty() && !driver.RowSource && !driver.ResidualCondition &&
      driver.Cursor->IsNaturalOrder())
    return driver.NextReadAhead();
  return driver.NextRow();
}

bool TDataQuery::DriverNextRowAfterDelete() {
  JoinLoop.reset();
  FirstSourceTable()->KeyRows.reset();
  return FirstSourceTable()->NextRowAfterCurrent();
}

bool TDataQuery::DriverLastRow() {
  JoinLoop.reset();
  for (const auto& table : SourceTables) table->KeyRows.reset();
  return FirstSourceTable()->LastRow();
}

// Only the loop over the driver leaves the tables where the nested walk
// would: the nested walk goes back from there.
bool TDataQuery::DriverPriorRow() {
  if (JoinLoop && JoinLoop->OwnRows) RaiseExecutionError("Internal error: a join walked round cannot move back");
  for (const auto& table : SourceTables)
    if (table->KeyRows) RaiseExecutionError("Internal error: rows made from index keys cannot move back");
  JoinLoop.reset();
  return FirstSourceTable()->PriorRow();
}

// Whether the answer's key puts the rows of a join in one order whatever
// order they came in: the answer's primary index holds every field of the
// table's primary key (unique) as a plain column, so two rows tie only when
// they come from one row of the table. Texts are left out: the answer may
// compare them in another locale.
bool TDataQuery::AnswerKeyOrdersRowsOf(const TSourceTable& table) const {
  if (!ResultCursor || !ResultCursor->IsOpen() || !table.Cursor || !table.Cursor->IsOpen()) return false;
  const TIndexDefinition& answerKey = ResultCursor->GetIndexDef(0);
  const TIndexDefinition& key = table.Cursor->GetIndexDef(0);
  if (key.KeyFieldCount == 0) return false;
  for (int i = 0; i < key.KeyFieldCount; ++i) {
    const int number = key.FieldNumbers[i];
    if (number <= 0 || number > table.Cursor->FieldCount()) return false;
    const uint8_t type = table.Cursor->GetPhysicalFieldDef(number).DataType;
    if (type == dtString || type == dtBlob) return false;
    bool held = false;
    for (const auto& column : ResultFields) {
      if (column->Calculated || column->Aggregate != agNone || column->SourceTable != &table ||
          column->SourceFieldNumber != number)
        continue;
      for (int j = 0; j < answerKey.KeyFieldCount; ++j) held = held || answerKey.FieldNumbers[j] == column->ResultFieldNumber;
    }
    if (!held) return false;
  }
  return true;
}

bool TDataQuery::JoinConditionsFitOrder() const {
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins) {
      const auto tables = TableOfCondition(join->Condition.get());
      for (TSourceTable* referenced : tables.Tables)
        if (referenced->Position > join->TargetTable->Position) return false;
    }
  return true;
}

uint8_t TDataQuery::JoinOptimizationLevel() {
  uint8_t level = 2;
  for (auto& table : SourceTables)
    for (auto& join : table->Joins) {
      if (!join->Condition) continue;
      std::vector<std::pair<TExpToken*, TExpToken*>> links;
      TJoinBinder binder(*this, *join->TargetTable, links);
      ExpressionPtr bound = binder.Bind(join->Condition.get());
      TFilterOptimizer optimizer(*join->TargetTable->Cursor);
      join->OptimizeLevel = optimizer.OptimizeFilterExpression(bound.get(), true);
      level = CombineOptimizeLevels(level, join->OptimizeLevel);
    }
  return level;
}

TSourceTable* TDataQuery::ReorderCandidate() {
  TSourceTable* best = nullptr;
  int32_t bestCount = 0;
  TSourceTable* target = (StatementKind == skUpdate || StatementKind == skDelete) ? SourceTables[0].get() : nullptr;
  for (auto& table : SourceTables) {
    TJoin* source = JoinSource(jkInner, table.get());
    if (!source || HasOuterAncestor(jkLeftOuter, source->SourceTable)) continue;
    if (std::find(TriedDriverTables.begin(), TriedDriverTables.end(), table.get()) != TriedDriverTables.end()) continue;
    if (target && (table.get() == target)) continue;
    const int32_t count = table->Cursor->GetRecordCount();
    if (!best || count < bestCount) {
      best = table.get();
      bestCount = count;
    }
  }
  return best;
}

bool TDataQuery::ShouldReorderJoins() {
  if (NoJoinOptimize) return false;
  // An UPDATE or DELETE keeps its target as the driver.
  if (StatementKind == skUpdate || StatementKind == skDelete) return false;
  for (auto& table : SourceTables)
    if (table->ResidualCondition) return false;
  TSourceTable* candidate = ReorderCandidate();
  return candidate && candidate != FirstSourceTable() &&
         candidate->Cursor->GetRecordCount() < FirstSourceTable()->Cursor->GetRecordCount();
}

std::string TDataQuery::JoinDescription() const {
  const std::string br = "\r\n";
  const TSourceTable& driver = *FirstSourceTable();
  std::string text = "The driver table is the " + driver.TableName + " table (" + driver.AliasName + ")";
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins) {
      const TSourceTable& target = *join->TargetTable;
      text += br + br;
      const std::string head = "The " + table->TableName + " table (" + table->AliasName + ") is joined to the " +
                               target.TableName + " table (" + target.AliasName + ")";
      if (join->Kind == jkCross) {
        text += head + " with a " + JoinTypeText(jkCross);
      } else if (join->Condition) {
        text += head + " with the " + JoinTypeText(join->Kind) + " expression:" + br + br +
                ExpressionToSql(join->Condition.get());
        if (target.ResidualCondition) text += " AND " + ExpressionToSql(target.ResidualCondition.get());
      } else if (target.ResidualCondition) {
        text += head + " with the " + JoinTypeText(join->Kind) + " expression:" + br + br +
                ExpressionToSql(target.ResidualCondition.get());
      }
    }
  return text;
}

void TDataQuery::OptimizeJoinOrder() {
  const bool plan = PlanWanted();
  const uint8_t before = JoinOptimizationLevel();
  if (plan) AddPlan(TPlanJoinOrder{JoinDescription(), !NoJoinOptimize});
  TriedDriverTables.clear();
  bool tried = false;
  bool kept = false;
  for (size_t i = 0; i < SourceTables.size() && ShouldReorderJoins(); ++i) {
    tried = true;
    TSourceTable* previous = FirstSourceTable();
    TSourceTable* candidate = ReorderCandidate();
    TriedDriverTables.push_back(candidate);
    MakeDriver(candidate);
    const uint8_t after = JoinOptimizationLevel();
    const bool keepsLevel = (before == 2 ? after == 2 : (before == 1 ? after >= 1 : true));
    if (keepsLevel && JoinConditionsFitOrder()) {
      kept = true;
      break;
    }
    MakeDriver(previous);
  }
  if (!plan) return;
  if (kept)
    AddPlan(TPlanJoinReorder{TPlanJoinReorder::TOutcome::Reordered, JoinDescription()});
  else if (!tried && NoJoinOptimize)
    AddPlan(TPlanJoinReorder{TPlanJoinReorder::TOutcome::NotAttempted, {}});
  else
    AddPlan(TPlanJoinReorder{TPlanJoinReorder::TOutcome::AlreadyOptimal, {}});
}

void TDataQuery::PlanJoinExecution() {
  if (PlanWanted()) AddPlan(TPlanJoinExecution{JoinOptimizeCosts});
}

}  // namespace korvex
