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

// A cursor's reports of long operations. The Do
// calls do nothing while their report is unset; texts are cut to 255
// characters.
class TCursorCallbacks {
 public:
  void SetSteppedProgressEvent(TSteppedProgressEvent event) { steppedProgress_ = std::move(event); }
  void SetLogEvent(TLogEvent event) { log_ = std::move(event); }
  void SetProgressEvent(TProgressEvent event) { progress_ = std::move(event); }
  void SetDataLostEvent(TDataLostEvent event) { dataLost_ = std::move(event); }
  const TSteppedProgressEvent& SteppedProgressEvent() const { return steppedProgress_; }
  const TLogEvent& LogEvent() const { return log_; }
  const TProgressEvent& ProgressEvent() const { return progress_; }
  const TDataLostEvent& DataLostEvent() const { return dataLost_; }
  // The session's progress step (percent) between two reports.
  int GetProgressStepPercent() const;
  void DoProgress(int percent) {
    if (progress_) progress_(percent);
  }
  void DoSteppedProgress(const std::string& message, int step) {
    if (steppedProgress_) steppedProgress_(message.substr(0, 255), step);
  }
  void DoLog(const std::string& message) {
    if (log_) log_(message.substr(0, 255));
  }
  void DoDataLost(TDataLossCause cause, const std::string& context, bool& stopAsking, bool& continueFlag) {
    if (dataLost_) dataLost_(cause, context.substr(0, 255), continueFlag, stopAsking);
  }

 protected:
  TCursorCallbacks() = default;
  ~TCursorCallbacks() = default;
  // Closing forgets the reports.
  void ClearCallbacks() {
    steppedProgress_ = nullptr;
    log_ = nullptr;
    progress_ = nullptr;
    dataLost_ = nullptr;
  }

 private:
  TSteppedProgressEvent steppedProgress_;
  TLogEvent log_;
  TProgressEvent progress_;
  TDataLostEvent dataLost_;
};

}  // namespace korvex
