// The administration requests of a remote session: one request each, its
// items as admin_wire.h and the request table of the server give them.
#include <limits>

#include "engine/remote/admin_wire.h"
#include "engine/remote/remote_session.h"

namespace korvex {

namespace {

// Servers from this version on take and give a user's connection limit.
constexpr int64_t kVersionUserConnections = 40900;
// Most names a list from the server may announce.
constexpr int32_t kMostListedNames = 1 << 20;

}  // namespace

// The list is emptied before the call, so it keeps nothing of an earlier answer if the reader does
// not run.
void TRemoteDataSession::RequestListServerUsers(std::vector<std::string>& names) {
  names.clear();
  // The request has no items; the reader refuses a count above kMostListedNames (1048576).
  connection_.Call(RQ_GETUSERNAMES, [](TFrameWriter&) {},
                   [&](TFrameReader& r) { names = ReadTextList(r, kMostListedNames); });
}

// The items have no tags on the wire, so their order is the format: three texts, the flag, then
// the limit where it is known.
void TRemoteDataSession::RequestAddServerUser(const std::string& name, const std::string& password,
                                              const std::string& description, bool administrator,
                                              uint16_t maxConnections) {
  connection_.Call(RQ_ADDUSER, [&](TFrameWriter& w) {
    w.WriteText(name);
    w.WriteText(password);
    w.WriteText(description);
    w.WriteFlag(administrator);
    // A server at 40899 gets no limit at all and the argument is dropped without notice; from
    // 40900 on it is sent as the last item.
    if (connection_.ServerVersion() >= kVersionUserConnections) w.WriteUInt16(maxConnections);
  });
}

// Same items in the same order as when adding a user. All of them are sent, changed or not, so the
// caller has to supply the full set of values.
void TRemoteDataSession::RequestModifyServerUser(const std::string& name, const std::string& password,
                                                 const std::string& description, bool administrator,
                                                 uint16_t maxConnections) {
  connection_.Call(RQ_MODIFYUSER, [&](TFrameWriter& w) {
    w.WriteText(name);
    w.WriteText(password);
    w.WriteText(description);
    w.WriteFlag(administrator);
    if (connection_.ServerVersion() >= kVersionUserConnections) w.WriteUInt16(maxConnections);
  });
}

void TRemoteDataSession::RequestDeleteServerUser(const std::string& name) {
  connection_.Call(RQ_DELETEUSER, [&](TFrameWriter& w) { w.WriteText(name); });
}

void TRemoteDataSession::RequestListDatabaseUsers(const std::string& database, std::vector<std::string>& names) {
  names.clear();
  // The database name is the only item; the answer is a text list like that of the server users.
  connection_.Call(RQ_GETDBUSERNAMES, [&](TFrameWriter& w) { w.WriteText(database); },
                   [&](TFrameReader& r) { names = ReadTextList(r, kMostListedNames); });
}

// The rights code is sent as given, without masking; callers build it beforehand, as
// DatabaseRightsToCode does for bits 0 to 10.
void TRemoteDataSession::RequestAddDatabaseUser(const std::string& database, const std::string& user,
                                                uint32_t rightsCode) {
  connection_.Call(RQ_ADDDBUSER, [&](TFrameWriter& w) {
    w.WriteText(database);
    w.WriteText(user);
    w.WriteUInt32(rightsCode);
  });
}

void TRemoteDataSession::RequestModifyDatabaseUser(const std::string& database, const std::string& user,
                                                   uint32_t rightsCode) {
  // Database before user: both are plain texts, so swapping them would still make a well-formed
  // request.
  connection_.Call(RQ_MODIFYDBUSER, [&](TFrameWriter& w) {
    w.WriteText(database);
    w.WriteText(user);
    w.WriteUInt32(rightsCode);
  });
}

void TRemoteDataSession::RequestDeleteDatabaseUser(const std::string& database, const std::string& user) {
  connection_.Call(RQ_DELETEDBUSER, [&](TFrameWriter& w) {
    w.WriteText(database);
    w.WriteText(user);
  });
}

void TRemoteDataSession::RequestSetServerConfig(const TServerConfigSettings& settings) {
  connection_.Call(RQ_MODIFYCONFIG, [&](TFrameWriter& w) { WriteServerConfig(w, settings); });
}

// The limit on names is passed on for the record's address lists. The settings are replaced only
// once the whole record has been read; if reading raises, they keep their old values.
void TRemoteDataSession::RequestGetServerConfig(TServerConfigSettings& settings) {
  connection_.Call(RQ_GETCONFIG, [](TFrameWriter&) {},
                   [&](TFrameReader& r) { settings = ReadServerConfig(r, kMostListedNames); });
}

void TRemoteDataSession::RequestActivateServer() { connection_.Call(RQ_STARTSERVER, [](TFrameWriter&) {}); }

void TRemoteDataSession::RequestDeactivateServer() { connection_.Call(RQ_STOPSERVER, [](TFrameWriter&) {}); }

// The reader writes to a local variable by reference, so this relies on Call running it before
// returning; 0 is the result if it never runs.
int64_t TRemoteDataSession::RequestServerUpTime() {
  int64_t seconds = 0;
  connection_.Call(RQ_GETUPTIME, [](TFrameWriter&) {}, [&](TFrameReader& r) { seconds = r.ReadInt64(); });
  return seconds;
}

double TRemoteDataSession::RequestServerMemoryUsage() {
  double megabytes = 0;
  connection_.Call(RQ_GETMEMORYUSAGE, [](TFrameWriter&) {}, [&](TFrameReader& r) { megabytes = r.ReadDouble(); });
  return megabytes;
}

namespace {

// Shared by the requests without items whose answer is one 4-byte number. The code alone tells
// them apart, so it must be one that is answered with exactly that type.
int32_t CallForInt(TRemoteConnection& connection, uint16_t code) {
  int32_t value = 0;
  connection.Call(code, [](TFrameWriter&) {}, [&](TFrameReader& r) { value = r.ReadInt32(); });
  return value;
}

// The same for answers of one text; empty if the reader never runs.
std::string CallForText(TRemoteConnection& connection, uint16_t code) {
  std::string text;
  connection.Call(code, [](TFrameWriter&) {}, [&](TFrameReader& r) { text = r.ReadText(); });
  return text;
}

}  // namespace

int32_t TRemoteDataSession::RequestServerMainPort() { return CallForInt(connection_, RQ_GETMAINPORT); }
int32_t TRemoteDataSession::RequestServerAdminPort() { return CallForInt(connection_, RQ_GETADMINPORT); }
std::string TRemoteDataSession::RequestServerMainAddress() { return CallForText(connection_, RQ_GETMAINADDRESS); }
std::string TRemoteDataSession::RequestServerAdminAddress() { return CallForText(connection_, RQ_GETADMINADDRESS); }
int32_t TRemoteDataSession::RequestServerSessionCount() { return CallForInt(connection_, RQ_GETSESSIONS); }
int32_t TRemoteDataSession::RequestServerConnectedSessionCount() {
  return CallForInt(connection_, RQ_GETCONNECTEDSESSIONS);
}

// Returns whether the server had a session to describe for this number; info is left untouched
// when it did not.
bool TRemoteDataSession::RequestServerSessionInfo(int32_t number, TServerSessionInfo& info) {
  bool found = false;
  connection_.Call(RQ_GETSESSIONINFO, [&](TFrameWriter& w) { w.WriteInt32(number); },
                   [&](TFrameReader& r) {
                     // The flag comes first and decides whether a record is read after it.
                     found = r.ReadFlag();
                     if (found) info = ReadSessionInfo(r);
                   });
  return found;
}

// Takes the session's unsigned identifier, as TServerSessionInfo carries it, not the signed number
// that RequestServerSessionInfo sends. The result is the server's own flag.
bool TRemoteDataSession::RequestRemoveServerSession(uint32_t identifier) {
  bool removed = false;
  connection_.Call(RQ_REMOVESESSION, [&](TFrameWriter& w) { w.WriteUInt32(identifier); },
                   [&](TFrameReader& r) { removed = r.ReadFlag(); });
  return removed;
}

}  // namespace korvex
