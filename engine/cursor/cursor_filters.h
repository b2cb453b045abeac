// Filters of a cursor: expression filters (a filter text, or a prepared
// tree the SQL engine or a locate builds) and callback filters (a routine the
// caller supplies), up to 64 per cursor.
//
// Each filter keeps the records that pass it as a bitmap over physical record
// numbers; the navigator intersects the bitmaps of the active filters with
// the range into the visible set (cursor_navigator.h). An expression filter
// is resolved through the table's indexes wherever the optimiser finds one
// for a condition (filter_optimizer.h); everything else is decided record by
// record. A new filter is inactive; activating, deactivating and dropping
// rebuild the visible set and find the current record again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/values/records_bitmap.h"
#include "engine/cursor/cursor_navigator.h"

namespace korvex {

class TBufferCursor;
class TCursorLocks;
class TDataTable;
class TFilterOptimizer;
class TLocaleStringList;
class TScanHost;
class TSimpleConditions;
class TTextIndexWords;
struct TCursorModes;
struct TFieldDefinition;

// What filters, their optimiser and the field callback need of their cursor.
class TFilterHost {
 public:
  virtual ~TFilterHost() = default;
  // The cursor as the expression evaluator knows it: the owner its field
  // callback (ReadFieldForExpression) is given and the source of its columns.
  virtual void* ExpressionOwner() = 0;
  virtual TCursorNavigator& Navigator() = 0;
  virtual TCursorLocks& Locks() = 0;
  // Record reads for the scans that decide record by record, and the
  // cursor the index pages report cache misses to.
  virtual TScanHost& Scans() = 0;
  virtual TBufferCursor& BufferCursor() = 0;
  // The cursor's open table; nullptr while closed.
  virtual TDataTable* Table() const = 0;
  virtual const TCursorModes& Modes() const = 0;
  virtual uint32_t Locale() const = 0;
  // The cursor's record size, and the table's stored one.
  virtual int32_t RecordSize() const = 0;
  virtual int32_t GetRecordSize() const = 0;
  virtual uint32_t GetPhysicalRecordCount() const = 0;
  virtual const TFieldDefinition& GetPhysicalFieldDef(int n) const = 0;
  // A BLOB field's content in the record, in a buffer the cursor keeps.
  virtual const std::vector<uint8_t>& ReadBlobValue(const TFieldDefinition& field, const uint8_t* record) = 0;
  virtual const std::string& GetDisplayTableName() const = 0;
  virtual std::string DatabaseDisplayName() const = 0;
  virtual void RaiseError(uint16_t code, const std::string& text) const = 0;
  // The text index's words, which fields it holds and its stop words.
  virtual TTextIndexWords& TextWords() = 0;
  virtual bool IsTextIndexedField(int32_t fieldNumber) const = 0;
  virtual const TLocaleStringList& GetTextIndexStopWords() = 0;
};

// A callback filter's routine: record size, record buffer and physical record
// number; true keeps the record. The caller's data object travels in the
// closure.
using TFilterCallback = std::function<bool(int32_t recordSize, const uint8_t* record, int32_t recordNumber)>;

// What AddFilter makes a filter from: the text when given, else the tree,
// else the callback.
struct TFilterOptions {
  std::string Text{};
  // A prepared tree (PrepareExpression with the cursor's field callback).
  TExpToken* Tree = nullptr;
  // The filter frees Tree when it is dropped.
  bool OwnsExpression = false;
  TFilterCallback Callback{};
  // Evaluated only over what the active filters ahead of it let through.
  bool Chained = false;
  // The optimiser estimates counts and costs and orders AND chains by them.
  bool Optimize = false;
  // For the text only: comparisons of strings ignore case; '*' ends no
  // prefix comparison.
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

// How a resolution examines records: only those whose bits are set, or all.
enum class TScanMode : uint8_t { Full, Restricted };

// Where the cursor stands after a filter's set is rebuilt: on its record
// found again, or before the first visible one.
enum class TAfterRefresh : uint8_t { FindCurrent, ToBegin };

class TFilter : public TVisibleFilter {
 public:
  TFilter(TFilterHost& host, TExpToken* tree, bool ownsExpression, TFilterCallback callback, bool chained,
          bool optimize);
  ~TFilter() override;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  bool IsActive() const override { return active_; }
  bool IsCallback() const override { return static_cast<bool>(callback_); }
  TRecordsBitmap& Bitmap() override { return bitmap_; }
  // The filter's set over every record slot (the range's records when a
  // range is active; a chained filter only over what the active filters
  // ahead of it pass).
  void Rebuild() override;
  bool EvaluateRecord(int32_t recordNumber, const uint8_t* record) override;
  // From the AND chain's conditions the index serves (the optimiser's
  // KeySpan), worked out once per slot and rebuild.
  const TKeySpan* KeySpan(uint8_t slot, const TKeyDescriptor& keys) override;
  TFoundEntry* FoundEntry(uint8_t slot) override;
  bool DecidesByKey() const override {
    return active_ && expression_ != nullptr && found_.Slot >= 0 && foundRebuild_ == rebuilds_;
  }

