/*
 * Scales counts to whole percents, integer division rounding down, and sends a value only after
 * enough growth: with step 5, 7 of 200 gives 3 and stays silent.
 */
#include "engine/maintenance/percent_progress.h"

#include <algorithm>

namespace korvex {

TPercentProgress::TPercentProgress(const TCursorCallbacks& cursor)
    : event_(cursor.ProgressEvent()), step_(std::max(1, cursor.GetProgressStepPercent())) {}

void TPercentProgress::Report(int64_t done, int64_t total) {
  if (total <= 0) return;
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  if (percent - last_ >= step_) Send(percent);
}

void TPercentProgress::Finish() {
  if (last_ != 100) Send(100);
}

void TPercentProgress::Send(int percent) {
  last_ = percent;
  if (event_) event_(percent);
}

}  // namespace korvex
