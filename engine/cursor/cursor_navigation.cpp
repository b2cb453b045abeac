// Navigation: the cursor's position in natural order, in a sorted key list or
// in the leaves of the active index, how it moves and how it is found again.
//
// Walks that meet a page fetch reporting another user's change start over from
// their first step. The first such fetch read-locks the table for the rest of
// the operation, so a walk that keeps restarting meets a broken index, not a
// busy table: after a bounded number of restarts it raises the index error
// instead of reporting an empty result.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/open_table.h"
#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/record_reader.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

constexpr int kMaxRestarts = 64;

// A walk in natural order asks the data cache for the visible record
// sixteen steps on (its cache entry) and eight steps on (the record), as a
// walk in key order does.
void PrefetchVisibleAhead(const TDataTable* table, const TRecordsBitmap& visible, int32_t from, bool forward) {
  if (table == nullptr || table->IsRemote()) return;
  const TDataFile& data = table->DataFile();
  int32_t near = from;
  if (forward && visible.AllSetAfter(from, 16)) {
    // Every one of the next sixteen visible (a walk over all records): one
    // look at the bitmap finds both.
    data.PrefetchRecord(static_cast<uint32_t>(from + 16), true);
    data.PrefetchRecord(static_cast<uint32_t>(from + 8), false);
    return;
  }
  if (!(forward ? visible.FindNext(near, 8) : visible.FindPrior(near, 8))) return;
  int32_t far = near;
  if (forward ? visible.FindNext(far, 8) : visible.FindPrior(far, 8)) data.PrefetchRecord(static_cast<uint32_t>(far), true);
  data.PrefetchRecord(static_cast<uint32_t>(near), false);
}

}  // namespace

// ---- Position primitives ---------------------------------------------------------

void TCursorNavigator::ClearPosition() {
  NoteStateChange();
  recordNumber_ = 0;
  rangeStartOrdinal_ = 0;
  rangeEndOrdinal_ = 0;
  visible_.Edit().VisibleCount = 0;
  visibleCountKnown_ = false;
  bof_ = eof_ = true;
  leaf_.Clear();
  slot_ = 0;
  physicalRecord_ = 0;
  keyListIndex_ = 0;
  keyListEntryRemoved_ = false;
}

void TCursorNavigator::RaiseIndexLost() {
  ClearPosition();
  // The counts stay the table's, so the next move starts as a new cursor's
  // would (and meets the error again where the index is broken).
  Quietly([this] { ComputeRangeOrdinals(); });
  if (filterActive_) Quietly([this] { ComputeVisibleSet(); });
  RaiseIndexError(KORVEX_INDEXCORRUPT);
}

bool TCursorNavigator::TakePosition(const TTreePosition& position) {
  if (!ActiveTree().CopyLeaf(position.Page, leaf_) || leaf_.Count == 0) {
    leaf_.Clear();
    return false;
  }
  slot_ = std::clamp(position.Slot, 1, leaf_.Count);
  leavesWalked_ = 0;
  steppedSincePlace_ = false;
  recordNumber_ = position.Ordinal;
  physicalRecord_ = leaf_.Record(slot_);
  return true;
}

bool TCursorNavigator::WholeLeaf() {
  if (leaf_.Whole) return true;
  if (!ActiveTree().CopyCurrent(leaf_) || !ActiveTree().CopyLeaf(leaf_.Page, spareLeaf_) ||
      spareLeaf_.Count != leaf_.Count)
    return false;
  KORVEX_INVARIANT(spareLeaf_.Record(slot_) == leaf_.Record(slot_));
  std::swap(leaf_, spareLeaf_);
  return true;
}

TCursorNavigator::TStep TCursorNavigator::StepLeaf(bool forward) {
  if (!leaf_.IsSet()) return TStep::Failed;
  if (!WholeLeaf()) return TStep::Changed;
  if (forward ? slot_ < leaf_.Count : slot_ > 1) {
    slot_ += forward ? 1 : -1;
  } else {
    const uint32_t neighbour = forward ? leaf_.NextPage : leaf_.PriorPage;
    if (neighbour == 0) return TStep::Failed;
    if (!ActiveTree().CopyLeaf(neighbour, spareLeaf_) || spareLeaf_.Count == 0) return TStep::Changed;
    // A chain that leads back is taken for a change: the restarts end in
    // the index error instead of a walk for ever.
    if (!ActiveTree().LinkedOn(leaf_, spareLeaf_, forward)) return TStep::Changed;
    std::swap(leaf_, spareLeaf_);
    slot_ = forward ? 1 : leaf_.Count;
    leavesWalked_ = std::min(leavesWalked_ + 1, 4);
  }
  steppedSincePlace_ = true;
  recordNumber_ += forward ? 1 : -1;
  physicalRecord_ = leaf_.Record(slot_);
  PrefetchAhead(forward);
  return TStep::Moved;
}

void TCursorNavigator::PrefetchAhead(bool forward) const {
  // The entry's memory line is asked for sixteen steps ahead, the record
  // itself eight steps ahead (its entry is at hand by then).
  constexpr int32_t kEntryDistance = 16;
  constexpr int32_t kRecordDistance = 8;
  const TDataTable* table = table_.Get();
  if (table == nullptr || table->IsRemote() || !leaf_.Whole) return;
  const TDataFile& data = table->DataFile();
  // A walk served from its batch read ahead asks for the batch's next image
  // only: the entries ahead, their visible bits and the groups' map have
  // nothing to give it.
  if (data.AheadRecordCount() != 0) {
    data.PrefetchRecord(static_cast<uint32_t>(std::max(physicalRecord_, 1)), false);
    return;
  }
  const int32_t step = forward ? 1 : -1;
  const int32_t far = slot_ + step * kEntryDistance;
  const int32_t near = slot_ + step * kRecordDistance;
  // Under a filter only the records it shows are read: the others are not
  // asked for.
  const auto shown = [this](int32_t record) { return !filterActive_ || visible_->Bitmap().IsSet(record); };
  if (far >= 1 && far <= leaf_.Count && shown(leaf_.Record(far)))
    data.PrefetchRecord(static_cast<uint32_t>(leaf_.Record(far)), true);
  if (near >= 1 && near <= leaf_.Count && shown(leaf_.Record(near)))
    data.PrefetchRecord(static_cast<uint32_t>(leaf_.Record(near)), false);
}

