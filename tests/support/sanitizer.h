// Whether the tests run under a sanitizer, and how much slower that makes
// them: for tests whose pacing (not what they check) depends on how fast a
// process starts and works.
#pragma once

namespace testing_support {

#if defined(__SANITIZE_THREAD__)
#define KORVEX_TEST_THREAD_SANITIZER 1
#elif defined(__SANITIZE_ADDRESS__)
#define KORVEX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEX_TEST_THREAD_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define KORVEX_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// A helper program under AddressSanitizer took 6-10 times as long as a plain
// build's to start, open two tables and commit its first change (0.5-0.85 s
// against 0.08 s on a loaded machine); ThreadSanitizer slows every memory
// access more.
#if defined(KORVEX_TEST_THREAD_SANITIZER)
inline constexpr int kSanitizerSlowdown = 20;
#elif defined(KORVEX_TEST_ADDRESS_SANITIZER)
inline constexpr int kSanitizerSlowdown = 10;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace testing_support
