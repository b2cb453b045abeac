#include "platform/os/os_errors.h"

#include <cerrno>

namespace platform::os {
namespace {

thread_local int lastError = 0;

struct ErrorMapping {
  int error;
  uint16_t engineError;
};

// The one table from errno values to engine codes; unlisted values give 11047.
constexpr ErrorMapping kErrorTable[] = {
    {ENOENT, kEngineErrorFileNotFound},
    {ENOTDIR, kEngineErrorFileNotFound},
    {EMFILE, kEngineErrorTooManyOpenFiles},
    {ENFILE, kEngineErrorTooManyOpenFiles},
    {EACCES, kEngineErrorAccessDenied},
    {EPERM, kEngineErrorAccessDenied},
    {EEXIST, kEngineErrorAccessDenied},
    {EBUSY, kEngineErrorAccessDenied},     // sharing violation
    {ETXTBSY, kEngineErrorAccessDenied},
    {EAGAIN, kEngineErrorAccessDenied},    // byte-range lock held by someone else
    {EISDIR, kEngineErrorAccessDenied},
    {ELOOP, kEngineErrorAccessDenied},     // a link where a file is created
    {EBADF, kEngineErrorInvalidHandle},
    {ENOMEM, kEngineErrorOutOfMemory},
    {ENODEV, kEngineErrorInvalidDrive},
    {ENXIO, kEngineErrorInvalidDrive},
    {EXDEV, kEngineErrorNotSameDevice},
};

}  // namespace

int LastOSError() { return lastError; }

void SetLastOSError(int error) { lastError = error; }

uint16_t EngineErrorForOSError(int error) {
  for (const ErrorMapping& mapping : kErrorTable)
    if (mapping.error == error) return mapping.engineError;
  return kEngineErrorOSError;
}

uint16_t OSErrorToEngineError() { return EngineErrorForOSError(lastError); }

}  // namespace platform::os
