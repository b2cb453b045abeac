// The options of a new table, shared by every layer that makes or alters one.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// The options of a new table, or of a table altered to them: the one form
// the session, the cursor, maintenance, the components and the remote
// protocol (engine/remote/table_definition_wire.h) share.
inline constexpr int32_t kNoLastAutoIncValue = -1;
struct TNewTableOptions {
  uint32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password{};
  std::string Description{};
  uint32_t IndexPageSize = 4096;
  uint32_t BlobBlockSize = 512;
  // kNoLastAutoIncValue (any value below 0): none given; a new table's
  // counter starts at 0, an altered table keeps its own.
  int32_t LastAutoIncValue = kNoLastAutoIncValue;
  // A local temporary table stays open for the cursor that made it (its
  // files go when it closes), as a close and an open would leave it. Not
  // part of the table: never sent.
  bool KeepOpen = false;
};

}  // namespace korvex
