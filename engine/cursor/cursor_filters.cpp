/*
 * Turns filter texts, ready expression trees or callbacks into bitmaps of the records that pass,
 * and keeps a cursor's list of them. A text is parsed, verified against the table's fields,
 * required to be boolean and prepared before a TFilter takes the tree. TCursorFilters owns the
 * filters while the navigator holds plain pointers to them, so both lists must change together.
 * Rebuild fills a filter's bitmap from an index or by a scan, and its counter tells cached spans,
 * entries and conditions when they are stale. Changes to the list's filters end with the navigator
 * rebuilding and repositioning under a read lock.
 */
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
#include "engine/cursor/filter_optimizer.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/record_scan.h"
#include "engine/cursor/simple_conditions.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {

// Column names resolve among the table's own fields.
bool FindTableFieldDef(void* data, TExpToken* column) {
  auto* host = static_cast<TFilterHost*>(data);
  TDataTable* table = host->Table();
  if (table == nullptr) return false;
  TDataFile& file = table->DataFile();
  const int count = file.GetFieldCount();
  for (int i = 1; i <= count; ++i) {
    const TFieldDefinition* field = file.GetField(i);
    if (field == nullptr || field->FieldNumber == 0 || CompareShortText(field->Name, column->Name) != 0) continue;
    column->FieldNumber = static_cast<int16_t>(field->FieldNumber);
    column->DataType = field->DataType;
    column->SubType = field->SubType;
    // A text needs one byte more than its declared size for the terminator: a string of 20 gets
    // 21.
    column->SetDataSize(field->DataType == dtString ? field->Size + 1 : field->PhysicalSize);
    column->Scale = field->Scale;
    column->Source = host->ExpressionOwner();
    return true;
  }
  return false;
}

bool IsComparisonNode(const TExpToken* node) {
  // The range test relies on the comparison operators standing next to each other in the
  // enumeration, from opEqual to opLessEqual.
  return node != nullptr && node->Kind == kindBinary && node->Operator >= opEqual && node->Operator <= opLessEqual;
}

// A comparison written constant first becomes field first when it is the
// whole condition (or under unary operators at the root).
void NormaliseRoot(TExpToken* root) {
  TExpToken* node = root;
  while (node != nullptr && node->Kind == kindUnary) node = node->Left;
  if (!IsComparisonNode(node) || node->Left == nullptr || node->Right == nullptr) return;
  // Only the right side may hold fields: 10 < Total is turned into Total > 10, while a comparison
  // of two fields stays as written.
  if (!ExpressionHasFields(node->Left) && ExpressionHasFields(node->Right)) ReverseComparison(node);
}

}  // namespace

// ---- TFilter ---------------------------------------------------------------------------

TFilter::TFilter(TFilterHost& host, TExpToken* tree, bool ownsExpression, TFilterCallback callback, bool chained,
                 bool optimize)
    : host_(host), callback_(std::move(callback)), chained_(chained) {
  // A tree takes precedence over a callback, which is dropped. Without ownsExpression the caller
  // must keep the tree alive as long as the filter.
  if (tree != nullptr) {
    expression_ = tree;
    if (ownsExpression) owned_.reset(tree);
    callback_ = nullptr;
    TFilterOptimizer& optimizer = Optimizer();
    optimizeLevel_ = optimizer.OptimizeFilterExpression(expression_, optimize);
    reordered_ = optimizer.ReorderAndConditions(expression_, optimize);
    // Reordering changes the order of the conditions, so the level is worked out again for the new
    // tree.
    if (reordered_) optimizeLevel_ = optimizer.OptimizeFilterExpression(expression_, optimize);
  }
}

TFilter::~TFilter() = default;

TFilterOptimizer& TFilter::Optimizer() {
  if (!optimizer_) optimizer_ = std::make_unique<TFilterOptimizer>(host_);
  return *optimizer_;
}

