// TCursorPositionFront: a cursor's navigator (cursor_navigator.h) and the
// operations of its front: the active index and its keys, bookmarks, the
// position and its moves, the range state and the visible set.
//
// TDataCursor is one; the navigator lives here behind the cursor's gate
// (pending_gate.h), so held answer rows are stored before it moves. The
// public moves, bookmarks and what the position reports go to the cursor's
// side (cursor_side.h), which is the navigator's only for a local table.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/cursor_side.h"
#include "engine/cursor/pending_gate.h"

namespace korvex {

class TDataCursor;

class TCursorPositionFront {
 public:
  TCursorPositionFront(const TCursorPositionFront&) = delete;
  TCursorPositionFront& operator=(const TCursorPositionFront&) = delete;

  uint8_t ActiveIndex() const { return nav_->ActiveIndex(); }
  // The active index is walked from its last key to its first.
  bool Reversed() const { return nav_->Reversed(); }
  bool IsNaturalOrder() const { return nav_->IsNaturalOrder(); }

  // Bookmarks (GetBookmarkSize bytes): the physical record number in natural
  // order, else the active index's key at the position (zeros without one).
  void GetBookmark(uint8_t* dest) const { CursorSide().GetBookmark(dest); }
  void ClearBookmark(uint8_t* dest) const { nav_->ClearBookmark(dest); }
  // -1, 0 or 1 as a stands before, on or after b in the active order.
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const { return CursorSide().CompareBookmarks(a, b); }
  // Positions on the bookmark's record, or the nearest visible one when it
  // is gone; keepFlags keeps BOF (EOF) while the record found is still the
  // first (last). True with keepFlags, else when the cursor now stands on
  // the bookmark. Unless noSync the read synchronises first.
  bool SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) {
    return CursorSide().SetToBookmark(bookmark, keepFlags, noSync);
  }
  // The server's step before each request: unless in step, takes the
  // client's flags and, when the bookmarks differ, its position; in step
  // afterwards.
  void SyncToBookmark(const uint8_t* bookmark, bool bof, bool eof) {
    TCursorNavigator& nav = *nav_;
    if (inStep_) return;
    nav.SyncToBookmark(bookmark, bof, eof);
    inStep_ = true;
  }
  // Positions on the record another cursor of the table stands on; 8710
  // when it is not found (or that cursor has none).
  void SetToCursor(TDataCursor& other) { CursorSide().SetToCursor(other); }
  // Set while the cursor's position is known to match its client's (set at
  // creation and by each synchronisation; the server clears it).
  bool InStep() const { return inStep_; }
  void SetInStep(bool inStep) { inStep_ = inStep; }

