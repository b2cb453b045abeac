#include "engine/cursor/cursor_filters.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/expressions/exp_errors.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/record_scan.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {

// Column names resolve among the table's own fields.
bool FindTableFieldDef(void* data, TExpToken* column) {
  auto* cursor = static_cast<TDataCursor*>(data);
  TDataTable* table = cursor->Table();
  if (table == nullptr) return false;
  TDataFile& file = table->DataFile();
  const int count = file.GetFieldCount();
  for (int i = 1; i <= count; ++i) {
    const TFieldDefinition* field = file.GetField(i);
    if (field == nullptr || field->FieldNumber == 0 || CompareShortText(field->Name, column->Name) != 0) continue;
    column->FieldNumber = static_cast<int16_t>(field->FieldNumber);
    column->DataType = field->DataType;
    column->SubType = field->SubType;
    column->SetDataSize(field->DataType == dtString ? field->Size + 1 : field->PhysicalSize);
    column->Scale = field->Scale;
    column->Source = cursor;
    return true;
  }
  return false;
}

bool IsComparisonNode(const TExpToken* node) {
  return node != nullptr && node->Kind == kindBinary && node->Operator >= opEqual && node->Operator <= opLessEqual;
}

// A comparison written constant first becomes field first when it is the
// whole condition (or under unary operators at the root).
void NormaliseRoot(TExpToken* root) {
  TExpToken* node = root;
  while (node != nullptr && node->Kind == kindUnary) node = node->Left;
  if (!IsComparisonNode(node) || node->Left == nullptr || node->Right == nullptr) return;
  if (!ExpressionHasFields(node->Left) && ExpressionHasFields(node->Right)) ReverseComparison(node);
}

}  // namespace

// ---- The field callback ---------------------------------------------------------------

void ReadFieldForExpression(void* owner, const void* recordBuffer, TExpToken* column) {
  auto* cursor = static_cast<TDataCursor*>(owner);
  ReadFieldForExpression(*cursor, static_cast<const uint8_t*>(recordBuffer), column,
                         cursor->GetPhysicalFieldDef(column->FieldNumber));
}

void ReadFieldForExpression(TDataCursor& owner, const uint8_t* record, TExpToken* column,
                            const TFieldDefinition& field) {
  TDataCursor* cursor = &owner;
  if (column->Source == nullptr) column->Source = cursor;
  if (record == nullptr) {
    column->IsNull = 1;
    return;
  }
  const uint8_t* stored = record + field.Offset;
  column->IsNull = stored[0] == 0 ? 1 : 0;
  switch (field.DataType) {
    case dtBlob: {
      std::vector<uint8_t>& content = cursor->BlobScratch();
      cursor->BlobHandles().ReadValue(field, record, content);
      TRecordCodec::SetBlobColumn(column, field, content);
      return;
    }
    case dtString: {
      const char* text = reinterpret_cast<const char*>(stored + 1);
      const size_t length = strnlen(text, field.PhysicalSize > 0 ? field.PhysicalSize - 1 : 0);
      column->SetDataSize(static_cast<int32_t>(length + 1));
      // A NULL text reads as the empty text.
      if (column->IsNull != 0) {
        column->Value()[0] = 0;
        return;
      }
      std::memcpy(column->Value(), text, length);
      column->Value()[length] = 0;
      return;
    }
    default:
      if (column->ValueCapacity() < static_cast<int32_t>(field.PhysicalSize)) column->SetDataSize(field.PhysicalSize);
      std::memcpy(column->Value(), stored + 1, field.PhysicalSize);
      return;
  }
}

// ---- TFilter ---------------------------------------------------------------------------

