/*
 * Reports a broken invariant on standard error, then ends the process, so callers never continue
 * past it.
 */
#include "platform/os/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace platform::os {

void InvariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform::os