bool TCursorNavigator::EntryVisible() const {
  const int32_t record = CurrentEntryRecord();
  return record >= 1 && record <= visible_->Bitmap().RecordCount() && visible_->Bitmap().IsSet(record);
}

const TKeySpan* TCursorNavigator::FilterSpan() {
  if (!filterActive_ || rangeActive_ || IsNaturalOrder() || activeIndex_ >= kFullTextSlot || keys_->IsEmpty())
    return nullptr;
  for (TVisibleFilter* filter : *filters_) {
    if (!filter->IsActive()) continue;
    if (const TKeySpan* span = filter->KeySpan(activeIndex_, keys_)) return span;
  }
  return nullptr;
}

bool TCursorNavigator::EntryInRange() const {
  if (!rangeActive_) return true;
  const uint8_t* key = leaf_.Key(slot_);
  return keys_->CompareKeys(key, rangeStartKey_->data(), keys_->KeyLength) >= 0 &&
         keys_->CompareKeys(key, rangeEndKey_->data(), keys_->KeyLength) <= 0;
}

// The step of the current mode: plain, within the range, onto visible
// records. A failure after moving (out of the range) leaves moved set.
// Under a filter whose keys span only part of the index, a walk over hidden
// entries ends where the span does, as at a range's end: no entry beyond it
// is visible. The span is asked for once the walk has passed a few hidden
// entries (a dense filter's steps never need it).
TCursorNavigator::TStep TCursorNavigator::Step(bool forward, bool& moved) {
  constexpr int kHiddenBeforeSpan = 4;
  moved = false;
  const uint8_t* end = rangeActive_ ? (forward ? rangeEndKey_->data() : rangeStartKey_->data()) : nullptr;
  int hidden = 0;
  for (;;) {
    const TStep step = StepLeaf(forward);
    if (step != TStep::Moved) return step;
    moved = true;
    if (end != nullptr) {
      const int order = keys_->CompareKeys(leaf_.Key(slot_), end, keys_->KeyLength);
      if (forward ? order > 0 : order < 0) return TStep::Failed;
    }
    if (!filterActive_ || EntryVisible()) return TStep::Moved;
    if (++hidden == kHiddenBeforeSpan && !rangeActive_) {
      if (const TKeySpan* span = FilterSpan()) end = forward ? span->High.data() : span->Low.data();
    }
  }
}

bool TCursorNavigator::KeyListMode() const {
  return filterActive_ && !IsNaturalOrder() && !visible_->VisibleKeys.empty() &&
         visible_->VisibleKeysIndex == activeIndex_;
}

const uint8_t* TCursorNavigator::KeyListEntry(int32_t index) const { return visible_->VisibleKeys[index].data(); }

inline bool TCursorNavigator::ClearWhenEmpty() {
  // A range whose sets were lost to a broken index is not an empty range:
  // they are computed again, and the error comes again while it lasts.
  if (rangeLost_) RebuildFilterState();
  if (GetRecordCount() != 0) return false;
  ClearPosition();
  return true;
}

TCursorNavigator::TStep TCursorNavigator::StandOnListEntry(int32_t index) {
  // Already on that entry, its leaf copy current (no page of the index
  // changed since): no descent. A one-row result's SetToBegin and first
  // read stand on entry 0 again and again.
  if (StandsOnListEntry(index)) {
    bof_ = eof_ = false;
    return TStep::Moved;
  }
  // The entry a filter just found, its leaf copy current: no descent.
  if (TakeFoundEntry(index)) {
    keyListIndex_ = index;
    return TStep::Moved;
  }
  bool changed = false;
  const bool found = SeekListEntry(KeyListEntry(index), changed);
  if (changed) {
    BuildVisibleKeys();
    return TStep::Changed;
  }
  if (!found) {
    ClearPosition();
    return TStep::Failed;
  }
  keyListIndex_ = index;
  return TStep::Moved;
}

// ---- First and last -----------------------------------------------------------------

void TCursorNavigator::GotoEnd(bool first) {
  if (ClearWhenEmpty()) return;
  if (IsNaturalOrder()) {
    bof_ = eof_ = false;
    recordNumber_ = 0;
    int32_t n = first ? 0 : visible_->Bitmap().RecordCount() + 1;
    const bool found = first ? visible_->Bitmap().FindNext(n) : visible_->Bitmap().FindPrior(n);
    if (!found) {
      ClearPosition();
      return;
    }
    physicalRecord_ = n;
    return;
  }
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    if (KeyListMode()) {
      const int32_t index = first ? 0 : static_cast<int32_t>(visible_->VisibleKeys.size()) - 1;
      const TStep step = StandOnListEntry(index);
      if (step == TStep::Changed) continue;
      if (step == TStep::Moved) bof_ = eof_ = false;
      return;
    }
    bool changed = false;
    const bool placed = GotoEndTree(first, changed);
    if (changed) continue;
    if (!placed) ClearPosition();
    return;
  }
  RaiseIndexLost();
}