TFilter::TFilter(TDataCursor& cursor, TExpToken* tree, bool ownsExpression, TFilterCallback callback, bool chained,
                 bool optimize)
    : cursor_(cursor), callback_(std::move(callback)), chained_(chained) {
  if (tree != nullptr) {
    expression_ = tree;
    if (ownsExpression) owned_.reset(tree);
    callback_ = nullptr;
    TFilterOptimizer& optimizer = Optimizer();
    optimizeLevel_ = optimizer.OptimizeFilterExpression(expression_, optimize);
    reordered_ = optimizer.ReorderAndConditions(expression_, optimize);
    if (reordered_) optimizeLevel_ = optimizer.OptimizeFilterExpression(expression_, optimize);
  }
}

TFilter::~TFilter() = default;

TFilterOptimizer& TFilter::Optimizer() {
  if (!optimizer_) optimizer_ = std::make_unique<TFilterOptimizer>(cursor_);
  return *optimizer_;
}

void TFilter::Rebuild(TDataCursor& cursor) {
  ++rebuilds_;
  const auto count = static_cast<int32_t>(cursor.GetPhysicalRecordCount());
  if (!active_ || count == 0) return;
  const TCursorNavigator& navigator = cursor.Navigator();
  TScanMode mode = TScanMode::Full;
  if (navigator.RangeActive()) {
    bitmap_.Assign(navigator.RangeBitmap());
    bitmap_.SetSize(count);
    mode = TScanMode::Restricted;
  } else {
    // A full resolution decides every slot itself.
    bitmap_.SetSize(count);
  }
  if (chained_ && optimizeLevel_ != 2) {
    for (TVisibleFilter* other : navigator.Filters()) {
      if (other == this) break;
      if (!other->IsActive()) continue;
      if (mode == TScanMode::Full) bitmap_.SetAll();
      TRecordsBitmap ahead;
      ahead.Assign(other->Bitmap());
      ahead.SetSize(count);
      bitmap_.AndBitmap(ahead);
      mode = TScanMode::Restricted;
    }
  }
  if (expression_ != nullptr) {
    Optimizer().ResolveExpression(*this, bitmap_, expression_, mode);
  } else {
    optimizeLevel_ = 0;
    ScanFilter(bitmap_, nullptr, mode);
  }
}

const TKeySpan* TFilter::KeySpan(uint8_t slot, const TKeyDescriptor& keys) {
  if (expression_ == nullptr) return nullptr;
  if (spanSlot_ != slot || spanRebuild_ != rebuilds_) {
    spanSlot_ = slot;
    spanRebuild_ = rebuilds_;
    spanKnown_ = Optimizer().KeySpan(expression_, slot, span_.Low, span_.High) &&
                 span_.Low.size() >= keys.KeyLength && span_.High.size() >= keys.KeyLength;
  }
  return spanKnown_ ? &span_ : nullptr;
}

bool TFilter::EvaluateRecord(TDataCursor& cursor, int32_t recordNumber, const uint8_t* record) {
  (void)cursor;
  return EvaluateRecordFilter(record, recordNumber, bitmap_);
}

bool TFilter::EvaluateRecordFilter(const uint8_t* record, int32_t recordNumber, TRecordsBitmap& bitmap) {
  bool passes = false;
  if (expression_ == nullptr) {
    passes = callback_ && callback_(cursor_.RecordSize(), record, recordNumber);
  } else {
    EvaluateExpression(expression_, record, &cursor_, cursor_.Locale(), ReadFieldForExpression);
    passes = expression_->IsNull == 0 && IsConditionTrue(expression_);
  }
  if (!passes && recordNumber >= 1 && recordNumber <= bitmap.RecordCount()) bitmap.ClearBit(recordNumber);
  return passes;
}

