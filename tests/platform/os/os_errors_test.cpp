/*
 * Pins how the calling thread's last OS error becomes a 16-bit engine code, and that the stored
 * error belongs to one thread.
 */
#include "platform/os/os_errors.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(OSErrorToEngineError, MapsEveryListedErrorAndTheRestToTheGeneralCode) {
  struct Case {
    int error;
    uint16_t expected;
  };
  const Case cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EEXIST, 11013},  {EBUSY, 11013},  {EAGAIN, 11013}, {EBADF, 11014},
      {ENOMEM, 11016}, {ENODEV, 11023},  {EXDEV, 11025},  {ENOSPC, 11047}, {EIO, 11047},
      {0, 11047},
  };
  for (const Case& c : cases) {
    // The translation takes no argument, so the error has to be stored first.
    SetLastOSError(c.error);
    EXPECT_EQ(OSErrorToEngineError(), c.expected) << "errno " << c.error;
  }
}

TEST(LastOSError, IsKeptPerThread) {
  SetLastOSError(ENOENT);
  int seenThere = -1;
  // A new thread starts at 0 instead of inheriting ENOENT, and its EXDEV must not reach this one.
  std::thread([&] {
    seenThere = LastOSError();
    SetLastOSError(EXDEV);
  }).join();
  EXPECT_EQ(seenThere, 0);
  EXPECT_EQ(LastOSError(), ENOENT);
}

}  // namespace
}  // namespace platform::os
