// The mechanism shared by the replaceable call tables (disk_calls.h,
// socket_calls.h, clock.h): the calls in use, a copy of the real ones made on
// first use, and a scope that installs others and puts the previous ones back
// when it ends. Replacing is not thread-safe: tests do it while no other
// thread uses the table.
#pragma once

#include <utility>

namespace platform::os {

template <typename Calls, const Calls& (*System)()>
Calls& ActiveCalls() {
  static Calls active = System();
  return active;
}

template <typename Calls, const Calls& (*System)()>
class ScopedCalls {
 public:
  explicit ScopedCalls(Calls replacement) : previous_(ActiveCalls<Calls, System>()) {
    ActiveCalls<Calls, System>() = std::move(replacement);
  }
  ~ScopedCalls() { ActiveCalls<Calls, System>() = std::move(previous_); }
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;

 private:
  Calls previous_;
};

}  // namespace platform::os