  // The active index: its slot, key layout, keys and B-tree.
  void SelectIndex(uint8_t slot) { nav_->SelectIndex(slot); }
  void LoadKeyDescriptor() { nav_->LoadKeyDescriptor(); }
  const TKeyDescriptor& KeyDescriptor() const { return nav_->KeyDescriptor(); }
  void BuildKey(const uint8_t* record, uint8_t* key) const { nav_->BuildKey(record, key); }
  int CompareKeys(const uint8_t* a, const uint8_t* b, int32_t length) const { return nav_->CompareKeys(a, b, length); }
  bool CurrentKeyMatches(const uint8_t* key, int32_t length) const { return nav_->CurrentKeyMatches(key, length); }
  void PadKeyLow(uint8_t* key, int32_t position) const { nav_->KeyDescriptor().PadKeyLow(key, position); }
  void PadKeyHigh(uint8_t* key, int32_t position) const { nav_->KeyDescriptor().PadKeyHigh(key, position); }
  // 4 in natural order (a physical record number), else the key length.
  int32_t GetBookmarkSize() const { return nav_->KeyDescriptor().GetBookmarkSize(); }
  void AddKey(const uint8_t* key, int32_t recordNumber) { nav_->AddKey(key, recordNumber); }
  void DeleteKey(const uint8_t* key) { nav_->DeleteKey(key); }
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
    nav_->ReplaceKey(oldKey, newKey, recordNumber);
  }
  bool KeyExists(const uint8_t* key) { return nav_->KeyExists(key); }
  bool FindExactKey(const uint8_t* key) { return nav_->KeyExists(key); }
  TIndexTree& ActiveTree(bool forWalk = true) { return nav_->ActiveTree(forWalk); }
  bool GetCurrentKey(uint8_t* key) const { return nav_->GetCurrentKey(key); }

  void ReadCurrentRecord(int direction) { nav_->ReadCurrentRecord(direction); }
  void ReadPhysicalRecord(int32_t n) { nav_->ReadPhysicalRecord(n); }

  int32_t GetRecordNumber() const { return CursorSide().GetRecordNumber(); }
  bool Bof() const { return nav_->Bof(); }
  bool Eof() const { return nav_->Eof(); }
  void SetBof(bool value) { nav_->SetBof(value); }
  void SetEof(bool value) { nav_->SetEof(value); }
  int32_t KeyListIndex() const { return nav_->KeyListIndex(); }

  void ClearPosition() { nav_->ClearPosition(); }
  void GotoFirst() { nav_->GotoFirst(); }
  void GotoLast() { nav_->GotoLast(); }
  void MoveBy(int32_t n) { nav_->MoveBy(n); }
  void GotoRecordNumber(int32_t n) { nav_->GotoRecordNumber(n); }
  void GotoPhysicalRecord(int32_t n) { nav_->GotoPhysicalRecord(n); }
  bool SearchKey(const uint8_t* key, bool nearest, bool keepBoundaryFlags) {
    return nav_->SearchKey(key, nearest, keepBoundaryFlags);
  }
  bool SeekKey(const uint8_t* key) { return nav_->SeekKey(key); }
  bool SeekListEntry(const uint8_t* key, bool& changed) { return nav_->SeekListEntry(key, changed); }
  // Builds the key of `record`, seeks it and copies the record found (local
  // cursors only).
  bool FindKeyRecord(const uint8_t* record, uint8_t* outRecord);
  // Nearest search on the key of `record` over its first fieldCount fields
  // (the SQL engine reads the record number afterwards).
  void FindKeyPartial(const uint8_t* record, int32_t fieldCount);
  void Reposition() { nav_->Reposition(); }
  void RepositionByKey() { nav_->RepositionByKey(); }
  void RepositionPhysical() { nav_->RepositionPhysical(); }
  void Refresh() { CursorSide().Refresh(); }
  void SkipUnacceptedRecords(int direction) { nav_->SkipUnacceptedRecords(direction); }

  // Public moves: on the last visible record with EOF set (both flags when
  // nothing is visible); on record N (true when GetRecordNumber is N
  // afterwards: in natural order, where record numbers are 0, it stands on
  // the N-th visible slot and says false). SetToBegin: the record front.
  void SetToEnd() { CursorSide().SetToEnd(); }
  bool SetToRecNo(int32_t n) { return CursorSide().SetToRecNo(n); }
  // Changes the active index by name (10022 when unknown; an empty name is
  // the primary index) or by slot, then finds the current record again.
  void SetIndexName(const std::string& name) { CursorSide().SetIndexName(name); }
  void SetIndexNumber(uint8_t slot) { nav_->SetIndexNumber(slot); }
  int32_t CountReadAhead(int32_t max, int direction) { return nav_->CountReadAhead(max, direction); }
  int32_t CountReadAheadPhysical(int32_t max, int direction) const {
    return nav_->CountReadAheadPhysical(max, direction);
  }
  int32_t ReadAheadCalls() const { return nav_->ReadAheadCalls(); }
  int64_t ReadAheadTotal() const { return nav_->ReadAheadTotal(); }

  bool RangeActive() const { return nav_->RangeActive(); }
  const uint8_t* RangeStartKey() const { return nav_->RangeStartKey(); }
  const uint8_t* RangeEndKey() const { return nav_->RangeEndKey(); }
  int32_t RangeStartOrdinal() const { return nav_->RangeStartOrdinal(); }
  int32_t RangeEndOrdinal() const { return nav_->RangeEndOrdinal(); }
  void ComputeRangeOrdinals() { nav_->ComputeRangeOrdinals(); }

  bool FilterActive() const { return nav_->FilterActive(); }
  void UpdateFilterActive() { nav_->UpdateFilterActive(); }
  void AddVisibleFilter(TVisibleFilter* filter) { nav_->AddVisibleFilter(filter); }
  void RemoveVisibleFilter(TVisibleFilter* filter) { nav_->RemoveVisibleFilter(filter); }
  bool HasActiveCallbackFilter() const { return nav_->HasActiveCallbackFilter(); }
  const TVisibleSet& VisibleSet() const { return nav_->VisibleSet(); }
  const TRecordsBitmap& VisibleBitmap() const { return nav_->VisibleSet().Bitmap(); }
  int32_t VisibleCount() const { return nav_->VisibleSet().VisibleCount; }
  void RebuildFilterState() { nav_->RebuildFilterState(); }
  void RebuildAllFilters() { nav_->RebuildAllFilters(); }
  void ComputeVisibleSet() { nav_->ComputeVisibleSet(); }
  void BuildVisibleKeys() { nav_->BuildVisibleKeys(); }
  void ClearVisibleKeys() { nav_->ClearVisibleKeys(); }
  bool FindVisibleKey(const uint8_t* key, int32_t& index) const { return nav_->FindVisibleKey(key, index); }
  bool IsRecordVisible(int32_t recordNumber, const uint8_t* record) {
    return nav_->IsRecordVisible(recordNumber, record);
  }
  void UpdateRecordBits(int32_t recordNumber, const uint8_t* record) { nav_->UpdateRecordBits(recordNumber, record); }
  void UpdateVisibleKey(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord) {
    nav_->UpdateVisibleKey(recordNumber, newRecord, oldRecord);
  }
  void ClearRecordBits(int32_t recordNumber) { nav_->ClearRecordBits(recordNumber); }
  void RemoveVisibleKey(const uint8_t* record) { nav_->RemoveVisibleKey(record); }
  void RefreshAfterModify(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord) {
    nav_->RefreshAfterModify(recordNumber, newRecord, oldRecord);
  }
  void RefreshAfterDelete(int32_t recordNumber, const uint8_t* record) { nav_->RefreshAfterDelete(recordNumber, record); }

 protected:
  TCursorPositionFront(TPendingStore& store, const TNavigatorParts& parts) : nav_(store, parts) {}
  virtual ~TCursorPositionFront() = default;
  // The cursor's side: the moves, bookmarks and position above are its.
  virtual TCursorSide& CursorSide() const = 0;
  // Owns the position.
  TPendingGate<TCursorNavigator> nav_;
  bool inStep_ = true;
};

}  // namespace korvex
