// Filter optimisation: which conditions of a filter's prepared tree an index
// of the table answers, what they cost, and the resolution of the tree into
// the filter's record set.
//
// A condition is index-served when its tested side is a column (or, for a
// case-insensitive comparison, UPPER or LOWER of one), its other operands are
// constants of the column's own type, and an index leads with that column;
// its records are then collected from the index pages as ranges of keys,
// without reading a record. Everything else is decided record by record.
// The sets are exactly what evaluating the prepared tree per record gives:
// NULLs, complements and case follow the evaluator, and where an index order
// cannot express a condition exactly (prefixes under a collation, comparisons
// without case under a collation) the keys of a wider range are checked one
// by one.
//
// Levels: 0 un-optimised (scanned), 1 partially optimised (index sets plus
// work over records), 2 fully optimised. Costs are bytes read: a scan costs
// records x record size, an index range keys x key length plus 30 % (index
// with key compression) or 40 % (without).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/values/records_bitmap.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/cursor/record_bytes.h"
#include "platform/os/large_blocks.h"

namespace korvex {

class TIndexFilePages;

// 2 when both are 2, 0 when both are 0, else 1.
uint8_t CombineOptimizeLevels(uint8_t left, uint8_t right);
// 2 when both are 2, 1 when both are 1 or 2, else 0.
uint8_t CombineOrOptimizeLevels(uint8_t left, uint8_t right);

// Key ranges of one index: the records of every key between a low and a high
// key (inclusive, in the index's order), with an optional check of each key.
// Low and High hold at least the index's key length.
struct TKeyRanges {
  struct TRange {
    std::vector<uint8_t> Low;
    std::vector<uint8_t> High;
  };
  std::vector<TRange> Ranges;
  // When set, a key of the ranges counts only when the check accepts it.
  std::function<bool(const uint8_t* key)> KeyCheck;
  // The set is the live records without those of the ranges.
  bool Complement = false;
};

// An optimiser may be kept across resolutions of one filter: the index
// layouts it loaded are checked against the table's definitions at each use.
class TFilterOptimizer {
 public:
  explicit TFilterOptimizer(TFilterHost& host);
  ~TFilterOptimizer();
  TFilterOptimizer(const TFilterOptimizer&) = delete;
  TFilterOptimizer& operator=(const TFilterOptimizer&) = delete;

  // Marks every node with its level (and with `estimate` its count and
  // cost); the level of the root.
  uint8_t OptimizeFilterExpression(TExpToken* node, bool estimate);
  // Brings the best-served condition of every AND chain to the front; true
  // when the tree changed.
  bool ReorderAndConditions(TExpToken* node, bool estimate);
  // The records of `bitmap` that pass `node` (restricted: only the set bits
  // are examined when records must be read; full: every slot, whatever the
  // bitmap held).
  void ResolveExpression(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, TScanMode mode);

  // The index that serves a condition on the field: candidates lead with the
  // field and (anyCase, or the field is no string, or their case option is
  // caseInsensitive); the shortest key wins, then the lower slot. -1: none.
  int SelectIndexForField(int16_t fieldNumber, bool caseInsensitive, bool anyCase);
  // The first and the last key, in the order of the slot's index, that the
  // AND chain from `root` can accept through the conditions that index
  // serves (every accepted record's key lies between them); false when it
  // serves none of them. `exact` (when given) tells whether every key of the
  // span is accepted: each condition of the chain is one range of that
  // index with no check beyond the key bytes.
  bool KeySpan(const TExpToken* root, int slot, std::vector<uint8_t>& low, std::vector<uint8_t>& high,
               bool* exact = nullptr);
  // The slot and key ranges a filter of `root` would scan when one index
  // serves it whole (one served condition, or an AND of two on one field,
  // key checks included); false otherwise.
  bool ServedRanges(const TExpToken* root, int& slot, TKeyRanges& ranges);
  // A unique index of which one condition of the AND chain from `root`
  // accepts a single key (a non-NULL equality on its whole key): its slot,
  // with that key in `key`; -1 when there is none.
  int SingleKey(const TExpToken* root, std::vector<uint8_t>& key);
  // A tree that is one non-NULL equality on a unique index's whole key,
  // served exactly: its records (the one entry of that key, if any, when
  // live) in `bitmap`, found in one descent, and that entry in `entry` (its
  // leaf copied when the index is slot `leafSlot`; Slot -1 when there is no
  // entry). False, with nothing done, for any other tree.
  bool ResolveSingleKey(const TExpToken* root, TRecordsBitmap& bitmap, TFoundEntry& entry, int leafSlot);
  // Keys of the slot's index within the ranges (complements: the physical
  // count less them).
  int32_t CountKeys(int slot, const TKeyRanges& ranges);
  // Sets the bits of the ranges' records (clears the bitmap first).
  void ScanKeyRanges(int slot, const TKeyRanges& ranges, TRecordsBitmap& bitmap);
  // The key layout of the slot's index.
  const TKeyDescriptor& IndexKeys(int slot);
  // The entries of the slot's index whose record's bit `records` holds, in
  // the index's order: `bytes` bytes of each key from byte `from` appended to
  // `keys`, its record number to `numbers` (unless null). False when the walk
  // met a chain that changed under it (what was appended is then no whole
  // walk).
  bool CollectKeys(int slot, const TRecordsBitmap& records, int32_t from, int32_t bytes,
                   TRecordBytes& keys, platform::os::TLargeVector<int32_t>* numbers);