bool TCursorNavigator::GotoEndTree(bool first, bool& changed) {
  TIndexTree& tree = ActiveTree();
  TTreePosition position;
  const TKeySpan* span = FilterSpan();
  if (!rangeActive_ && span == nullptr) {
    if (!(first ? tree.First(position) : tree.Last(position))) {
      changed = true;
      return false;
    }
  } else {
    // The range's end, or the end of the filter's span (the walk passes
    // nothing visible from there).
    bool found = false;
    const TTreeSearch kind = first ? TTreeSearch::LowerBound : TTreeSearch::UpperBound;
    const uint8_t* bound = rangeActive_ ? (first ? rangeStartKey_->data() : rangeEndKey_->data())
                                        : (first ? span->Low.data() : span->High.data());
    if (!tree.Search(kind, bound, keys_->KeyLength, false, position, found)) {
      changed = true;
      return false;
    }
  }
  if (!position.IsSet()) return false;
  if (!TakePosition(position)) {
    changed = true;
    return false;
  }
  if (rangeActive_ && !AdjustToRange(first, changed)) return false;
  if (filterActive_ && !EntryVisible()) {
    bool moved = false;
    const TStep step = Step(first, moved);
    if (step == TStep::Changed) changed = true;
    if (step != TStep::Moved) return false;
  }
  bof_ = eof_ = false;
  return true;
}

// The bound search may end one entry outside the range (at a leaf's end):
// one step towards the range, then the entry must lie within it.
bool TCursorNavigator::AdjustToRange(bool first, bool& changed) {
  if (EntryInRange()) return true;
  const uint8_t* key = leaf_.Key(slot_);
  const bool shortOfBound = first ? keys_->CompareKeys(key, rangeStartKey_->data(), keys_->KeyLength) < 0
                                  : keys_->CompareKeys(key, rangeEndKey_->data(), keys_->KeyLength) > 0;
  const TStep step = StepLeaf(shortOfBound ? first : !first);
  if (step == TStep::Changed) changed = true;
  return step == TStep::Moved && EntryInRange();
}

// ---- Moving ----------------------------------------------------------------------------

void TCursorNavigator::Move(int32_t n) {
  if (n == 0 || StepWithinLeaf(n)) return;
  const bool forward = n > 0;
  if (ClearWhenEmpty()) return;
  if (IsNaturalOrder()) {
    int32_t position = physicalRecord_;
    const int32_t steps = forward ? n : -n;
    const bool found = forward ? (steps == 1 ? visible_->Bitmap().FindNextSet(position)
                                             : visible_->Bitmap().FindNext(position, steps))
                               : visible_->Bitmap().FindPrior(position, steps);
    if (found) {
      physicalRecord_ = position;
      bof_ = eof_ = false;
      PrefetchVisibleAhead(table_.Get(), visible_->Bitmap(), physicalRecord_, forward);
    } else {
      bof_ = !forward;
      eof_ = forward;
    }
    return;
  }
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    if (KeyListMode()) {
      const auto size = static_cast<int64_t>(visible_->VisibleKeys.size());
      // With its own entry gone the cursor stands before the entry at its
      // index: one step forward less.
      int64_t target = int64_t{keyListIndex_} + n - (keyListEntryRemoved_ && n > 0 ? 1 : 0);
      bool bof = false;
      bool eof = false;
      if (target < 0) {
        target = 0;
        bof = true;
      } else if (target > size - 1) {
        target = size - 1;
        eof = true;
      }
      const TStep step = StandOnListEntry(static_cast<int32_t>(target));
      if (step == TStep::Changed) continue;
      if (step == TStep::Moved) {
        bof_ = bof;
        eof_ = eof;
      }
      return;
    }
    bool changed = false;
    MoveByTree(n, changed);
    if (!changed) return;
    RepositionByKey();
    if (GetRecordCount() == 0) return;
  }
  RaiseIndexLost();
}

// MoveByTree's single step where it cannot meet anything else: the leaf
// copy is current, the next entry lies in it and every entry is visible (no
// filter, no range, a non-empty index). The position ends as that step
// leaves it.
bool TCursorNavigator::StepWithinLeaf(int32_t n) {
  if ((n != 1 && n != -1) || filterActive_ || rangeActive_ || rangeLost_ || bof_ || eof_ || IsNaturalOrder() ||
      !leaf_.IsSet() || !leaf_.Whole || rangeStartOrdinal_ <= 0 || rangeEndOrdinal_ < rangeStartOrdinal_) {
    return false;
  }
  const bool forward = n > 0;
  if (forward ? slot_ >= leaf_.Count : slot_ <= 1) return false;
  if (slot_ < 1 || slot_ > leaf_.Count || !walkTree_ || !walkTree_->CopyCurrent(leaf_)) return false;
  slot_ += n;
  steppedSincePlace_ = true;
  recordNumber_ += n;
  physicalRecord_ = leaf_.Record(slot_);
  PrefetchAhead(forward);
  return true;
}

void TCursorNavigator::MoveByTree(int32_t n, bool& changed) {
  const bool forward = n > 0;
  if (!leaf_.IsSet()) {
    changed = true;
    return;
  }
  // Another cursor of this table may have changed the leaf: taken anew
  // unless no page of the index file changed since the copy.
  if (!ActiveTree().CopyCurrent(leaf_)) {
    if (!ActiveTree().CopyLeaf(leaf_.Page, spareLeaf_) || spareLeaf_.Count == 0) {
      changed = true;
      return;
    }
    std::swap(leaf_, spareLeaf_);
    slot_ = std::clamp(slot_, 1, leaf_.Count);
    physicalRecord_ = leaf_.Record(slot_);
  }
  const int64_t steps = forward ? int64_t{n} : -int64_t{n};
  for (int64_t i = 0; i < steps; ++i) {
    bool moved = false;
    const TStep step = Step(forward, moved);
    if (step == TStep::Moved) {
      bof_ = eof_ = false;
      continue;
    }
    if (step == TStep::Changed) {
      changed = true;
      return;
    }
    if (moved) {
      bool back = false;
      const TStep again = Step(!forward, back);
      if (again == TStep::Changed) {
        changed = true;
        return;
      }
      if (again != TStep::Moved) {
        ClearPosition();
        return;
      }
    }
    bof_ = !forward;
    eof_ = forward;
    return;
  }
}

