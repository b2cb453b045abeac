/*
 * Checks that the invariant macro evaluates its condition once when checks are compiled in, not at
 * all otherwise, and that a false condition aborts with its own text.
 */
#include "platform/os/invariant.h"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(Invariant, HoldingCheckPasses) {
  int evaluated = 0;
  KORVEX_INVARIANT(++evaluated == 1);
  EXPECT_EQ(evaluated, kInvariantsChecked ? 1 : 0);  // compiled out: not evaluated
}

TEST(InvariantDeathTest, BrokenCheckAbortsNamingTheCondition) {
  if (!kInvariantsChecked) GTEST_SKIP() << "invariants are compiled out in this build";
  const int slots = 3;
  EXPECT_DEATH(KORVEX_INVARIANT(slots == 4), "invariant broken: slots == 4");
}

}  // namespace
}  // namespace platform::os
