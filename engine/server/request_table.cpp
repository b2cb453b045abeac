#include "engine/server/request_table.h"

#include <array>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/request_checks.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

constexpr size_t kCodeLimit = 2048;

// Every code's entry, made once; a code listed twice is a fault of the tables.
std::array<const TRequestEntry*, kCodeLimit> BuildIndex() {
  std::array<const TRequestEntry*, kCodeLimit> index{};
  for (std::span<const TRequestEntry> table : {CursorRequestTable(), TableRequestTable()}) {
    for (const TRequestEntry& entry : table) {
      KORVEX_INVARIANT(entry.Code < kCodeLimit && index[entry.Code] == nullptr && entry.Handler != nullptr);
      index[entry.Code] = &entry;
    }
  }
  return index;
}

}  // namespace

int64_t TRequest::ClientVersion() const { return Thread.ClientVersion(); }

void TRequest::BeginReply() const { Thread.BeginReply(0); }

void TRequest::CheckRight(uint32_t right) const { korvex::CheckRight(Session, Cursor->Directory(), right); }

const TRequestEntry* FindRequest(uint16_t code) {
  static const std::array<const TRequestEntry*, kCodeLimit> index = BuildIndex();
  return code < kCodeLimit ? index[code] : nullptr;
}

bool DispatchRequest(TServerThread& thread, TServerSession& session, uint16_t code) {
  const TRequestEntry* entry = FindRequest(code);
  if (entry == nullptr) return false;
  TRequest request{thread, session, thread.Request(), thread.Reply(), code};
  request.Handle = request.In.ReadUInt32();
  if (entry->Target == TRequestTarget::kDirectory) {
    request.Directory = LookupDirectory(session, request.Handle);
  } else {
    request.Cursor = &ServerCursor(session, request.Handle, entry->Target == TRequestTarget::kOpenCursor);
    if (entry->Right != 0) request.CheckRight(entry->Right);
  }
  entry->Handler(request);
  thread.PackReply();
  return true;
}

}  // namespace korvex