// ---- Record numbers -------------------------------------------------------------------------

void TCursorNavigator::GotoRecordNumber(int32_t n) {
  if (ClearWhenEmpty()) return;
  if (IsNaturalOrder()) {
    bof_ = eof_ = false;
    recordNumber_ = 0;
    int32_t position = 0;
    if (visible_->Bitmap().FindNext(position, n)) {
      physicalRecord_ = position;
    } else {
      eof_ = true;
    }
    return;
  }
  if (reversed_) {
    // The walk's N-th entry counted from the index's end (one beyond either
    // end stays beyond it).
    const int64_t span = int64_t{rangeEndOrdinal_} - rangeStartOrdinal_ + 1;
    n = static_cast<int32_t>(std::clamp<int64_t>(span + 1 - n, 0, span + 1));
  }
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    if (KeyListMode()) {
      int32_t low = 0;
      int32_t high = static_cast<int32_t>(visible_->VisibleKeys.size()) - 1;
      bool restart = false;
      while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const TStep step = StandOnListEntry(middle);
        if (step == TStep::Changed) {
          restart = true;
          break;
        }
        if (step == TStep::Failed) return;
        const int32_t ordinal = Ordinal();
        if (ordinal < n) {
          low = middle + 1;
        } else if (ordinal > n) {
          high = middle - 1;
        } else {
          break;
        }
      }
      if (restart) continue;
      return;
    }
    GotoEnd(true);
    if (GetRecordCount() == 0) return;
    if (n < Ordinal()) {
      bof_ = true;
      eof_ = false;
      return;
    }
    GotoEnd(false);
    if (GetRecordCount() == 0) return;
    if (Ordinal() < n) {
      eof_ = true;
      bof_ = false;
      return;
    }
    bool changed = false;
    GotoRecordNumberTree(n, changed);
    if (!changed) return;
  }
  RaiseIndexLost();
}

void TCursorNavigator::GotoRecordNumberTree(int32_t n, bool& changed) {
  TTreePosition position;
  bool found = false;
  if (!ActiveTree().SeekOrdinal(n + rangeStartOrdinal_ - 1, position, found)) {
    changed = true;
    return;
  }
  if (!position.IsSet()) {
    ClearPosition();
    return;
  }
  if (!TakePosition(position)) {
    changed = true;
    return;
  }
  bool moved = false;
  if (filterActive_ && !EntryVisible()) {
    TStep step = Step(true, moved);
    if (step == TStep::Failed) step = Step(false, moved);
    if (step == TStep::Changed) {
      changed = true;
      return;
    }
    if (step != TStep::Moved) {
      ClearPosition();
      return;
    }
  } else if (!found) {
    const TStep step = Step(true, moved);
    if (step == TStep::Changed) {
      changed = true;
      return;
    }
    if (step != TStep::Moved) {
      if (moved) Step(false, moved);
      eof_ = true;
      bof_ = false;
      return;
    }
  }
  bof_ = false;
  eof_ = false;
}

void TCursorNavigator::GotoPhysicalRecord(int32_t n) {
  if (n == 0 || !IsNaturalOrder()) return;
  bof_ = eof_ = false;
  recordNumber_ = 0;
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  physicalRecord_ = std::clamp(n, 1, std::max(count, 1));
  RepositionPhysical();
}

// ---- Searching ---------------------------------------------------------------------------------

bool TCursorNavigator::SearchKey(const uint8_t* key, bool nearest, bool keepBoundaryFlags) {
  if (ClearWhenEmpty()) return false;
  const bool wasBof = bof_;
  const bool wasEof = eof_;
  bool found = false;
  bool placed = false;
  for (int attempt = 0; attempt < kMaxRestarts && !placed; ++attempt) {
    bool changed = false;
    if (KeyListMode()) {
      found = SearchKeyList(key, nearest, changed);
      if (changed) {
        BuildVisibleKeys();
        continue;
      }
      if (GetRecordCount() == 0) return false;
    } else {
      found = SearchKeyTree(key, nearest, changed);
      if (changed) continue;
    }
    placed = true;
  }
  if (!placed) {
    RaiseIndexLost();
  }
  if (keepBoundaryFlags && GetRecordCount() > 0) {
    if (wasBof) {
      Move(-1);
      if (!bof_) Move(1);
    }
    if (wasEof) {
      Move(1);
      if (!eof_) Move(-1);
    }
  }
  // The record found is the current one from now on: a resync before the
  // next read repositions by it, not by the record read before the search.
  if (physicalRecord_ > 0 && !bof_ && !eof_) ReadCurrent(kNoDirection);
  return found;
}

bool TCursorNavigator::SearchKeyList(const uint8_t* key, bool nearest, bool& changed) {
  int32_t index = 0;
  const bool found = FindVisibleKey(key, index);
  if (!found && !nearest) return false;
  const auto size = static_cast<int32_t>(visible_->VisibleKeys.size());
  const bool pastEnd = index >= size;
  if (pastEnd) index = size - 1;
  if (!SeekListEntry(KeyListEntry(index), changed)) {
    if (!changed) ClearPosition();
    return false;
  }
  keyListIndex_ = index;
  bof_ = false;
  eof_ = !found && pastEnd;
  return found;
}

