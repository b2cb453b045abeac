// The administration port's requests after an administrator's login, as one
// table: the server's users; databases, procedures and the users' rights on
// them; scheduled events; settings; the log; starting and stopping the main
// listener; the server's facts and its data sessions.
//
// Each entry gives a request code its handler. The dispatcher begins a reply
// with code 0, runs the handler and packs the reply; the handler reads the
// request's items (names first, checked before anything changes), calls one
// operation of the server or its configuration, raises the engine's
// numbered error when it is refused, and writes the reply's items. Any
// exception becomes an error reply. Every request after the login is
// allowed: being an administrator is the one right this port checks, at
// login. Paths a request names must lie in the server's folders
// (TDatabaseServer::ConfinedFolder).
#pragma once

#include <cstdint>
#include <span>

namespace korvex {

class TAdminThread;
class TConfiguration;
class TDatabaseServer;
class TFrameReader;
class TFrameWriter;

// One administration request being served.
struct TAdminRequest {
  TAdminThread& Thread;
  TDatabaseServer& Server;
  TConfiguration& Config;
  TFrameReader& In;
  TFrameWriter& Out;
  uint16_t Code = 0;
};

struct TAdminRequestEntry {
  uint16_t Code = 0;
  void (*Handler)(TAdminRequest& request) = nullptr;
};

std::span<const TAdminRequestEntry> AdminRequestTable();

// Serves a request of the table; false, nothing read, for another code.
bool DispatchAdminRequest(TAdminThread& thread, uint16_t code);

}  // namespace korvex
