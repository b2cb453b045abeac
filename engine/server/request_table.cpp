/*
 * Looks up a request code in an index built from the four request tables and serves the request:
 * its handle is resolved, the right checked, the handler run and the reply packed, in that order.
 * A TRequest lives for one dispatch and carries the thread's reader and writer together with
 * whatever the handle named. An error goes on to the caller, unless the handler has already stored
 * its SQL text, in which case it is answered here.
 */
#include "engine/server/request_table.h"

#include <array>

#include "engine/cursor/cursor_parts.h"
#include "engine/cursor/cursor_record_front.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/request_checks.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_plan_text.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

constexpr size_t kCodeLimit = 2048;

// Every code's entry, made once; a code listed twice is a fault of the tables.
std::array<const TRequestEntry*, kCodeLimit> BuildIndex() {
  std::array<const TRequestEntry*, kCodeLimit> index{};
  for (std::span<const TRequestEntry> table :
       {SessionRequestTable(), CursorRequestTable(), TableRequestTable(), StatementRequestTable()}) {
    for (const TRequestEntry& entry : table) {
      // The range test must come first, since it guards the read of index[entry.Code]: code 2047
      // fits, 2048 does not.
      KORVEX_INVARIANT(entry.Code < kCodeLimit && index[entry.Code] == nullptr && entry.Handler != nullptr);
      index[entry.Code] = &entry;
    }
  }
  return index;
}

}  // namespace

int64_t TRequest::ClientVersion() const { return Thread.ClientVersion(); }

void TRequest::BeginReply() const { Thread.BeginReply(0); }

// Needs a resolved handle: with Directory and Cursor both null it dereferences Statement, so an
// entry for kSession must leave Right at 0.
TDataDirectory& TRequest::TargetDirectory() const {
  if (Directory != nullptr) return *Directory;
  return Cursor != nullptr ? RecordFrontOf(*Cursor).Directory() : Statement->Directory();
}

void TRequest::CheckRight(uint32_t right) const { korvex::CheckRight(Session, TargetDirectory(), right); }

const TRequestEntry* FindRequest(uint16_t code) {
  static const std::array<const TRequestEntry*, kCodeLimit> index = BuildIndex();
  return code < kCodeLimit ? index[code] : nullptr;
}

bool DispatchRequest(TServerThread& thread, TServerSession& session, uint16_t code) {
  const TRequestEntry* entry = FindRequest(code);
  if (entry == nullptr) return false;
  TRequest request{thread, session, thread.Request(), thread.Reply(), code};
  switch (entry->Target) {
    case TRequestTarget::kSession:
      break;
    case TRequestTarget::kDirectory:
      request.Handle = request.In.ReadUInt32();
      request.Directory = LookupDirectory(session, request.Handle);
      break;
    case TRequestTarget::kCursor:
    case TRequestTarget::kOpenCursor:
      request.Handle = request.In.ReadUInt32();
      request.Cursor = &ServerCursor(session, request.Handle, entry->Target == TRequestTarget::kOpenCursor);
      break;
    case TRequestTarget::kStatement:
      request.Handle = request.In.ReadUInt32();
      request.Statement = &ServerStatement(session, request.Handle);
      break;
  }
  try {
    if (entry->Right != 0) request.CheckRight(entry->Right);
    entry->Handler(request);
  } catch (const std::exception& error) {
    // Empty until a handler sets it, so a failed right check is rethrown. Masking comes before the
    // cut to 255 characters, so that the whole SQL is searched for passwords.
    if (request.StatementText.empty()) throw;
    // The log never holds a table password given in the SQL.
    thread.ReplyError(error, MaskPasswordsInSql(request.StatementText).substr(0, 255));
    return true;
  }
  thread.PackReply();
  return true;
}

}  // namespace korvex