bool TCursorNavigator::SearchKeyTree(const uint8_t* key, bool nearest, bool& changed) {
  const int32_t length = keys_->KeyLength;
  if (rangeActive_) {
    if (keys_->CompareKeys(key, rangeStartKey_->data(), length) < 0) {
      GotoEnd(true);
      return false;
    }
    if (keys_->CompareKeys(key, rangeEndKey_->data(), length) > 0) {
      GotoEnd(false);
      return false;
    }
  }
  // A nearest search for a key outside the span of the filter's keys
  // starts from the span's end: nothing visible lies between them.
  const uint8_t* target = key;
  const TKeySpan* span = nearest ? FilterSpan() : nullptr;
  if (span != nullptr) {
    if (keys_->CompareKeys(key, span->Low.data(), length) < 0) {
      target = span->Low.data();
    } else if (keys_->CompareKeys(key, span->High.data(), length) > 0) {
      target = span->High.data();
    }
  }
  TTreePosition position;
  bool found = false;
  if (!ActiveTree().Search(TTreeSearch::Nearest, target, length, nearest, position, found)) {
    changed = true;
    return false;
  }
  if (target != key) found = false;
  if (!position.IsSet()) {
    ClearPosition();
    return false;
  }
  if (!TakePosition(position)) {
    changed = true;
    return false;
  }
  if (rangeActive_ && keys_->CompareKeys(leaf_.Key(slot_), rangeEndKey_->data(), length) > 0) {
    // Within a range the search ends at the range's last entry.
    if (!ActiveTree().Search(TTreeSearch::UpperBound, rangeEndKey_->data(), length, false, position, found)) {
      changed = true;
      return false;
    }
    if (!position.IsSet() || !TakePosition(position)) {
      changed = true;
      return false;
    }
    found = false;
    if (!EntryInRange()) {
      ClearPosition();
      return false;
    }
  }
  const bool visible = !filterActive_ || EntryVisible();
  if (found && !visible) found = false;
  bof_ = eof_ = false;
  if (found || !nearest) return found;
  if (keys_->CompareKeys(leaf_.Key(slot_), key, length) < 0 || !visible) {
    bool moved = false;
    const TStep step = Step(true, moved);
    if (step == TStep::Changed) {
      changed = true;
      return false;
    }
    if (step == TStep::Failed) {
      if (moved || !visible) {
        bool back = false;
        const TStep again = Step(false, back);
        if (again == TStep::Changed) {
          changed = true;
          return false;
        }
        if (again != TStep::Moved) {
          ClearPosition();
          return false;
        }
      }
      eof_ = true;
    }
  }
  return false;
}

bool TCursorNavigator::SeekKey(const uint8_t* key) {
  const int32_t length = keys_->Unique ? keys_->KeyLength : keys_->KeyLength - 4;
  const int32_t keep = recordNumber_;
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TTreePosition position;
    bool found = false;
    if (!ActiveTree().Search(TTreeSearch::Exact, key, length, false, position, found)) continue;
    if (!found) return false;
    if (!TakePosition(position)) continue;
    recordNumber_ = keep;
    bof_ = eof_ = false;
    return true;
  }
  RaiseIndexError(KORVEX_INDEXCORRUPT);
}

bool TCursorNavigator::StandsOnListEntry(int32_t index) {
  if (index != keyListIndex_ || keyListEntryRemoved_ || !leaf_.IsSet() || slot_ < 1 || slot_ > leaf_.Count ||
      index < 0 || static_cast<size_t>(index) >= visible_->VisibleKeys.size() || !ActiveTree().CopyCurrent(leaf_))
    return false;
  return std::memcmp(leaf_.Key(slot_), KeyListEntry(index), static_cast<size_t>(keys_->KeyLength)) == 0;
}

bool TCursorNavigator::TakeFoundEntry(int32_t index) {
  TFoundEntry* entry = FoundEntry();
  if (entry == nullptr || !entry->Leaf.IsSet() || entry->Leaf.KeyLength != keys_->KeyLength || index < 0 ||
      static_cast<size_t>(index) >= visible_->VisibleKeys.size() || entry->LeafSlot < 1 ||
      entry->LeafSlot > entry->Leaf.Count || (!entry->Leaf.Whole && entry->Leaf.First != entry->LeafSlot) ||
      !ActiveTree().CopyCurrent(entry->Leaf))
    return false;
  const uint8_t* key = KeyListEntry(index);
  if (std::memcmp(entry->Leaf.Key(entry->LeafSlot), key, static_cast<size_t>(keys_->KeyLength)) != 0 ||
      entry->Leaf.Record(entry->LeafSlot) != TVisibleSet::EntryRecord(visible_->VisibleKeys[static_cast<size_t>(index)],
                                                                      keys_->KeyLength))
    return false;
  std::swap(leaf_, entry->Leaf);
  entry->Leaf.Clear();
  slot_ = entry->LeafSlot;
  leavesWalked_ = 0;
  steppedSincePlace_ = false;
  recordNumber_ = entry->Ordinal;
  physicalRecord_ = leaf_.Record(slot_);
  bof_ = eof_ = false;
  keyListEntryRemoved_ = false;
  taken_ = {};
  int active = 0;
  bool byKey = true;
  for (const TVisibleFilter* filter : *filters_) {
    if (!filter->IsActive()) continue;
    ++active;
    byKey = byKey && filter->DecidesByKey();
  }
  if (!rangeActive_ && active == 1 && byKey) taken_ = {physicalRecord_, stateSerial_, entry->Stamp};
  return true;
}

bool TCursorNavigator::TakenEntryHeld(int32_t n) {
  return n > 0 && taken_.Record == n && taken_.Serial == stateSerial_ && ActiveTree().StampCurrent(taken_.Stamp) &&
         HoldsRecord(n) && TRecordCodec::GetRecordStatus(currentRecord_.data()) != rsDeleted;
}

