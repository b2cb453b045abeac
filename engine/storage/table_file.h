// What the three table files (data, index, BLOB) share: the open table they
// belong to, the verify log, and the sealing of their units with the table's
// key.
//
// Everything of an encrypted table but the data header is enciphered unit by
// unit (a header, the definitions, each record, page and block), each buffer
// one Blowfish CBC chain from a reset chaining value; only whole 8-byte
// blocks are enciphered.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/buffered_file.h"
#include "engine/values/md5.h"
#include "engine/storage/service_hooks.h"

namespace korvex {

// The open table that owns the files.
class TTableFileOwner : public TBufferedTable {
 public:
  // The key of the table's password; nullptr while it has none.
  virtual TCipherContext* TableKey() = 0;
  // Makes the session password whose key deciphers `checkValue` into its own
  // digest the table's password (asking the session's password handler while
  // none matches); raises KORVEX_NOTSUFFTABLERIGHTS when none is found.
  virtual void FindPassword(const MD5Digest& checkValue) = 0;
};

// The cursor's log of a verify or repair: one line per fault found.
class TVerifyLog {
 public:
  virtual ~TVerifyLog() = default;
  virtual void LogMessage(const std::string& text) = 0;
};

// Ending of a verify message, by mode.
inline const char* FixedEnding(bool reportOnly) { return reportOnly ? "" : ", error fixed"; }

}  // namespace korvex
