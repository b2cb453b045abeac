// Event kinds and categories of the server's log records. The numbers are
// those the records store and the administration program shows.
#pragma once

#include <cstdint>

namespace korvex {

enum class TLogKind : uint8_t { Information = 0, Warning = 1, Error = 2 };

enum class TLogCategory : uint8_t {
  InternalError = 0,
  ServerStart = 1,
  ServerStop = 2,
  Connect = 3,
  Reconnect = 4,
  Disconnect = 5,
  Login = 6,
  Logout = 7,
  DeadSession = 8,
  SessionNotFound = 9,
  AddressBlocked = 10,
  ConnectionRefused = 11,
  InvalidLogin = 12,
  LoginDenied = 13,
  Configuration = 14,
  ScheduledEvent = 15,
};

}  // namespace korvex