bool TCursorNavigator::SeekListEntry(const uint8_t* key, bool& changed) {
  changed = false;
  TTreePosition position;
  bool found = false;
  if (!ActiveTree().Search(TTreeSearch::Nearest, key, keys_->KeyLength, false, position, found)) {
    changed = true;
    return false;
  }
  if (!found) return false;
  if (!TakePosition(position)) {
    changed = true;
    return false;
  }
  bof_ = eof_ = false;
  keyListEntryRemoved_ = false;
  return true;
}

bool TCursorNavigator::FindKeyRecord(const uint8_t* record, uint8_t* outRecord) {
  TKeyBuffer key{};
  BuildKey(record, key.data());
  if (!SeekKey(key.data())) return false;
  const auto n = static_cast<uint32_t>(CurrentEntryRecord());
  if (!reader_.Read(n, false, false, outRecord, kNoDirection) && !reader_.Read(n, false, false, outRecord, kNoDirection)) {
    return false;
  }
  return true;
}

// ---- Finding the position again ---------------------------------------------------------------

void TCursorNavigator::Reposition() {
  if (IsNaturalOrder()) {
    recordNumber_ = 0;
    RepositionPhysical();
  } else {
    RepositionByKey();
  }
  ReadCurrent(kNoDirection);
  SkipUnaccepted(kNoDirection);
}

void TCursorNavigator::RepositionAfterChange() {
  resyncStep_ = 0;
  const bool placed = !bof_ && !eof_ && physicalRecord_ > 0;
  const int32_t before = physicalRecord_;
  const bool keyed = !IsNaturalOrder() && !keys_->IsEmpty();
  TKeyBuffer key{};
  if (placed && keyed) BuildKey(currentRecord_.data(), key.data());
  Reposition();
  if (!placed || bof_ || eof_ || physicalRecord_ <= 0) return;
  // Where the cursor stands now against its record, in the walk's order.
  int order = 0;
  if (keyed) {
    TKeyBuffer now{};
    BuildKey(currentRecord_.data(), now.data());
    order = keys_->CompareKeys(now.data(), key.data(), keys_->KeyLength);
    if (reversed_) order = -order;
  } else if (IsNaturalOrder()) {
    order = physicalRecord_ > before ? 1 : physicalRecord_ < before ? -1 : 0;
  }
  resyncStep_ = static_cast<int8_t>(order > 0 ? 1 : order < 0 ? -1 : 0);
}

void TCursorNavigator::Refresh() {
  TDataTable* table = table_.Get();
  if (modes_.Unshared() || table == nullptr) return;
  const bool changed = table->ReadLock();
  try {
    if (changed || locks_->FilesChanged() || HasActiveCallbackFilter()) locks_->Resync();
  } catch (...) {
    locks_->ReadUnlockTable();
    throw;
  }
  locks_->ReadUnlockTable();
}

void TCursorNavigator::RepositionByKey() {
  if (ClearWhenEmpty()) return;
  TKeyBuffer key{};
  BuildKey(currentRecord_.data(), key.data());
  SearchKey(key.data(), true, true);
}

void TCursorNavigator::RepositionPhysical() {
  if (ClearWhenEmpty()) return;
  const TRecordsBitmap& bits = visible_->Bitmap();
  int32_t n = std::max(physicalRecord_ - 1, 0);
  if (bits.FindNext(n)) {
    physicalRecord_ = n;
    return;
  }
  n = std::min(physicalRecord_ + 1, bits.RecordCount() + 1);
  if (bits.FindPrior(n)) {
    physicalRecord_ = n;
    return;
  }
  ClearPosition();
}

void TCursorNavigator::SkipUnaccepted(int direction) {
  // The record held was accepted, and neither it nor what judged it changed.
  if (held_.Accepted && HoldsAcceptedRecord()) return;
  // In an index without a filter or range every live record is accepted.
  if (!filterActive_ && !rangeActive_ && !bof_ && !eof_ && !IsNaturalOrder() && leaf_.IsSet() && slot_ >= 1 &&
      slot_ <= leaf_.Count && TRecordCodec::GetRecordStatus(currentRecord_.data()) != rsDeleted) {
    const int32_t n = leaf_.Record(slot_);
    if (n >= 1 && static_cast<uint32_t>(n) <= reader_.PhysicalCount()) {
      if (keepHeld_) NoteAccepted(n);
      return;
    }
  }
  const bool forwardFirst = direction != kBackward;
  auto accepted = [&] {
    const int32_t n = IsNaturalOrder() ? physicalRecord_ : CurrentEntryRecord();
    if (!TakenEntryHeld(n) && !IsRecordVisible(n, currentRecord_.data())) return false;
    if (keepHeld_) NoteAccepted(n);
    return true;
  };
  auto dropCurrent = [&] {
    ComputeVisibleSet();
    RemoveVisibleKey(currentRecord_.data());
  };
  // Walk in the first direction to an accepted record; at that end turn
  // round, and an accepted record found then stands at the end reached.
  bool& firstEnd = forwardFirst ? eof_ : bof_;
  while (!firstEnd) {
    if (accepted()) return;
    dropCurrent();
    Move(forwardFirst ? 1 : -1);
    ReadCurrent(forwardFirst ? kForward : kBackward);
  }
  bool& otherEnd = forwardFirst ? bof_ : eof_;
  while (!otherEnd) {
    if (accepted()) {
      firstEnd = true;
      return;
    }
    dropCurrent();
    Move(forwardFirst ? -1 : 1);
    ReadCurrent(forwardFirst ? kBackward : kForward);
  }
  bof_ = eof_ = true;
}

// ---- Public moves ------------------------------------------------------------------------------

void TCursorNavigator::SetToBegin() {
  TReadLockScope scope(*locks_);
  if (!reversed_ && StaysAtBegin()) return;
  ToEnd(reversed_);
}

