// Linked into the benchmarks only: KORVEX_BENCH_JOURNAL=off switches the
// tables' rollback journals off, so that one binary measures what they
// cost (interleaved runs with and without). The engine's own definition of
// the hook is false, and no program links this file.
#include <cstdlib>
#include <cstring>

#include "engine/storage/journal.h"

namespace korvex {

bool JournalSwitchedOffForMeasuring() {
  static const bool off = [] {
    const char* value = std::getenv("KORVEX_BENCH_JOURNAL");
    return value != nullptr && std::strcmp(value, "off") == 0;
  }();
  return off;
}

}  // namespace korvex
