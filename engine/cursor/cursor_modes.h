// The mode flags of a cursor, shared by the cursor and its collaborators.
#pragma once

namespace korvex {

// The owner sets these before opening (open, read-only and no-locking are
// the cursor's own).
struct TCursorModes {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool NoLocking = false;          // files carry the read-only attribute
  bool Answer = false;             // a query's result table
  bool NaturalOrderSource = false; // a query's source table
  bool Temporary = false;
  bool Uncounted = false;
  bool BulkLoad = false;
  bool VerifyOpen = false;
  bool Restructure = false;
  bool KeepRecordIDs = false;
  bool NoTriggers = false;

  // Exclusive or no-locking: the cursor takes no locks, and no other user
  // changes the table under it.
  bool Unshared() const { return Exclusive || NoLocking; }
};

}  // namespace korvex
