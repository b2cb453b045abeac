// The main port's requests on a session's cursors and tables, as one table.
//
// Each entry gives a request code its handler, what the request's leading
// handle must name (a directory, a cursor, an open cursor: 11308 otherwise)
// and the right the user must hold on that database before anything else
// of the request is read (11288 otherwise). A right that depends on the
// request's items (an exclusive open, an edit lock, replacing a table, a
// change set) is checked by its handler. The dispatcher finds the entry,
// resolves the handle, checks the right, runs the handler and packs the
// reply; the handler reads the rest of the request and writes the reply.
#pragma once

#include <cstdint>
#include <span>

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TFrameReader;
class TFrameWriter;
class TServerSession;
class TServerThread;

enum class TRequestTarget : uint8_t { kDirectory, kCursor, kOpenCursor };

// One request being served.
struct TRequest {
  TServerThread& Thread;
  TServerSession& Session;
  TFrameReader& In;
  TFrameWriter& Out;
  uint16_t Code = 0;
  uint32_t Handle = 0;
  TDataDirectory* Directory = nullptr;  // kDirectory
  TDataCursor* Cursor = nullptr;        // kCursor, kOpenCursor

  TDataCursor& Target() const { return *Cursor; }
  int64_t ClientVersion() const;
  void BeginReply() const;
  // 11288 unless the user holds the right (any one of several) on the
  // cursor's database.
  void CheckRight(uint32_t right) const;
};

struct TRequestEntry {
  uint16_t Code = 0;
  TRequestTarget Target = TRequestTarget::kOpenCursor;
  uint32_t Right = 0;  // none checked before the handler
  void (*Handler)(TRequest& request) = nullptr;
};

// The cursor requests (cursor_requests.cpp) and the table-definition and
// maintenance requests (table_requests.cpp).
std::span<const TRequestEntry> CursorRequestTable();
std::span<const TRequestEntry> TableRequestTable();
// The entry of a code in either table; nullptr when neither has it.
const TRequestEntry* FindRequest(uint16_t code);

// Serves a request of the tables; false, nothing read, for another code.
bool DispatchRequest(TServerThread& thread, TServerSession& session, uint16_t code);

}  // namespace korvex
