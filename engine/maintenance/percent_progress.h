// Percent progress of a long table operation through the cursor's
// percent-progress event: a value is reported when it has grown by at least
// the session's progress step since the last report, and 100 once at the
// end unless it was the last value reported.
#pragma once

#include <cstdint>

#include "engine/cursor/cursor_events.h"

namespace korvex {

class TPercentProgress {
 public:
  explicit TPercentProgress(const TCursorCallbacks& cursor);
  // done of total (nothing when total is not positive).
  void Report(int64_t done, int64_t total);
  void Finish();

 private:
  void Send(int percent);

  TProgressEvent event_;
  int step_ = 1;
  int last_ = 0;
};

}  // namespace korvex