void TFilter::ScanFilter(TRecordsBitmap& bitmap, TExpToken* node, TScanMode mode) {
  if (bitmap.RecordCount() == 0) return;
  if (mode == TScanMode::Full) bitmap.SetAll();
  TExpToken* tree = node != nullptr ? node : expression_;
  ScanRecordBits(cursor_, bitmap, [&](int32_t n, const uint8_t* record) {
    try {
      if (tree == nullptr) return callback_ && callback_(cursor_.RecordSize(), record, n);
      EvaluateExpression(tree, record, &cursor_, cursor_.Locale(), ReadFieldForExpression);
      return tree->IsNull == 0 && IsConditionTrue(tree);
    } catch (const EKORVEXEngineError& error) {
      // A record that changed or vanished meanwhile does not pass.
      if (error.ErrorCode() != KORVEX_KEYORRECDELETED) throw;
      return false;
    }
  });
}

// ---- The cursor's list ------------------------------------------------------------------

ExpressionPtr TCursorFilters::PrepareFilterText(const std::string& text, bool caseInsensitive,
                                                bool noPartialCompare) const {
  TExpressionParser parser(&cursor_);
  parser.ErrorCode = static_cast<int16_t>(KORVEX_INVALIDFILTER);
  parser.ErrorContext = "filter expression";
  parser.TableName = cursor_.GetDisplayTableName();
  parser.DatabaseName = cursor_.DatabaseDisplayName();
  parser.Query = &cursor_;
  parser.SetText(text, 1, 1);
  parser.NextToken();
  ExpressionPtr tree = parser.ParseExpression(pfPredicates);
  if (!parser.IsTokenType(tokEnd)) parser.ErrorInvalid(false);
  TExpressionVerifier verifier(&cursor_);
  verifier.ErrorCode = static_cast<int16_t>(KORVEX_INVALIDFILTER);
  verifier.ErrorContext = "filter expression";
  verifier.TableName = parser.TableName;
  verifier.DatabaseName = parser.DatabaseName;
  verifier.SetFieldResolver(&cursor_, FindTableFieldDef);
  verifier.Verify(tree.get(), true, true);
  if (tree->DataType != dtBoolean) {
    RaiseExpressionError(static_cast<int16_t>(KORVEX_INVALIDFILTER), "filter expression must be a boolean expression",
                         tree->Line, tree->Column, parser.TableName, parser.DatabaseName);
  }
  NormaliseRoot(tree.get());
  return PrepareExpression(tree.get(), &cursor_, ReadFieldForExpression, noPartialCompare, caseInsensitive,
                           cursor_.Locale());
}

TFilter* TCursorFilters::Add(const TFilterOptions& options) {
  if (filters_.size() >= kMaxFilters) {
    TErrorNames names;
    names.TableName = cursor_.GetDisplayTableName();
    names.DatabaseName = cursor_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_INTERNALLIMIT, names);
  }
  if (cursor_.Table() == nullptr) cursor_.RaiseError(KORVEX_OSENOENT, std::string());
  std::unique_ptr<TFilter> filter;
  if (!options.Text.empty()) {
    ExpressionPtr tree = PrepareFilterText(options.Text, options.CaseInsensitive, options.NoPartialCompare);
    filter = std::make_unique<TFilter>(cursor_, tree.release(), true, nullptr, options.Chained, options.Optimize);
  } else if (options.Tree != nullptr) {
    filter = std::make_unique<TFilter>(cursor_, options.Tree, options.OwnsExpression, nullptr, options.Chained,
                                       options.Optimize);
  } else if (options.Callback) {
    filter = std::make_unique<TFilter>(cursor_, nullptr, false, options.Callback, options.Chained, options.Optimize);
  } else {
    RaiseExpressionError(static_cast<int16_t>(KORVEX_INVALIDFILTER), "invalid filter specified", 0, 0,
                         cursor_.GetDisplayTableName(), cursor_.DatabaseDisplayName());
  }
  // Unchained filters stand before the first chained one.
  auto place = filters_.end();
  if (!options.Chained) {
    place = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Chained(); });
  }
  const auto position = static_cast<size_t>(place - filters_.begin());
  TFilter* added = filter.get();
  filters_.insert(place, std::move(filter));
  cursor_.Navigator().InsertVisibleFilter(added, position);
  return added;
}

