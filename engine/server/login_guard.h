// Back-off against password guessing on the main port.
//
// Failed logins are counted per client address and per user name (letter case
// ignored) from that address: never per user name alone, so a guesser slows
// only itself and never keeps the real user out from another computer. Once
// a key has failed more often than its threshold, every further attempt on
// it is refused without looking at the password until a back-off has passed;
// the back-off doubles with every further failure up to a ceiling. A
// successful login forgets the failures of its address and of its user from
// that address; a key quiet for the forget time is forgotten too. The table keeps at
// most a bounded number of keys (the oldest go first), so guessed user names
// cannot grow it without end. All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/os/clock.h"

namespace korvex {

struct TLoginGuardLimits {
  int AddressThreshold = 10;  // failures from one address before it backs off
  int UserThreshold = 5;      // failures on one user name from one address before they back off
  std::chrono::milliseconds FirstBackoff{1000};
  std::chrono::milliseconds MaxBackoff{60000};
  std::chrono::milliseconds ForgetAfter{15 * 60 * 1000};
  size_t MaxKeys = 10000;
};

class TLoginGuard {
 public:
  using TimePoint = platform::os::MonotonicTime;

  explicit TLoginGuard(TLoginGuardLimits limits = {}) : limits_(limits) {}

  // False while the address, or the user name from that address, is backing off.
  bool MayTry(const std::string& address, const std::string& user, TimePoint now);
  // Counts a failure; true when it starts or lengthens a back-off.
  bool Failed(const std::string& address, const std::string& user, TimePoint now);
  void Succeeded(const std::string& address, const std::string& user);

 private:
  struct TEntry {
    int Failures = 0;
    TimePoint LastFailure{};
    TimePoint BlockedUntil{};
  };
  bool Blocked(const std::string& key, TimePoint now);
  bool Count(const std::string& key, int threshold, TimePoint now);
  void Prune(TimePoint now);

  TLoginGuardLimits limits_;
  std::mutex lock_;
  // "a:" address; "u:" user name in lower case, a line break and the address
  std::map<std::string, TEntry> entries_;
};

}  // namespace korvex