 private:
  struct TSlotIndex;
  struct TCondition;
  TSlotIndex& Index(int slot);
  // The served form of a condition node: its index slot and key ranges;
  // false when no index serves it exactly.
  bool ServedCondition(const TExpToken* node, TCondition& condition);
  // A non-NULL equality on a unique index's whole key: one range of one key.
  bool SingleKeyCondition(const TExpToken* node, TCondition& condition);
  // The key of ResolveSingleKey's tree when it is the tree kept in
  // singleKey_ (the same nodes and flags, the index definitions unchanged):
  // the constant's value alone made into the key, as ComparisonRanges makes
  // an equality's; false (nothing decided) otherwise.
  bool KeptSingleKey(const TExpToken* root, const uint8_t*& key);
  // UPPER(column) <op> 'TEXT' marked without case (a comparison, not a
  // compare operator), under locale 0, with a constant that is its own
  // upper form: exactly a range of an index without case.
  bool IsUpperKeyComparison(const TExpToken* node) const;
  bool ComparisonRanges(TSlotIndex& index, uint8_t op, const TExpToken* column, const TExpToken* constant,
                        int32_t partialLength, bool caseInsensitive, TKeyRanges& ranges);
  // A TEXTSEARCH condition on a text-indexed field as the text index's key
  // ranges, one set per search word (the records are those of every word;
  // no word: every record); false when the index cannot answer it exactly.
  bool TextSearchRanges(const TExpToken* node, std::vector<TKeyRanges>& words);
  // Two conditions an index serves on the same field as one set of ranges:
  // the keys both accept, walked once; false when they do not combine.
  bool IntersectConditions(const TExpToken* left, const TExpToken* right, TCondition& both);
  // The records of a served condition (restricted: of those in `bitmap`).
  void ResolveServed(const TCondition& condition, TRecordsBitmap& bitmap, TScanMode mode);
  void ResolveTextSearch(const std::vector<TKeyRanges>& words, TRecordsBitmap& bitmap, TScanMode mode);
  int64_t IndexCost(int slot, int32_t count);
  void MarkLive(TRecordsBitmap& bitmap);

  TFilterHost& host_;
  std::vector<std::unique_ptr<TSlotIndex>> indexes_;
  // What the last tree ResolveSingleKey served was decided on, besides
  // its constant's value: a column compared with a constant, its index and
  // the definitions it was chosen among (Root nullptr: none).
  struct TSingleKeyShape {
    const TExpToken* Root = nullptr;
    const TExpToken* Column = nullptr;
    const TExpToken* Constant = nullptr;
    uint8_t Kind = 0;
    uint8_t CaseInsensitive = 0;
    int16_t FieldNumber = 0;
    int Slot = -1;
    const TDataTable* Table = nullptr;
    uint64_t DefinitionsStamp = 0;
    uint32_t Locale = 0;
  };
  TSingleKeyShape singleKey_;
  std::vector<uint8_t> singleKeyBytes_;
};

}  // namespace korvex
