// Date-time values for tests, built from their parts.
#pragma once

#include <gtest/gtest.h>

#include "engine/values/data_types.h"

namespace korvex::testing_dates {

inline TDateTime Date(int y, int m, int d) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, value));
  return value;
}

inline TDateTime Time(int h, int mi, int s = 0, int ms = 0) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, value));
  return value;
}

}  // namespace korvex::testing_dates
