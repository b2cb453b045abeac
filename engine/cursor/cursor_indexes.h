// TCursorIndexes: adding and removing a table's indexes through a cursor
// (cursor_indexes.cpp).
//
// TDataCursor is one. The table must be open exclusively and writable.
#pragma once

#include <cstdint>
#include <string>

#include "engine/values/index_definition.h"
#include "engine/cursor/pending_gate.h"

namespace korvex {

class TCursorSide;
class TOpenTable;
class TRecordWriter;

class TCursorIndexes {
 public:
  TCursorIndexes(const TCursorIndexes&) = delete;
  TCursorIndexes& operator=(const TCursorIndexes&) = delete;

  // The definition's key length and key field count are computed and
  // written into it (10026 for a key outside the limits); the definition
  // checks of the table follow (9993, 9487, 10010, 10022, 10027, 12292). The
  // keys are built from the records with percent progress. A record whose
  // key a unique index holds already leaves the table when ignoreDuplicates
  // is set, or when the data-lost handler answers to continue; without a
  // handler the build fails with 9729. A build that fails or is stopped
  // leaves the table and its index file as they were and raises the
  // failure; records leave only once the build has succeeded. The cursor
  // ends before the first record of its index, with no range. The two
  // wanted flags only tell a server which callbacks the client has.
  void AddPrimaryIndex(TIndexDefinition& definition, bool ignoreDuplicates = false, bool dataLostWanted = false,
                       bool progressWanted = false);
  void AddSecondaryIndex(TIndexDefinition& definition, bool ignoreDuplicates = false, bool dataLostWanted = false,
                         bool progressWanted = false);
  // By name (blanks around it and case ignored; "" the primary index), 10022
  // when none has it. A user primary index gives way to the default one over
  // every live record; the default primary index is never dropped.
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  void DropIndex(uint8_t slot, bool rebuildPrimary, bool shiftSlots);
  // Fills the (empty) primary index from the live records and counts them.
  void RebuildPrimaryIndex();
  // The table has no primary index of its own (RecordID keys it).
  bool HasDefaultPrimaryIndex() const;
  // The first index (slot order) whose leading key fields are the fields,
  // in that order, with the case option agreeing when a field is a string.
  bool FindMatchingIndex(int16_t fieldCount, const int16_t* fieldNumbers, uint8_t& slot, bool compareDescending,
                         bool caseInsensitive) const;
  bool IndexMatches(const TIndexDefinition& wanted, const TIndexDefinition& candidate, bool compareDescending,
                    bool allowLonger) const;
  // 9729 naming the active index ("Primary" without a name) and the table.
  [[noreturn]] void RaiseDuplicateKey() const;
  // The error naming the index, the display table and the database.
  [[noreturn]] void RaiseIndexError(uint16_t code, const std::string& indexName) const;

 protected:
  // The cursor's open table and its record writer (the index trees).
  TCursorIndexes(const TOpenTable& table, TPendingGate<TRecordWriter>& writer) : table_(table), writer_(writer) {}
  virtual ~TCursorIndexes() = default;
  // The cursor's side: it adds and deletes indexes (cursor_side.h).
  virtual TCursorSide& CursorSide() const = 0;

 private:
  void AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool dataLostWanted,
                bool progressWanted);
  void ComputeKeyLength(TIndexDefinition& definition, bool primary) const;

  const TOpenTable& table_;
  TPendingGate<TRecordWriter>& writer_;
};

}  // namespace korvex
