// What a flush of a table writes, and what dropping its cached units
// re-reads, in one form from the cursor through the open table down to its
// files.
//
// A "changed" flag makes that file's header written (and its change counter
// moved) even when none of its units was dirty; headers of files whose units
// were written are written in any case.
#pragma once

#include <cstdint>

namespace korvex {

enum class TFlush : uint8_t {
  Force = 1 << 0,         // an exclusive cursor writes now instead of only marking the headers
  TrimCache = 1 << 1,     // the caches shrink to their budgets afterwards
  DataChanged = 1 << 2,
  IndexChanged = 1 << 3,
  BlobChanged = 1 << 4,
  OSBuffers = 1 << 5,     // the written files are flushed to the disk as well
};

class TFlushFlags {
 public:
  constexpr TFlushFlags() = default;
  constexpr TFlushFlags(TFlush flag) : bits_(static_cast<uint8_t>(flag)) {}  // NOLINT: a flag is a set

  constexpr bool Has(TFlush flag) const { return (bits_ & static_cast<uint8_t>(flag)) != 0; }
  // The flag added when `on`, else the set unchanged.
  constexpr TFlushFlags With(TFlush flag, bool on = true) const {
    return on ? TFlushFlags(static_cast<uint8_t>(bits_ | static_cast<uint8_t>(flag))) : *this;
  }
  constexpr TFlushFlags Without(TFlush flag) const {
    return TFlushFlags(static_cast<uint8_t>(bits_ & ~static_cast<uint8_t>(flag)));
  }
  constexpr TFlushFlags operator|(TFlushFlags other) const {
    return TFlushFlags(static_cast<uint8_t>(bits_ | other.bits_));
  }
  constexpr bool operator==(const TFlushFlags&) const = default;

 private:
  constexpr explicit TFlushFlags(uint8_t bits) : bits_(bits) {}
  uint8_t bits_ = 0;
};

constexpr TFlushFlags operator|(TFlush a, TFlush b) { return TFlushFlags(a) | TFlushFlags(b); }

// Dropping every cached unit unwritten.
struct TDiscardOptions {
  bool TrimCache = false;
  bool RereadHeaders = false;           // the headers come from the files again
  bool RereadIndexDefinitions = false;  // and the index definitions
  // The index and BLOB headers reread get an open's checks before anything
  // read after them (an open reads them under the lock only).
  bool CheckOpenedHeaders = false;
};

}  // namespace korvex
