// A second process for lock tests: opens a file and tries one byte-range lock.
//
//   lock_probe <file> <offset> <length> [shared|exclusive]
//
// Exit code 0: the region was locked; 1: the lock was refused; 2: the open was
// refused; 3: bad arguments. "exclusive" opens the file exclusively.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/files.h"

int main(int argc, char** argv) {
  if (argc < 4) return 3;
  bool exclusive = argc > 4 && std::strcmp(argv[4], "exclusive") == 0;
  uint64_t offset = std::strtoull(argv[2], nullptr, 10);
  uint64_t length = std::strtoull(argv[3], nullptr, 10);
  platform::os::FileHandle handle = platform::os::OpenFileOnDisk(argv[1], {.exclusive = exclusive});
  if (handle == platform::os::kInvalidFileHandle) return 2;
  bool locked = platform::os::LockFileRegion(handle, offset, length);
  platform::os::CloseFileHandle(handle);
  return locked ? 0 : 1;
}
