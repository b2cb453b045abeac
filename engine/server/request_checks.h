// Checks every request handler of the main port makes on what a client
// names: handles of its own objects, bare table names and its rights.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/answer_bulk.h"
#include "engine/remote/table_wire.h"

namespace korvex {

class TCursorHeldAnswer;
class TDataCursor;
class TDataDirectory;
class TFrameReader;
class TFrameWriter;
class TQueryStatement;
class TServerSession;

// The session's own directory with that handle; 11308 otherwise.
TDataDirectory* LookupDirectory(TServerSession& session, uint32_t handle);
// A table name from a client names a file of the directory and nothing else
// (11013 otherwise).
void CheckTableName(TServerSession& session, const std::string& name);
// The session user's rights on an open directory (0 for an unknown handle).
uint32_t DirectoryRights(TServerSession& session, uint32_t handle);
// 11288 with the user and database names unless the user holds the right
// (one of them, when several are given: kWriteRights asks for the write right).
void CheckRight(TServerSession& session, TDataDirectory& directory, uint32_t right);

// What a client needs to show an open cursor: the table's structure when the
// cursor is the table's first user, the result's field list and record size
// when asked (a statement's result, which also says whether the structure
// follows), the position items, the active index and its direction.
void WriteCursorOpening(TFrameWriter& out, TServerSession& session, TDataCursor& cursor, int64_t clientVersion,
                        bool resultFields);
// After the active index, for clients that read it: whether the cursor
// walks it backwards (held rows are walked forwards).
void WriteWalkDirection(TFrameWriter& out, TDataCursor& cursor, int64_t clientVersion);
// The session's cursor with that handle (an open one when asked); 11308
// otherwise.
TDataCursor& ServerCursor(TServerSession& session, uint32_t handle, bool open);
// The session's statement with that handle; 11308 otherwise.
TQueryStatement& ServerStatement(TServerSession& session, uint32_t handle);
// The client's position items: the cursor takes them unless in step.
void SyncCursorToClient(TServerSession& session, TFrameReader& in, TDataCursor& cursor);
// The cursor state block of a reply.
void WriteCursorState(TFrameWriter& out, TDataCursor& cursor);
// The most rows one read reply carries for the cursor (held rows stay
// unstored: their bookmark is a primary key long).
int32_t ReplySlots(const TDataCursor& cursor);
// A statement's result whose rows are still held and walked: the rows, and
// where the walk stands as the stored rows will show it (at, and the
// bookmark: a key long). Replies send that without storing them; nullptr
// otherwise.
const TPendingAnswer* HeldResultPosition(const TCursorHeldAnswer& cursor, TPendingAnswer::TPosition& at,
                                         uint8_t* bookmark);

// The rows of one read reply: for peers that take them packed one item a
// row (see table_wire.h), for older ones result, state block and record.
class TReadRows {
 public:
  TReadRows(TDataCursor& cursor, bool packed) : cursor_(cursor), packed_(packed) {}
  void Write(TFrameWriter& out, uint16_t result, const uint8_t* record);

 private:
  TDataCursor& cursor_;
  const bool packed_;
  bool first_ = true;
  int32_t count_ = 0;
  TRemoteCounters counters_;
};

}  // namespace korvex
