/*
 * Builds the shared settings on first call, with the header's defaults.
 */
#include "platform/os/format_settings.h"

namespace platform::os {

TProcessFormatSettings& ProcessFormatSettings() {
  static TProcessFormatSettings settings;
  return settings;
}

}  // namespace platform::os
