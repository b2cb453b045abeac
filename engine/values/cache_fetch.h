// A fetch of a memory line into the processor's cache ahead of its use.
// The compiler's prefetch built-in is no effect to its optimiser: a function
// whose only work is prefetches can be judged pure and its calls dropped
// (g++ 12 did so to a walk's fetch of values 96 rows ahead). The
// instruction written out cannot be dropped.
#pragma once

namespace korvex {

inline void FetchLine(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace korvex