  void SetActive(bool active) { active_ = active; }
  bool Chained() const { return chained_; }
  // 0 un-optimised, 1 partially, 2 fully (index-served).
  uint8_t OptimizeLevel() const { return optimizeLevel_; }
  bool Reordered() const { return reordered_; }
  TExpToken* Expression() const { return expression_; }
  // The filter's optimiser, kept across rebuilds (made on first use).
  TFilterOptimizer& Optimizer();

  // Whether the record passes; false clears its bit in `bitmap`.
  bool EvaluateRecordFilter(const uint8_t* record, int32_t recordNumber, TRecordsBitmap& bitmap);
  // Decides record by record over the bitmap (restricted: its set bits;
  // full: every slot), with the node (the whole expression or a subtree) or
  // the callback.
  void ScanFilter(TRecordsBitmap& bitmap, TExpToken* node, TScanMode mode);

 private:
  // The expression's comparisons of a field with a value compiled
  // (simple_conditions.h): kept from one rebuild to the next while their
  // values stay as compiled, for the scans and for each record read.
  const TSimpleConditions& SimpleConditions();
  bool Passes(TExpToken* tree, const TSimpleConditions& simple, const uint8_t* record);

  TFilterHost& host_;
  TExpToken* expression_ = nullptr;
  ExpressionPtr owned_;
  TFilterCallback callback_;
  std::unique_ptr<TFilterOptimizer> optimizer_;
  TRecordsBitmap bitmap_;
  bool active_ = false;
  bool chained_ = false;
  uint8_t optimizeLevel_ = 0;
  bool reordered_ = false;
  // Rebuilds so far; the span below is of rebuild spanRebuild_ and slot
  // spanSlot_ (-1: none worked out).
  uint32_t rebuilds_ = 0;
  uint32_t spanRebuild_ = 0;
  int spanSlot_ = -1;
  bool spanKnown_ = false;
  TKeySpan span_;
  std::unique_ptr<TSimpleConditions> simple_;
  uint32_t simpleRebuild_ = 0;
  // The entry a one-key set was found by (Slot -1: none), of rebuild
  // foundRebuild_; while it stands, a record is decided by its key.
  TFoundEntry found_;
  uint32_t foundRebuild_ = 0;
};

// The cursor's list of filters, in order: unchained filters first, chained
// ones after them.
class TCursorFilters {
 public:
  static constexpr size_t kMaxFilters = 64;

  explicit TCursorFilters(TFilterHost& host) : host_(host) {}
  TCursorFilters(const TCursorFilters&) = delete;
  TCursorFilters& operator=(const TCursorFilters&) = delete;

  // 9482 with 64 filters; 10051 for a text that does not parse or check, is
  // not a condition, or when nothing is given.
  TFilter* Add(const TFilterOptions& options);
  // nullptr: every filter. 10050 for a filter that is not in the list.
  void Drop(TFilter* filter);
  void Activate(TFilter* filter);
  void Deactivate(TFilter* filter);
  // Re-evaluates the constants computed from sub-expressions, then rebuilds
  // the filter's set and the visible set.
  void Refresh(TFilter* filter, TAfterRefresh after = TAfterRefresh::FindCurrent);
  // Frees every filter without rebuilding anything (the cursor closes).
  void DropAll();
  size_t Count() const { return filters_.size(); }
  // Counts the filters added and dropped: the list and each filter in it
  // are the same while it stays.
  uint64_t Changes() const { return changes_; }
  const std::vector<std::unique_ptr<TFilter>>& List() const { return filters_; }
  // Seconds the last activation spent building filter sets.
  double FilterTime() const { return filterTime_; }

  // Parses, checks and prepares a filter text for the cursor.
  ExpressionPtr PrepareFilterText(const std::string& text, bool caseInsensitive, bool noPartialCompare) const;

 private:
  enum class TChange { Activate, Deactivate, Drop };
  void Change(TFilter* filter, TChange change);
  TFilter* Find(TFilter* filter) const;

  TFilterHost& host_;
  std::vector<std::unique_ptr<TFilter>> filters_;
  uint64_t changes_ = 0;
  double filterTime_ = 0;
};

// The cursor's field callback of the expression evaluator: fills a column
// node from a record buffer of the cursor's table (owner: the cursor's
// ExpressionOwner).
void ReadFieldForExpression(void* owner, const void* record, TExpToken* column);
// The same with the column's field definition already looked up.
void ReadFieldForExpression(TFilterHost& host, const uint8_t* record, TExpToken* column,
                            const TFieldDefinition& field);

}  // namespace korvex