void TFilter::Rebuild() {
  // Raised even when nothing gets built, because spans, found entries and simple conditions
  // stamped with an earlier count are then recognised as stale.
  ++rebuilds_;
  const auto count = static_cast<int32_t>(host_.GetPhysicalRecordCount());
  if (!active_ || count == 0) return;
  const TCursorNavigator& navigator = host_.Navigator();
  TScanMode mode = TScanMode::Full;
  if (navigator.RangeActive()) {
    // An active range is the starting set, and the filter can only take records away from it.
    bitmap_.Assign(navigator.RangeBitmap());
    bitmap_.SetSize(count);
    mode = TScanMode::Restricted;
  } else {
    // A full resolution decides every slot itself.
    bitmap_.SetSize(count);
  }
  if (chained_ && optimizeLevel_ != 2) {
    for (TVisibleFilter* other : navigator.Filters()) {
      // Only filters that stand ahead in the list narrow a chained one, so the walk ends at the
      // filter itself.
      if (other == this) break;
      if (!other->IsActive()) continue;
      // All bits are set once before the first AND; otherwise the result would depend on whatever
      // the bitmap held before.
      if (mode == TScanMode::Full) bitmap_.SetAll();
      TRecordsBitmap ahead;
      ahead.Assign(other->Bitmap());
      ahead.SetSize(count);
      bitmap_.AndBitmap(ahead);
      mode = TScanMode::Restricted;
    }
  }
  if (expression_ != nullptr) {
    // One key of a unique index: one descent, and the entry kept for the
    // cursor to stand on.
    found_.Slot = -1;
    // The shortcut fills the bitmap without a starting set, so it is barred when a range or a
    // chain is involved.
    if (mode == TScanMode::Full && !chained_ && optimizeLevel_ == 2 &&
        Optimizer().ResolveSingleKey(expression_, bitmap_, found_, navigator.ActiveIndex())) {
      foundRebuild_ = rebuilds_;
      return;
    }
    Optimizer().ResolveExpression(*this, bitmap_, expression_, mode);
  } else {
    optimizeLevel_ = 0;
    ScanFilter(bitmap_, nullptr, mode);
  }
}

const TKeySpan* TFilter::KeySpan(uint8_t slot, const TKeyDescriptor& keys) {
  if (expression_ == nullptr) return nullptr;
  // The span is worked out once per slot and rebuild, and a failure is remembered as well. Both
  // bounds must hold at least KeyLength bytes, so a key comparison over that length stays inside
  // them.
  if (spanSlot_ != slot || spanRebuild_ != rebuilds_) {
    spanSlot_ = slot;
    spanRebuild_ = rebuilds_;
    spanKnown_ = Optimizer().KeySpan(expression_, slot, span_.Low, span_.High) &&
                 span_.Low.size() >= keys.KeyLength && span_.High.size() >= keys.KeyLength;
  }
  return spanKnown_ ? &span_ : nullptr;
}

TFoundEntry* TFilter::FoundEntry(uint8_t slot) {
  // The entry counts only for the slot it was found in, for the rebuild that found it and while
  // the filter is active.
  if (found_.Slot != slot || foundRebuild_ != rebuilds_ || !active_) return nullptr;
  return &found_;
}

bool TFilter::EvaluateRecord(int32_t recordNumber, const uint8_t* record) {
  return EvaluateRecordFilter(record, recordNumber, bitmap_);
}

bool TFilter::EvaluateRecordFilter(const uint8_t* record, int32_t recordNumber, TRecordsBitmap& bitmap) {
  bool passes = false;
  if (expression_ == nullptr) {
    passes = callback_ && callback_(host_.RecordSize(), record, recordNumber);
  } else if (found_.Slot >= 0 && foundRebuild_ == rebuilds_) {
    // The filter is one key of a unique index that serves it exactly: a
    // record passes when its key is that key.
    const TKeyDescriptor& keys = Optimizer().IndexKeys(found_.Slot);
    TKeyBuffer key;
    keys.BuildKey(record, key.data());
    passes = keys.CompareKeys(key.data(), found_.Key.data(), keys.KeyLength) == 0;
  } else {
    passes = Passes(expression_, SimpleConditions(), record);
  }
  // Bits are only cleared here, so a record that starts to pass does not gain its bit by this
  // call; the range test keeps numbers outside 1..RecordCount off the bitmap.
  if (!passes && recordNumber >= 1 && recordNumber <= bitmap.RecordCount()) bitmap.ClearBit(recordNumber);
  return passes;
}

const TSimpleConditions& TFilter::SimpleConditions() {
  // The analysis is reused from record to record and made again after a rebuild or once it reports
  // itself out of date.
  if (!simple_ || simpleRebuild_ != rebuilds_ || !simple_->Current()) {
    simple_ = std::make_unique<TSimpleConditions>(expression_, [this](int number) -> const TFieldDefinition* {
      try {
        return &host_.GetPhysicalFieldDef(number);
      } catch (const EKORVEXEngineError&) {
        return nullptr;  // the evaluator meets it, as before
      }
    });
    simpleRebuild_ = rebuilds_;
  }
  return *simple_;
}

