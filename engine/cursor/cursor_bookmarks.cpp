// Bookmarks: a saved position of a cursor and the ways back to it.
//
// In natural order a bookmark is the 4-byte physical record number; in index
// order it is the active index's key at the position (GetBookmarkSize bytes),
// zeros when there is none. Since every key ends in something unique (the
// RecordID of a non-unique index), a key names one record; a bookmark whose
// record is gone leads to the nearest one.
//
// The database server brings its cursor to its client's position before each
// request (SyncToBookmark); the in-step flag saves that work while the server
// knows the two positions agree.
//
// Remote cursors send SETTOBOOKMARK (340) and SETTOCURSOR (220) to their
// server from their remote side (remote_cursor.cpp).
#include <algorithm>
#include <cstring>

#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/read_scope.h"

namespace korvex {

namespace {

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Runs a read in the cursor's read scope (unless sync is off); a failure of
// the unlock after a good read is reported.
template <typename Read>
bool SynchronisedRead(TCursorLocks& locks, bool sync, Read read) {
  if (!sync) return read();
  TReadLockScope scope(locks);
  const bool result = read();
  scope.Release();
  return result;
}

}  // namespace

void TCursorNavigator::KeepBoundaryFlags(bool wasBof, bool wasEof) {
  if (GetRecordCount() == 0) return;
  if (wasBof) {
    MoveBy(-1);
    if (!Bof()) MoveBy(1);
  }
  if (wasEof) {
    MoveBy(1);
    if (!Eof()) MoveBy(-1);
  }
}

void TCursorNavigator::GetBookmark(uint8_t* dest) const {
  if (IsNaturalOrder()) {
    StoreI32(dest, GetPhysicalRecordNumber());
    return;
  }
  if (!GetCurrentKey(dest)) ClearBookmark(dest);
}

void TCursorNavigator::ClearBookmark(uint8_t* dest) const {
  std::memset(dest, 0, static_cast<size_t>(keys_->GetBookmarkSize()));
}

int TCursorNavigator::CompareBookmarks(const uint8_t* a, const uint8_t* b, bool reversed) const {
  if (IsNaturalOrder()) return Order(LoadI32(a), LoadI32(b));
  const int order = CompareKeys(a, b, keys_->KeyLength);
  return reversed ? -order : order;
}

bool TCursorNavigator::SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) {
  return SynchronisedRead(*locks_, !noSync, [&] {
    if (IsNaturalOrder()) {
      const bool wasBof = Bof();
      const bool wasEof = Eof();
      GotoPhysicalRecord(std::max(LoadI32(bookmark), 1));
      if (keepFlags) KeepBoundaryFlags(wasBof, wasEof);
    } else {
      SearchKey(bookmark, true, keepFlags);
    }
    ReadCurrentRecord(kForward);
    SkipUnacceptedRecords(kForward);
    if (keepFlags) return true;
    TKeyBuffer now{};
    GetBookmark(now.data());
    return CompareBookmarks(now.data(), bookmark) == 0;
  });
}

void TCursorNavigator::SyncToBookmark(const uint8_t* bookmark, bool bof, bool eof) {
  SetBof(bof);
  SetEof(eof);
  TKeyBuffer mine{};
  GetBookmark(mine.data());
  if (std::memcmp(mine.data(), bookmark, static_cast<size_t>(keys_->GetBookmarkSize())) != 0) {
    SetToBookmark(bookmark, true, false);
  }
}

void TCursorNavigator::SetToCursor(const TCursorPlace& other) {
  bool found = SynchronisedRead(*locks_, true, [&] {
    if (IsNaturalOrder()) {
      const int32_t n = other.IsOpen() ? other.GetPhysicalRecordNumber() : 0;
      if (n <= 0) return false;
      GotoPhysicalRecord(n);
      ReadCurrentRecord(kForward);
      SkipUnacceptedRecords(kForward);
      return GetPhysicalRecordNumber() == n && !Bof() && !Eof();
    }
    if (!other.IsOpen()) return false;
    TKeyBuffer key{};
    BuildKey(other.GetCurrentRecordBuffer(), key.data());
    const bool searched = SearchKey(key.data(), false, false);
    ReadCurrentRecord(kForward);
    SkipUnacceptedRecords(kForward);
    return searched && CurrentKeyMatches(key.data(), keys_->KeyLength);
  });
  if (!found) errors_.RaiseFieldError(KORVEX_RECNOTFOUND, {});
}

}  // namespace korvex