TFilter* TCursorFilters::Find(TFilter* filter) const {
  for (const auto& f : filters_) {
    if (f.get() == filter) return filter;
  }
  return nullptr;
}

void TCursorFilters::Drop(TFilter* filter) { Change(filter, TChange::Drop); }
void TCursorFilters::Activate(TFilter* filter) { Change(filter, TChange::Activate); }
void TCursorFilters::Deactivate(TFilter* filter) { Change(filter, TChange::Deactivate); }

void TCursorFilters::Change(TFilter* filter, TChange change) {
  TCursorNavigator& navigator = cursor_.Navigator();
  const bool known = filter == nullptr || Find(filter) != nullptr;
  if (known) {
    auto apply = [&](TFilter* f) {
      if (change == TChange::Activate) f->SetActive(true);
      if (change == TChange::Deactivate) f->SetActive(false);
    };
    if (filter == nullptr) {
      for (const auto& f : filters_) apply(f.get());
    } else {
      apply(filter);
    }
    if (change == TChange::Drop) {
      auto dropped = [&](const std::unique_ptr<TFilter>& f) { return filter == nullptr || f.get() == filter; };
      for (const auto& f : filters_) {
        if (dropped(f)) navigator.RemoveVisibleFilter(f.get());
      }
      filters_.erase(std::remove_if(filters_.begin(), filters_.end(), dropped), filters_.end());
    }
  }
  navigator.UpdateFilterActive();
  if (!known) {
    TErrorNames names;
    names.TableName = cursor_.GetDisplayTableName();
    names.DatabaseName = cursor_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_NOSUCHFILTER, names);
  }
  if (cursor_.Table() == nullptr) return;
  TReadLockScope scope(cursor_);
  const auto started = platform::os::MonotonicClock::now();
  if (change == TChange::Activate) {
    navigator.RebuildVisibleState(filter == nullptr, filter);
  } else {
    navigator.RebuildVisibleState(false, nullptr);
  }
  const auto elapsed = platform::os::MonotonicClock::now() - started;
  if (change == TChange::Activate) filterTime_ = std::chrono::duration<double>(elapsed).count();
  navigator.Reposition();
}

void TCursorFilters::Refresh(TFilter* filter, TAfterRefresh after) {
  TFilter* found = Find(filter);
  if (found == nullptr) {
    TErrorNames names;
    names.TableName = cursor_.GetDisplayTableName();
    names.DatabaseName = cursor_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_NOSUCHFILTER, names);
  }
  // Constants computed from sub-expressions are computed again, in the
  // order of the walk (which evaluates nothing: the walk's stack is reused).
  thread_local std::vector<TExpToken*> pending;
  std::vector<TExpToken*> linked;
  pending.clear();
  if (found->Expression() != nullptr) pending.push_back(found->Expression());
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Kind == kindConstant && node->Link != nullptr) linked.push_back(node);
    if (node->Left != nullptr) pending.push_back(node->Left);
    if (node->Right != nullptr) pending.push_back(node->Right);
    for (TExpToken* argument : node->Arguments) {
      if (argument != nullptr) pending.push_back(argument);
    }
  }
  for (TExpToken* node : linked) {
    ExpressionPtr value = EvaluateToConstant(node, node->Link, nullptr, &cursor_, cursor_.Locale(),
                                             ReadFieldForExpression);
    if (value) node->AssignValue(*value);
  }
  if (cursor_.Table() == nullptr) return;
  TReadLockScope scope(cursor_);
  cursor_.Navigator().RebuildVisibleState(false, found);
  if (after == TAfterRefresh::ToBegin) {
    cursor_.Navigator().SetToBegin();
  } else {
    cursor_.Navigator().Reposition();
  }
}

void TCursorFilters::DropAll() {
  for (const auto& f : filters_) cursor_.Navigator().RemoveVisibleFilter(f.get());
  filters_.clear();
  cursor_.Navigator().UpdateFilterActive();
}

}  // namespace korvex
