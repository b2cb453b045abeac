// Where tests find the helper programs of tests/tools.
#pragma once

#include <string>

#ifndef KORVEX_TEST_TOOLS_DIR
#error "KORVEX_TEST_TOOLS_DIR is set by korvex_test() in cmake/Korvex.cmake"
#endif

namespace testing_support {

// The full path of a built helper program, e.g. TestToolPath("lock_probe").
inline std::string TestToolPath(const std::string& name) {
  return std::string(KORVEX_TEST_TOOLS_DIR) + "/" + name;
}

}  // namespace testing_support
