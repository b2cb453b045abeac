#include <gtest/gtest.h>

#include <set>

#include "engine/remote/remote_frame.h"
#include "engine/server/request_table.h"

namespace korvex {
namespace {

// Every protocol code the cursor and table requests cover (140 to 430, 451,
// 470 to 760, 1270 to 1360) has exactly one entry, and no other code has one.
TEST(RequestTable, EachCursorAndTableCodeHasOneEntry) {
  std::multiset<uint16_t> listed;
  for (std::span<const TRequestEntry> table : {CursorRequestTable(), TableRequestTable()})
    for (const TRequestEntry& entry : table) listed.insert(entry.Code);
  const auto served = [](uint16_t code) {
    return (code >= RQ_CREATECURSOR && code <= RQ_UNLOCKSEMAPHORE) || code == RQ_TABLESIZE ||
           (code >= RQ_CREATETABLE && code <= RQ_DEACTIVATEFILTER) ||
           (code >= RQ_READNEXTRECORDBLOCK && code <= RQ_DELETERECORDBLOCK);
  };
#define KORVEX_EXPECT_ENTRY(name, code)                                        \
  EXPECT_EQ(listed.count(RQ_##name), served(RQ_##name) ? 1u : 0u) << #name; \
  EXPECT_EQ(FindRequest(RQ_##name) != nullptr, served(RQ_##name)) << #name;
  KORVEX_REQUEST_CODES(KORVEX_EXPECT_ENTRY)
#undef KORVEX_EXPECT_ENTRY
  EXPECT_EQ(FindRequest(RQ_SETOWNPASSWORD), nullptr);
  EXPECT_EQ(FindRequest(65535), nullptr);
}

}  // namespace
}  // namespace korvex
