#include <gtest/gtest.h>

#include <set>

#include "engine/remote/remote_frame.h"
#include "engine/server/request_table.h"

namespace korvex {
namespace {

// Every protocol code a logged-in session's requests cover (40 to 451, 470
// to 760, 790 to 840, the database and procedure names and the user's own
// rights, the clocks and names of the server, 1270 to 1360) has exactly one
// entry, and no other code has one: the connection's own requests (connect,
// ping, re-connect, login, logout) and the administration port's are not
// in the table.
TEST(RequestTable, EachSessionCodeHasOneEntry) {
  std::multiset<uint16_t> listed;
  for (std::span<const TRequestEntry> table :
       {SessionRequestTable(), CursorRequestTable(), TableRequestTable(), StatementRequestTable()})
    for (const TRequestEntry& entry : table) listed.insert(entry.Code);
  const auto served = [](uint16_t code) {
    return (code >= RQ_SESSIONPARAMS && code <= RQ_UNLOCKSEMAPHORE) ||
           (code >= RQ_GETDATAHEADER && code <= RQ_TABLESIZE) ||
           (code >= RQ_CREATETABLE && code <= RQ_DEACTIVATEFILTER) ||
           (code >= RQ_CREATESTMT && code <= RQ_SAVERESULT) || code == RQ_SETOWNPASSWORD ||
           code == RQ_GETDBNAMES || code == RQ_GETPROCNAMES || code == RQ_GETDBUSER || code == RQ_GETSERVERNAME ||
           code == RQ_GETSERVERDESC || code == RQ_GETDATETIME || code == RQ_GETUTCDATETIME ||
           code == RQ_PROCEDURE || (code >= RQ_READNEXTRECORDBLOCK && code <= RQ_DELETERECORDBLOCK);
  };
#define KORVEX_EXPECT_ENTRY(name, code)                                        \
  EXPECT_EQ(listed.count(RQ_##name), served(RQ_##name) ? 1u : 0u) << #name; \
  EXPECT_EQ(FindRequest(RQ_##name) != nullptr, served(RQ_##name)) << #name;
  KORVEX_REQUEST_CODES(KORVEX_EXPECT_ENTRY)
#undef KORVEX_EXPECT_ENTRY
  EXPECT_EQ(listed.count(RQ_SETOWNPASSWORD), 1u);
  EXPECT_EQ(FindRequest(RQ_LOGIN), nullptr);
  EXPECT_EQ(FindRequest(65535), nullptr);
}

}  // namespace
}  // namespace korvex
