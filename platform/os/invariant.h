// Invariant checks.
//
// KORVEX_INVARIANT(condition) states, in code, a rule a header promises
// ("a dirty buffer is on the dirty list"). It is active in debug builds
// (NDEBUG not defined), in sanitizer builds and wherever
// KORVEX_CHECK_INVARIANTS is defined; elsewhere it compiles to nothing and the
// condition is not evaluated, so a check may cost what it needs. A broken
// invariant is a fault of the engine, not of its input: it writes the
// condition, file and line to standard error and aborts.
#pragma once

#if !defined(KORVEX_CHECK_INVARIANTS) && \
    (!defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define KORVEX_CHECK_INVARIANTS 1
#endif

namespace platform::os {

[[noreturn]] void InvariantFailed(const char* condition, const char* file, int line);

// Whether KORVEX_INVARIANT checks in this build.
inline constexpr bool kInvariantsChecked =
#if defined(KORVEX_CHECK_INVARIANTS)
    true;
#else
    false;
#endif

}  // namespace platform::os

#if defined(KORVEX_CHECK_INVARIANTS)
#define KORVEX_INVARIANT(condition) \
  ((condition) ? static_cast<void>(0) : ::platform::os::InvariantFailed(#condition, __FILE__, __LINE__))
#else
#define KORVEX_INVARIANT(condition) static_cast<void>(sizeof(!(condition)))
#endif