// What ToEnd(false) would do from here comes back to this very place: the
// first visible entry is the one the cursor stands on (the key list's first
// entry, or the index's first entry without a range or filter, its leaf copy
// current), and its record is held and was accepted with nothing changed
// since (the state serial and the data cache's stamp).
bool TCursorNavigator::StaysAtBegin() {
  if (!bof_ || eof_ || IsNaturalOrder() || rangeLost_ || !HoldsAcceptedRecord()) return false;
  if (KeyListMode()) {
    if (keyListIndex_ != 0 || !StandsOnListEntry(0)) return false;
  } else if (filterActive_ || rangeActive_ || !leaf_.IsSet() || leaf_.PriorPage != 0 || slot_ != 1 ||
             !ActiveTree().CopyCurrent(leaf_)) {
    return false;
  }
  leavesWalked_ = 0;
  steppedSincePlace_ = false;
  return true;
}

void TCursorNavigator::SetToEnd() {
  TReadLockScope scope(*locks_);
  ToEnd(!reversed_);
}

void TCursorNavigator::ToEnd(bool last) {
  struct TKeepHeld {
    bool& keep;
    explicit TKeepHeld(bool& flag) : keep(flag) { keep = true; }
    ~TKeepHeld() { keep = false; }
  } keepHeld(keepHeld_);
  const int towards = last ? kBackward : kForward;
  const int beyond = last ? kForward : kBackward;
  GotoEnd(!last);
  ReadCurrent(towards);
  SkipUnaccepted(towards);
  // The step beyond the end from an accepted record leaves the cursor on
  // it with that end's flag set: the record just read and accepted (under
  // this operation's lock) needs neither a read nor a check again.
  const bool accepted = !bof_ && !eof_;
  const int32_t record = physicalRecord_;
  Move(last ? 1 : -1);
  if (accepted && record > 0 && physicalRecord_ == record && (last ? eof_ && !bof_ : bof_ && !eof_)) return;
  ReadCurrent(beyond);
  SkipUnaccepted(beyond);
}

bool TCursorNavigator::SetToRecNo(int32_t n) {
  TReadLockScope scope(*locks_);
  GotoRecordNumber(n);
  ReadCurrentRecord(kForward);
  SkipUnacceptedRecords(kForward);
  return GetRecordNumber() == n;
}

bool TCursorNavigator::IsActiveIndexName(const std::string& name) const {
  return !IsNaturalOrder() && CompareShortText(name, keys_->IndexName) == 0;
}

uint8_t TCursorNavigator::IndexSlotNamed(const std::string& name) const {
  TDataTable& table = Table();
  const int count = table.GetIndexCount();
  int slot = -1;
  for (int i = 0; i <= count && i < kFullTextSlot; ++i) {
    if (CompareShortText(table.GetIndexDefinition(i).Name, name) == 0) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    RaiseIndexError(KORVEX_INVALIDINDEXNAME, name);
  }
  return static_cast<uint8_t>(slot);
}

void TCursorNavigator::SetIndexName(const std::string& name) {
  if (IsActiveIndexName(name)) return;
  TReadLockScope scope(*locks_);
  ChangeIndex(IndexSlotNamed(name));
}

void TCursorNavigator::SetIndexNumber(uint8_t slot, bool reversed) {
  if (slot != activeIndex_) {
    TReadLockScope scope(*locks_);
    ChangeIndex(slot);
  }
  SetReversed(reversed);
}

bool TCursorNavigator::SetReversed(bool reversed) {
  const bool was = reversed_;
  reversed_ = reversed && !IsNaturalOrder() && !Opening();
  return was;
}

void TCursorNavigator::SetIndexNumberAtBegin(uint8_t slot, bool reversed) {
  TReadLockScope scope(*locks_);
  if (slot != activeIndex_) SwitchIndex(slot);
  SetReversed(reversed);
  ToEnd(reversed_);
}

void TCursorNavigator::SwitchIndex(uint8_t slot) {
  ClearRangeState();
  SelectIndex(slot);
  UpdateFilterActive();
  RebuildFilterState();
}

void TCursorNavigator::ChangeIndex(uint8_t slot) {
  SwitchIndex(slot);
  Reposition();
}

// ---- Read-ahead ----------------------------------------------------------------------------------

int32_t TCursorNavigator::CountReadAhead(int32_t max, int direction) {
  int32_t count = 1;
  if (IsNaturalOrder()) {
    count = CountReadAheadPhysical(max, direction);
  } else if (leaf_.IsSet() && leaf_.Whole && slot_ >= 1 && slot_ <= leaf_.Count) {
    const int32_t delta = direction == kForward ? 1 : -1;
    for (int32_t s = slot_ + delta; s >= 1 && s <= leaf_.Count && count < max; s += delta) {
      if (leaf_.Record(s) != leaf_.Record(s - delta) + delta) break;
      ++count;
    }
  }
  ++readAheadCalls_;
  readAheadTotal_ += count;
  return count;
}