bool TFilter::Passes(TExpToken* tree, const TSimpleConditions& simple, const uint8_t* record) {
  if (simple.Usable()) {
    return simple.Passes(record, [&](TExpToken* condition) {
      EvaluateExpression(condition, record, host_.ExpressionOwner(), host_.Locale(), ReadFieldForExpression);
      return condition->IsNull == 0 && IsConditionTrue(condition);
    });
  }
  EvaluateExpression(tree, record, host_.ExpressionOwner(), host_.Locale(), ReadFieldForExpression);
  // A condition that evaluates to null does not pass, so the null flag is tested before the value.
  return tree->IsNull == 0 && IsConditionTrue(tree);
}

void TFilter::ScanFilter(TRecordsBitmap& bitmap, TExpToken* node, TScanMode mode) {
  if (bitmap.RecordCount() == 0) return;
  // Full starts with each slot as a candidate; Restricted keeps the bits the caller has already
  // narrowed.
  if (mode == TScanMode::Full) bitmap.SetAll();
  TExpToken* tree = node != nullptr ? node : expression_;
  // Comparisons of a field with a value are decided from the record's
  // bytes; the rest of the chain goes through the evaluator.
  std::unique_ptr<TSimpleConditions> part;
  const TSimpleConditions* simple = nullptr;
  // The whole expression shares the cached analysis; a subtree gets its own, held by part so that
  // it outlives the scan below.
  if (tree == expression_ && tree != nullptr) {
    simple = &SimpleConditions();
  } else if (tree != nullptr) {
    part = std::make_unique<TSimpleConditions>(tree, [this](int number) -> const TFieldDefinition* {
      try {
        return &host_.GetPhysicalFieldDef(number);
      } catch (const EKORVEXEngineError&) {
        return nullptr;  // the evaluator meets it, as before
      }
    });
    simple = part.get();
  }
  ScanRecordBits(host_.Scans(), bitmap, [&](int32_t n, const uint8_t* record) {
    try {
      if (tree == nullptr) return callback_ && callback_(host_.RecordSize(), record, n);
      return Passes(tree, *simple, record);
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
  TExpressionParser parser(host_.ExpressionOwner());
  parser.ErrorCode = static_cast<int16_t>(KORVEX_INVALIDFILTER);
  parser.ErrorContext = "filter expression";
  parser.TableName = host_.GetDisplayTableName();
  parser.DatabaseName = host_.DatabaseDisplayName();
  parser.Query = host_.ExpressionOwner();
  parser.SetText(text, 1, 1);
  parser.NextToken();
  ExpressionPtr tree = parser.ParseExpression(pfPredicates);
  // Text left over after a complete expression is an error, so Total > 5 6 is refused rather than
  // cut short.
  if (!parser.IsTokenType(tokEnd)) parser.ErrorInvalid(false);
  TExpressionVerifier verifier(host_.ExpressionOwner());
  verifier.ErrorCode = static_cast<int16_t>(KORVEX_INVALIDFILTER);
  verifier.ErrorContext = "filter expression";
  verifier.TableName = parser.TableName;
  verifier.DatabaseName = parser.DatabaseName;
  verifier.SetFieldResolver(&host_, FindTableFieldDef);
  verifier.Verify(tree.get(), true, true);
  if (tree->DataType != dtBoolean) {
    RaiseExpressionError(static_cast<int16_t>(KORVEX_INVALIDFILTER), "filter expression must be a boolean expression",
                         tree->Line, tree->Column, parser.TableName, parser.DatabaseName);
  }
  // Turning the comparison round comes before preparation, so the prepared tree is made with the
  // field on the left.
  NormaliseRoot(tree.get());
  return PrepareExpression(tree.get(), host_.ExpressionOwner(), ReadFieldForExpression, noPartialCompare,
                           caseInsensitive, host_.Locale());
}

TFilter* TCursorFilters::Add(const TFilterOptions& options) {
  if (filters_.size() >= kMaxFilters) {
    TErrorNames names;
    names.TableName = host_.GetDisplayTableName();
    names.DatabaseName = host_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_INTERNALLIMIT, names);
  }
  if (host_.Table() == nullptr) host_.RaiseError(KORVEX_OSENOENT, std::string());
  std::unique_ptr<TFilter> filter;
  // The first source given wins, in the order text, tree, callback; the tree made from a text
  // belongs to the filter, a tree passed in only with OwnsExpression.
  if (!options.Text.empty()) {
    ExpressionPtr tree = PrepareFilterText(options.Text, options.CaseInsensitive, options.NoPartialCompare);
    filter = std::make_unique<TFilter>(host_, tree.release(), true, nullptr, options.Chained, options.Optimize);
  } else if (options.Tree != nullptr) {
    filter = std::make_unique<TFilter>(host_, options.Tree, options.OwnsExpression, nullptr, options.Chained,
                                       options.Optimize);
  } else if (options.Callback) {
    filter = std::make_unique<TFilter>(host_, nullptr, false, options.Callback, options.Chained, options.Optimize);
  } else {
    RaiseExpressionError(static_cast<int16_t>(KORVEX_INVALIDFILTER), "invalid filter specified", 0, 0,
                         host_.GetDisplayTableName(), host_.DatabaseDisplayName());
  }
  // Unchained filters stand before the first chained one.
  auto place = filters_.end();
  // With two unchained filters and one chained, a new unchained one goes to position 2 and a new
  // chained one to position 3. Chained filters can thus start from the unchained ones ahead of
  // them.
  if (!options.Chained) {
    place = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Chained(); });
  }
  // Position and raw pointer are taken before the insert, which invalidates the iterator and
  // empties the unique_ptr. The navigator is given the same position to keep its list in step.
  const auto position = static_cast<size_t>(place - filters_.begin());
  TFilter* added = filter.get();
  filters_.insert(place, std::move(filter));
  ++changes_;
  host_.Navigator().InsertVisibleFilter(added, position);
  return added;
}

