// This process's resident memory, for tests that check memory is given back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

// VmRSS of /proc/self/status in KiB, 0 when it cannot be read.
inline int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

}  // namespace testing_support
