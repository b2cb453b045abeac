// The rights of a server user on a database: the one vocabulary of the
// server's configuration, its request table, the session's rights check
// (TDataSession::CheckRights) and the SQL and maintenance code that asks it.
//
// A right is a number; the configuration stores a user's rights as a mask
// with that bit set for each right held (the file keeps those bits).
#pragma once

#include <cstdint>

namespace korvex {

enum TDatabaseRight : int32_t {
  rtRead = 0,
  rtInsert = 1,
  rtUpdate = 2,
  rtDelete = 3,
  rtCreate = 4,
  rtAlter = 5,
  rtDrop = 6,
  rtRename = 7,
  rtMaintain = 8,
  rtBackup = 9,
  rtRestore = 10,
};
inline constexpr int32_t kDatabaseRightCount = 11;

// The bit of a right in a mask of rights.
constexpr uint32_t RightBit(TDatabaseRight right) { return 1u << static_cast<uint32_t>(right); }

inline constexpr uint32_t RightRead = RightBit(rtRead);
inline constexpr uint32_t RightInsert = RightBit(rtInsert);
inline constexpr uint32_t RightUpdate = RightBit(rtUpdate);
inline constexpr uint32_t RightDelete = RightBit(rtDelete);
inline constexpr uint32_t RightCreate = RightBit(rtCreate);
inline constexpr uint32_t RightAlter = RightBit(rtAlter);
inline constexpr uint32_t RightDrop = RightBit(rtDrop);
inline constexpr uint32_t RightRename = RightBit(rtRename);
inline constexpr uint32_t RightMaintain = RightBit(rtMaintain);
inline constexpr uint32_t RightBackup = RightBit(rtBackup);
inline constexpr uint32_t RightRestore = RightBit(rtRestore);
inline constexpr uint32_t kAllDatabaseRights = (1u << kDatabaseRightCount) - 1;  // 0x7FF
// What counts as the write right: any one of these. Without it a user opens
// every table read-only and may take no lock a writer would wait for
// (exclusive opens, table and record locks, transactions).
inline constexpr uint32_t kWriteRights = RightInsert | RightUpdate | RightDelete;

// Whether a mask of rights holds `wanted` (any one of its bits).
constexpr bool HoldsRight(uint32_t rights, uint32_t wanted) { return (rights & wanted) != 0; }

}  // namespace korvex