int32_t TCursorNavigator::RecordsAhead(int direction, int32_t max, uint32_t* numbers) {
  if (IsNaturalOrder() || !leaf_.IsSet() || slot_ < 1 || slot_ > leaf_.Count) return 0;
  const bool forward = direction != kBackward;
  const int32_t step = forward ? 1 : -1;
  const uint8_t* end = rangeActive_ ? (forward ? rangeEndKey_->data() : rangeStartKey_->data()) : nullptr;
  const TRecordsBitmap& shown = visible_->Bitmap();
  int32_t count = 0;
  if (KeyListMode()) {
    // A key list holds the records shown, in order: the entries after the
    // current one (with the current entry gone, from its index on).
    if (leavesWalked_ == 0) max = std::min(max, kAheadFirstLeafMost);
    const auto size = static_cast<int32_t>(visible_->VisibleKeys.size());
    int32_t i = keyListIndex_ + (forward ? (keyListEntryRemoved_ ? 0 : 1) : -1);
    for (; i >= 0 && i < size && count < max; i += step)
      numbers[count++] = static_cast<uint32_t>(
          TVisibleSet::EntryRecord(visible_->VisibleKeys[static_cast<size_t>(i)], keys_->KeyLength));
    return count;
  }
  // The current leaf from the entry after the current one, then the next
  // leaves in copies of their own (the walk's leaf stays as it is).
  if (!WholeLeaf()) return count;
  const TLeafCopy* leaf = &leaf_;
  int32_t s = slot_ + step;
  const int32_t leavesMost = leavesWalked_ >= 4 ? kAheadLeavesMost : (1 << (3 * leavesWalked_)) - 1;
  // A walk that has not left its first leaf may be a look at a few rows.
  if (leavesWalked_ == 0) max = std::min(max, kAheadFirstLeafMost);
  for (int32_t copies = 0;;) {
    for (; s >= 1 && s <= leaf->Count && count < max; s += step) {
      if (end != nullptr) {
        const int order = keys_->CompareKeys(leaf->Key(s), end, keys_->KeyLength);
        if (forward ? order > 0 : order < 0) return count;
      }
      const int32_t record = leaf->Record(s);
      if (filterActive_ && (record < 1 || record > shown.RecordCount() || !shown.IsSet(record))) continue;
      numbers[count++] = static_cast<uint32_t>(record);
    }
    const uint32_t neighbour = forward ? leaf->NextPage : leaf->PriorPage;
    if (count >= max || neighbour == 0 || copies >= leavesMost) return count;
    TLeafCopy& next = aheadLeaves_[static_cast<size_t>(copies++ & 1)];
    // A leaf that cannot be read or chained is where the list ends: the
    // walk itself meets it later.
    if (!ActiveTree().CopyLeaf(neighbour, next) || next.Count == 0 || !ActiveTree().LinkedOn(*leaf, next, forward))
      return count;
    leaf = &next;
    s = forward ? 1 : leaf->Count;
  }
}

int32_t TCursorNavigator::CountReadAheadPhysical(int32_t max, int direction) const {
  // The stretch of the file the data file reads with the current record:
  // up to the last visible record before a gap of more than a quarter of
  // the window, at most `max` records, the hidden ones between counted (the
  // read takes them too). Counting the visible ones alone made a sparse
  // walk's window cover a few of them per read.
  const TRecordsBitmap& bits = visible_->Bitmap();
  const bool backward = direction == kBackward;
  const int32_t gapLimit = max / 4 + 2;
  const int32_t from = physicalRecord_;
  int32_t last = from;
  for (int32_t n = from; backward ? bits.FindPrior(n) : bits.FindNextSet(n);) {
    if (std::abs(n - last) - 1 > gapLimit || std::abs(n - from) >= max) break;
    last = n;
  }
  return std::abs(last - from) + 1;
}

// ---- Range state ------------------------------------------------------------------------------------

void TCursorNavigator::SetRangeState(const uint8_t* startKey, const uint8_t* endKey) {
  TKeyBuffer& start = rangeStartKey_.Edit();
  TKeyBuffer& end = rangeEndKey_.Edit();
  start.fill(0);
  end.fill(0);
  std::memcpy(start.data(), startKey, keys_->KeyLength);
  std::memcpy(end.data(), endKey, keys_->KeyLength);
  rangeKeysZero_ = false;
  rangeActive_ = true;
}

void TCursorNavigator::ClearRangeState() {
  rangeActive_ = false;
  rangeLost_ = false;
  if (!rangeKeysZero_) {
    rangeStartKey_.Edit().fill(0);
    rangeEndKey_.Edit().fill(0);
    rangeKeysZero_ = true;
  }
  if (rangeBitmap_->RecordCount() != 0) rangeBitmap_.Edit().SetSize(0);
}

void TCursorNavigator::ComputeRangeOrdinals() {
  NoteStateChange();
  const auto total = static_cast<int32_t>(TotalRecordCount());
  rangeLost_ = false;
  if (!rangeActive_ || keys_->IsEmpty()) {
    rangeStartOrdinal_ = 1;
    rangeEndOrdinal_ = total;
    return;
  }
  // Lost until computed: the tree may raise its error from any search.
  rangeLost_ = true;
  rangeStartOrdinal_ = rangeEndOrdinal_ = 0;
  TIndexTree& tree = ActiveTree();
  const int32_t length = keys_->KeyLength;
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TTreePosition low;
    TTreePosition high;
    bool found = false;
    TKeyBuffer key{};
    int32_t record = 0;
    if (!tree.Search(TTreeSearch::LowerBound, rangeStartKey_->data(), length, false, low, found)) continue;
    if (!low.IsSet()) {
      rangeStartOrdinal_ = rangeEndOrdinal_ = 0;
      rangeLost_ = false;
      return;
    }
    if (!tree.ReadEntry(low, key.data(), record)) continue;
    int32_t start = low.Ordinal + (keys_->CompareKeys(key.data(), rangeStartKey_->data(), length) < 0 ? 1 : 0);
    if (!tree.Search(TTreeSearch::UpperBound, rangeEndKey_->data(), length, false, high, found)) continue;
    if (!tree.ReadEntry(high, key.data(), record)) continue;
    int32_t end = high.Ordinal - (keys_->CompareKeys(key.data(), rangeEndKey_->data(), length) > 0 ? 1 : 0);
    if (end < start) {
      // An empty range: no ordinal is in it.
      start = end = 0;
    }
    rangeStartOrdinal_ = start;
    rangeEndOrdinal_ = end;
    rangeLost_ = false;
    return;
  }
  rangeStartOrdinal_ = rangeEndOrdinal_ = 0;
  RaiseIndexError(KORVEX_INDEXCORRUPT);
}

}  // namespace korvex
