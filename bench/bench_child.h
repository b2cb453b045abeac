// Runs one side of a comparison in a child process of its own, so that its
// peak memory and its files are its own, and hands back what it measured.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <type_traits>

#include "bench/bench_memory.h"

namespace korvex::bench {

// The resident size once the child's own set-up (the plan) is made, its
// freed scratch given back to the system first; the high-water mark
// starts again from it.
inline int64_t PlanResidentKiB() {
  malloc_trim(0);
  ResetPeak();
  return StatusKiB("VmRSS");
}

// Tells a profiler started with a control fifo (KORVEX_BENCH_PERF_CTL, for
// perf record -D -1 --control fifo:...) to record or pause.
inline void ProfilerControl(const char* command) {
  static const char* const path = std::getenv("KORVEX_BENCH_PERF_CTL");
  if (path == nullptr || *path == 0) return;
  if (FILE* fifo = std::fopen(path, "w")) {
    std::fprintf(fifo, "%s\n", command);
    std::fclose(fifo);
  }
}

// The peak resident size of this process so far, in KiB.
inline int64_t PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::max<int64_t>(usage.ru_maxrss, StatusKiB("VmHWM"));
}

// The size of the regular files under `folder`, in KiB.
inline int64_t FolderKiB(const std::filesystem::path& folder) {
  int64_t kib = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) kib += static_cast<int64_t>(entry.file_size(error) >> 10);
  }
  return kib;
}

// A new temporary folder under `parent` named after `prefix`; empty when
// none could be made.
inline std::filesystem::path NewFolder(const std::string& parent, const char* prefix) {
  std::string pattern = (std::filesystem::path(parent) / (std::string(prefix) + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return {};
  }
  return pattern;
}

// Runs `work(folder)` in a forked child on a new folder under `parent`
// (removed afterwards) and copies its result (a plain struct) back through
// a pipe. False when the child failed; its message went to stderr.
template <typename Result, typename Work>
bool RunInChild(const std::string& parent, const char* prefix, Work work, Result& out) {
  static_assert(std::is_trivially_copyable_v<Result>);
  const std::filesystem::path folder = NewFolder(parent, prefix);
  if (folder.empty()) return false;
  int channel[2];
  if (pipe(channel) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Result result{};
    try {
      result = work(folder);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s failed: %s\n", prefix, error.what());
      _exit(2);
    }
    const char* bytes = reinterpret_cast<const char*>(&result);
    size_t left = sizeof result;
    while (left > 0) {
      const ssize_t written = write(channel[1], bytes, left);
      if (written <= 0) _exit(3);
      bytes += written;
      left -= static_cast<size_t>(written);
    }
    _exit(0);
  }
  close(channel[1]);
  char* bytes = reinterpret_cast<char*>(&out);
  size_t got = 0;
  while (child > 0 && got < sizeof out) {
    const ssize_t count = read(channel[0], bytes + got, sizeof out - got);
    if (count <= 0) break;
    got += static_cast<size_t>(count);
  }
  close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return child > 0 && got == sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvex::bench
