// The calling thread's last operating-system error and its engine error code.
//
// Every routine of this layer that fails leaves the errno value that caused
// the failure here, per thread, so that something else the caller does in
// between (allocating, locking a mutex) cannot overwrite it. The engine's file
// classes read it right after the failed call and turn it into a numbered
// engine error with OSErrorToEngineError.
#pragma once

#include <cstdint>

namespace platform::os {

// Engine error codes for operating-system failures.
inline constexpr uint16_t kEngineErrorFileNotFound = 11010;
inline constexpr uint16_t kEngineErrorTooManyOpenFiles = 11012;
inline constexpr uint16_t kEngineErrorAccessDenied = 11013;
inline constexpr uint16_t kEngineErrorInvalidHandle = 11014;
inline constexpr uint16_t kEngineErrorOutOfMemory = 11016;
inline constexpr uint16_t kEngineErrorInvalidDrive = 11023;
inline constexpr uint16_t kEngineErrorNotSameDevice = 11025;
inline constexpr uint16_t kEngineErrorOSError = 11047;

// The errno value of the calling thread's last failed call of this layer, 0
// when none failed yet.
int LastOSError();

// Sets the calling thread's last error; used by the layer itself and by tests.
void SetLastOSError(int error);

// The engine error code for an errno value: a missing file or folder 11010,
// too many open files 11012, access denied / sharing violation / lock conflict
// / already exists 11013, bad handle 11014, out of memory 11016, no such
// device 11023, cross-device move 11025, anything else (disk full...) 11047.
uint16_t EngineErrorForOSError(int error);

// EngineErrorForOSError(LastOSError()).
uint16_t OSErrorToEngineError();

}  // namespace platform::os
