// What a cursor reports during long table operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvex {

// Why altering a table or adding an index would lose a record.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// Reports of long table operations (each unset by default; closing a
// cursor clears them).
using TSteppedProgressEvent = std::function<void(const std::string& message, int step)>;
using TLogEvent = std::function<void(const std::string& message)>;
using TProgressEvent = std::function<void(int percent)>;
using TDataLostEvent =
    std::function<void(TDataLossCause cause, const std::string& context, bool& continueFlag, bool& stopAsking)>;

}  // namespace korvex
