// The text of what an action raises, for the components' tests.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace korvex::components::testing_support {

inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing raised)";
}

}  // namespace korvex::components::testing_support
