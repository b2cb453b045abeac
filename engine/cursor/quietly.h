// Release steps on failure paths of the cursor, where the first error wins.
#pragma once

namespace korvex {

// Runs step and swallows what it raises.
template <typename Step>
void Quietly(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace korvex
