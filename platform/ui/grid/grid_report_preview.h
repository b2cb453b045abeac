// The grid reports are previewed in the preview window of every report.
#pragma once

#include "platform/ui/grid/grid_report.h"
#include "platform/ui/report/report_preview.h"

namespace platform::ui::grid {

using report::PageOfTypedNumber;
using report::TReportPreview;
using report::ZoomIn;
using report::ZoomOut;

}  // namespace platform::ui::grid