// Addresses are compared without dereferencing, so a pointer to a filter already dropped can be
// passed in and looked up.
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
  TCursorNavigator& navigator = host_.Navigator();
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
        // The navigator holds plain pointers and must let go of them before erase destroys the
        // filters.
        if (dropped(f)) navigator.RemoveVisibleFilter(f.get());
      }
      filters_.erase(std::remove_if(filters_.begin(), filters_.end(), dropped), filters_.end());
      ++changes_;
    }
  }
  navigator.UpdateFilterActive();
  // An unknown filter is reported only after the navigator has updated its active state; no
  // rebuild follows.
  if (!known) {
    TErrorNames names;
    names.TableName = host_.GetDisplayTableName();
    names.DatabaseName = host_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_NOSUCHFILTER, names);
  }
  if (host_.Table() == nullptr) return;
  // The scope holds the read lock until the method returns, over the rebuild and the repositioning
  // alike.
  TReadLockScope scope(host_.Locks());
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
  // Unlike in Change, a null filter is an error here and does not stand for the whole list, since
  // Find never matches it.
  TFilter* found = Find(filter);
  if (found == nullptr) {
    TErrorNames names;
    names.TableName = host_.GetDisplayTableName();
    names.DatabaseName = host_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_NOSUCHFILTER, names);
  }
  // Constants computed from sub-expressions are computed again, in the
  // order of the walk (which evaluates nothing: the walk's stack is reused).
  thread_local std::vector<TExpToken*> pending;
  std::vector<TExpToken*> linked;
  // The stack outlives the call on each thread, so leftovers of a walk that threw are cleared
  // first.
  pending.clear();
  if (found->Expression() != nullptr) pending.push_back(found->Expression());
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // A constant with a Link holds the last value computed from the sub-expression behind it.
    if (node->Kind == kindConstant && node->Link != nullptr) linked.push_back(node);
    if (node->Left != nullptr) pending.push_back(node->Left);
    if (node->Right != nullptr) pending.push_back(node->Right);
    for (TExpToken* argument : node->Arguments) {
      if (argument != nullptr) pending.push_back(argument);
    }
  }
  for (TExpToken* node : linked) {
    ExpressionPtr value = EvaluateToConstant(node, node->Link, nullptr, host_.ExpressionOwner(), host_.Locale(),
                                             ReadFieldForExpression);
    // Without a result the constant keeps its former value.
    if (value) node->AssignValue(*value);
  }
  if (host_.Table() == nullptr) return;
  TReadLockScope scope(host_.Locks());
  host_.Navigator().RebuildVisibleState(false, found);
  if (after == TAfterRefresh::ToBegin) {
    host_.Navigator().SetToBegin();
  } else {
    host_.Navigator().Reposition();
  }
}

void TCursorFilters::DropAll() {
  // As in Change, the navigator lets go before the filters are destroyed; here no rebuild or
  // repositioning follows.
  for (const auto& f : filters_) host_.Navigator().RemoveVisibleFilter(f.get());
  filters_.clear();
  ++changes_;
  host_.Navigator().UpdateFilterActive();
}

}  // namespace korvex
