// The main port's requests of a logged-in session, as one table: on the
// session itself, its databases, cursors, tables and statements.
//
// Each entry gives a request code its handler, what the request's leading
// handle must name (nothing, a directory, a cursor, an open cursor, a
// statement: 11308 otherwise) and the right the user must hold on that
// database before anything else of the request is read (11288 otherwise).
// A right that depends on the request's items (an exclusive open, an edit
// lock, replacing a table, a change set, starting a transaction) is checked
// by its handler. The dispatcher finds the entry, resolves the handle,
// checks the right, runs the handler and packs the reply; the handler reads
// the rest of the request and writes the reply. The requests that change
// the connection itself (connect, re-connect, login, logout, ping) are the
// connection thread's own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TFrameReader;
class TFrameWriter;
class TServerSession;
class TQueryStatement;
class TServerThread;

enum class TRequestTarget : uint8_t { kSession, kDirectory, kCursor, kOpenCursor, kStatement };

// One request being served.
struct TRequest {
  TServerThread& Thread;
  TServerSession& Session;
  TFrameReader& In;
  TFrameWriter& Out;
  uint16_t Code = 0;
  uint32_t Handle = 0;                   // 0 for kSession, which reads none
  TDataDirectory* Directory = nullptr;   // kDirectory
  TDataCursor* Cursor = nullptr;         // kCursor, kOpenCursor
  TQueryStatement* Statement = nullptr;  // kStatement
  // The SQL text a failed statement request names in its error reply (with
  // its table passwords masked); set by the handler once it has read it.
  std::string StatementText{};

  TDataCursor& Target() const { return *Cursor; }
  int64_t ClientVersion() const;
  void BeginReply() const;
  // The database the request's handle belongs to (none for kSession).
  TDataDirectory& TargetDirectory() const;
  // 11288 unless the user holds the right (any one of several) on the
  // target's database.
  void CheckRight(uint32_t right) const;
};

struct TRequestEntry {
  uint16_t Code = 0;
  TRequestTarget Target = TRequestTarget::kOpenCursor;
  uint32_t Right = 0;  // none checked before the handler
  void (*Handler)(TRequest& request) = nullptr;
};

// The session and database requests (main_requests.cpp), the cursor
// requests (cursor_requests.cpp), the table-definition and maintenance
// requests (table_requests.cpp) and the statement requests
// (statement_requests.cpp).
std::span<const TRequestEntry> SessionRequestTable();
std::span<const TRequestEntry> CursorRequestTable();
std::span<const TRequestEntry> TableRequestTable();
std::span<const TRequestEntry> StatementRequestTable();
// The entry of a code in any of the tables; nullptr when none has it.
const TRequestEntry* FindRequest(uint16_t code);

// Serves a request of the tables; false, nothing read, for another code.
bool DispatchRequest(TServerThread& thread, TServerSession& session, uint16_t code);

}  // namespace korvex
