// The administration port: its connection, login and logout, and the
// handlers of its request table.
#include "engine/server/admin_requests.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/remote/admin_wire.h"
#include "engine/remote/remote_frame.h"
#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {

constexpr std::chrono::milliseconds kReattachPause{200};
// Clients before this version send and get no connection limit of a user.
constexpr int64_t kVersionUserConnections = 40900;
// The procedure and event handlers below raise these numbers through Fail, where the user and
// database handlers raise KORVEX_ codes. Each kind has its own numbers for an empty name, an
// unknown entry and an existing one, so the caller learns which check refused the request.
constexpr uint16_t kProcedureInvalidUser = 11302;
constexpr uint16_t kProcedureInvalidName = 11299;
constexpr uint16_t kProcedureUnknown = 11300;
constexpr uint16_t kProcedureExists = 11301;
constexpr uint16_t kProcedureNoUser = 11303;
constexpr uint16_t kProcedureUserExists = 11304;
constexpr uint16_t kEventInvalidName = 11305;
constexpr uint16_t kEventUnknown = 11306;
constexpr uint16_t kEventExists = 11307;

// Leaves the handler by an exception, which ProcessRequest catches and turns into an error reply;
// PackReply in DispatchAdminRequest is then skipped. Because of [[noreturn]], handlers use a
// failed check as a guard without a return after it: the lines below such a check run only when it
// passed. The names tell the engine which user, database, procedure or event the error is about.
[[noreturn]] void Fail(TAdminRequest& r, uint16_t code, TErrorNames names = {}) {
  r.Server.Engine().RaiseError(code, names);
}

void WriteList(TAdminRequest& r, const std::vector<std::string>& list) { WriteTextList(r.Out, list); }

int64_t ClientVersionOf(const TAdminRequest& r) { return r.Thread.ClientVersion(); }

// ---- Users ------------------------------------------------------------------------

void GetUserNames(TAdminRequest& r) { WriteList(r, r.Config.GetUserNames()); }

// Serves both RQ_ADDUSER and RQ_MODIFYUSER, whose items have the same layout. All items are read
// first, in the order they were sent, and only then does the code decide which operation runs.
// Adding fails on an empty or existing name, modifying on an unknown one.
void AddOrModifyUser(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  std::string password = r.In.ReadText();
  const std::string description = r.In.ReadText();
  const bool administrator = r.In.ReadFlag();
  // The limit is read only when the client's version sends it, since an older request has no such
  // item. Such a client gives the user 100 connections, the same number ApplyDefaults gives the
  // first administrator.
  const uint16_t connections = ClientVersionOf(r) >= kVersionUserConnections ? r.In.ReadUInt16() : 100;
  const TErrorNames names{.UserName = name};
  if (r.Code == RQ_ADDUSER) {
    if (name.empty()) Fail(r, KORVEX_REMOTEINVUSER, names);
    const bool added = r.Config.AddUser(name, password, description, administrator, connections);
    // The password's characters are overwritten before the result is looked at, because Fail
    // leaves by an exception and a line after it would not run for a refused user.
    std::fill(password.begin(), password.end(), '\0');
    if (!added) Fail(r, KORVEX_REMOTEDUPUSER, names);
  } else {
    const bool changed = r.Config.ModifyUser(name, password, description, administrator, connections);
    std::fill(password.begin(), password.end(), '\0');
    if (!changed) Fail(r, KORVEX_REMOTENOUSER, names);
  }
}

void DeleteUser(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  if (!r.Config.DeleteUser(name)) Fail(r, KORVEX_REMOTENOUSER, {.UserName = name});
}

// The password is kept as a hash and never handed out: its item is empty.
void GetUser(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  std::string description;
  bool administrator = false;
  uint16_t connections = 0;
  if (!r.Config.GetUser(name, description, administrator, connections))
    Fail(r, KORVEX_REMOTENOUSER, {.UserName = name});
  r.Out.WriteText("");
  r.Out.WriteText(description);
  r.Out.WriteFlag(administrator);
  // The same version test as in AddOrModifyUser: a client of version 40899 reads three items here
  // and one of version 40900 reads four.
  if (ClientVersionOf(r) >= kVersionUserConnections) r.Out.WriteUInt16(connections);
}

// ---- Databases ----------------------------------------------------------------------

void GetDatabaseNames(TAdminRequest& r) { WriteList(r, r.Config.GetDatabaseNames({}, false)); }

// Asks for the permitted procedures of the logged-in user. An administrator is given every
// procedure, and TConfiguration looks that flag up at each call, so a user who loses it during the
// session sees only the procedures whose rights lists still match.
void GetProcedureNames(TAdminRequest& r) {
  WriteList(r, r.Config.GetProcedureNames(r.Thread.GetSessionUserName(), true));
}

// Names the server keeps for databases of its own.
bool ReservedDatabaseName(const std::string& name) {
  // The comparison ignores case, as the configuration's own name lookups do, so "MEMORY" is
  // refused like "Memory".
  return strcasecmp(name.c_str(), "Memory") == 0 || strcasecmp(name.c_str(), "Remote_Query") == 0;
}

// Serves RQ_ADDDB and RQ_MODIFYDB. The name is checked for emptiness and reserved words only when
// adding, since modifying can only reach a name that is already stored. The folder is checked for
// both before the configuration is called, because AddDatabase and ModifyDatabase create a missing
// folder on disk.
void AddOrModifyDatabase(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  const TErrorNames names{.DatabaseName = name};
  const bool adding = r.Code == RQ_ADDDB;
  if (adding && (name.empty() || ReservedDatabaseName(name))) Fail(r, KORVEX_REMOTEINVDB, names);
  const std::string description = r.In.ReadText();
  const std::string directory = r.In.ReadText();
  // An empty result means that the folder does not lie in the server's folders. The test must stay
  // ahead of the calls below, which would otherwise create the folder first.
  if (r.Server.ConfinedFolder(directory, false).empty()) Fail(r, KORVEX_REMOTEINVDB, names);
  bool directoryFailed = false;
  const bool done = adding ? r.Config.AddDatabase(name, description, directory, directoryFailed)
                           : r.Config.ModifyDatabase(name, description, directory, directoryFailed);
  // A false result has two causes, and directoryFailed tells them apart. If the folder could not
  // be provided the error is KORVEX_REMOTEINVDB; otherwise the name was the trouble, already taken
  // when adding (KORVEX_REMOTEDUPDB) or unknown when modifying (KORVEX_REMOTENODB).
  if (!done)
    Fail(r, directoryFailed ? KORVEX_REMOTEINVDB : adding ? KORVEX_REMOTEDUPDB : KORVEX_REMOTENODB, names);
}

void DeleteDatabase(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  if (!r.Config.DeleteDatabase(name)) Fail(r, KORVEX_REMOTENODB, {.DatabaseName = name});
}

void GetDatabase(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  std::string description, directory;
  if (!r.Config.GetDatabase(name, description, directory)) Fail(r, KORVEX_REMOTENODB, {.DatabaseName = name});
  r.Out.WriteText(description);
  r.Out.WriteText(directory);
}

// Uses GetDatabase only for its result and drops the texts. DatabaseUser needs it because the
// configuration's user operations return the same false for an unknown database and for an unknown
// user.
bool DatabaseExists(TAdminRequest& r, const std::string& name) {
  std::string description, directory;
  return r.Config.GetDatabase(name, description, directory);
}

void GetDatabaseUserNames(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  std::vector<std::string> list;
  if (!r.Config.GetDatabaseUserNames(name, list)) Fail(r, KORVEX_REMOTENODB, {.DatabaseName = name});
  WriteList(r, list);
}

// Requests 960 to 990: the database and user, then rights for 960 and 970.
void DatabaseUser(TAdminRequest& r) {
  const std::string database = r.In.ReadText();
  const std::string user = r.In.ReadText();
  const bool withRights = r.Code == RQ_ADDDBUSER || r.Code == RQ_MODIFYDBUSER;
  // Bits beyond the rights the server knows mean nothing and are not kept.
  const uint32_t rights = withRights ? r.In.ReadUInt32() & kAllDatabaseRights : 0;
  const TErrorNames names{.UserName = user, .DatabaseName = database};
  if (r.Code == RQ_ADDDBUSER && user.empty()) Fail(r, KORVEX_REMOTEINVDBUSER, names);
  // Checked before the switch so that a false result further down can only concern the user entry,
  // apart from a database deleted by another session between the two calls, each of which takes
  // the configuration's lock for itself.
  if (!DatabaseExists(r, database)) Fail(r, KORVEX_REMOTENODB, names);
  uint32_t found = 0;
  switch (r.Code) {
    case RQ_ADDDBUSER:
      if (!r.Config.AddDatabaseUser(database, user, rights)) Fail(r, KORVEX_REMOTEDUPDBUSER, names);
      return;
    case RQ_MODIFYDBUSER:
      if (!r.Config.ModifyDatabaseUser(database, user, rights)) Fail(r, KORVEX_REMOTENODBUSER, names);
      return;
    case RQ_DELETEDBUSER:
      if (!r.Config.DeleteDatabaseUser(database, user)) Fail(r, KORVEX_REMOTENODBUSER, names);
      return;
    // The request table sends four codes here, so the default branch is RQ_GETDBUSER. A further
    // code routed to this handler needs its own case, or it would be answered as a read of the
    // rights.
    default:
      if (!r.Config.GetDatabaseUser(database, user, found)) Fail(r, KORVEX_REMOTENODBUSER, names);
      r.Out.WriteUInt32(found);
      return;
  }
}

// ---- Procedures ---------------------------------------------------------------------

void Procedure(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  const TErrorNames names{.ProcedureName = name};
  std::string description;
  // The description is an item of the add and modify requests only, so it is read inside those two
  // cases. Deleting sends just the name, and the default, RQ_GETPROC, fills the description from
  // the configuration and writes it back.
  switch (r.Code) {
    case RQ_ADDPROC:
      description = r.In.ReadText();
      if (name.empty()) Fail(r, kProcedureInvalidName, names);
      if (!r.Config.AddProcedure(name, description)) Fail(r, kProcedureExists, names);
      return;
    case RQ_MODIFYPROC:
      description = r.In.ReadText();
      if (!r.Config.ModifyProcedure(name, description)) Fail(r, kProcedureUnknown, names);
      return;
    case RQ_DELETEPROC:
      if (!r.Config.DeleteProcedure(name)) Fail(r, kProcedureUnknown, names);
      return;
    default:
      if (!r.Config.GetProcedure(name, description)) Fail(r, kProcedureUnknown, names);
      r.Out.WriteText(description);
      return;
  }
}

void GetProcedureUserNames(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  std::vector<std::string> list;
  if (!r.Config.GetProcedureUserNames(name, list)) Fail(r, kProcedureUnknown, {.ProcedureName = name});
  WriteList(r, list);
}

// Requests 961 to 991, as 960 to 990 for databases.
void ProcedureUser(TAdminRequest& r) {
  // Works as DatabaseUser does: procedure, user, then the rights for adding and modifying. The
  // rights are stored as sent; when a procedure is to be run or listed, the configuration looks
  // only at bit 1 of them.
  const std::string procedure = r.In.ReadText();
  const std::string user = r.In.ReadText();
  const bool withRights = r.Code == RQ_ADDPROCUSER || r.Code == RQ_MODIFYPROCUSER;
  const uint32_t rights = withRights ? r.In.ReadUInt32() : 0;
  const TErrorNames names{.UserName = user, .ProcedureName = procedure};
  if (r.Code == RQ_ADDPROCUSER && user.empty()) Fail(r, kProcedureInvalidUser, names);
  std::string description;
  // Here too the owner is looked up first, because AddProcedureUser and the others return false
  // both for an unknown procedure and for an unknown or duplicate user. The description is not
  // used.
  if (!r.Config.GetProcedure(procedure, description)) Fail(r, kProcedureUnknown, names);
  uint32_t found = 0;
  switch (r.Code) {
    case RQ_ADDPROCUSER:
      if (!r.Config.AddProcedureUser(procedure, user, rights)) Fail(r, kProcedureUserExists, names);
      return;
    case RQ_MODIFYPROCUSER:
      if (!r.Config.ModifyProcedureUser(procedure, user, rights)) Fail(r, kProcedureNoUser, names);
      return;
    case RQ_DELETEPROCUSER:
      if (!r.Config.DeleteProcedureUser(procedure, user)) Fail(r, kProcedureNoUser, names);
      return;
    default:
      if (!r.Config.GetProcedureUser(procedure, user, found)) Fail(r, kProcedureNoUser, names);
      r.Out.WriteUInt32(found);
      return;
  }
}

// ---- Scheduled events ----------------------------------------------------------------

void GetEventNames(TAdminRequest& r) { WriteList(r, r.Config.GetEventNames()); }

// The event's items are read before the name is checked. Whatever run state the new event holds is
// not taken over: AddEvent starts it with no last run, and ModifyEvent keeps the state of the
// stored event, so a client cannot move the time of the last run.
void AddOrModifyEvent(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  TConfigEvent event;
  ReadEventItems(r.In, event);
  const TErrorNames names{.EventName = name};
  if (r.Code == RQ_ADDEVENT) {
    if (name.empty()) Fail(r, kEventInvalidName, names);
    if (!r.Config.AddEvent(name, event)) Fail(r, kEventExists, names);
  } else if (!r.Config.ModifyEvent(name, event)) {
    Fail(r, kEventUnknown, names);
  }
}

void DeleteEvent(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  if (!r.Config.DeleteEvent(name)) Fail(r, kEventUnknown, {.EventName = name});
}

void GetEvent(TAdminRequest& r) {
  const std::string name = r.In.ReadText();
  TConfigEvent event;
  if (!r.Config.GetEvent(name, event)) Fail(r, kEventUnknown, {.EventName = name});
  WriteEventItems(r.Out, event);
  r.Out.WriteDouble(event.LastRun);
}

// ---- Settings and the log --------------------------------------------------------------

void ModifyConfig(TAdminRequest& r) {
  // The server's limit on announced counts goes to the reader along with the frame, because the
  // settings contain lists of addresses whose lengths the client states.
  TServerConfigSettings settings = ReadServerConfig(r.In, r.Server.Limits().MaxAnnouncedCount);
  // The lowest session timeout is 60, so a request for 10 is stored as 60. ClampSettings applies
  // the same minimum inside SetSettings. The folder check after this compares with the stored
  // folder first: a client that sends back the folder it was given can still change other
  // settings, even if that folder lies outside the server's folders.
  settings.SessionTimeout = std::max<uint16_t>(settings.SessionTimeout, 60);
  // The folder as given is stored; it must lie in the server's folders.
  if (settings.TempFolder != r.Config.GetSettings().TempFolder && r.Server.ConfinedFolder(settings.TempFolder, true).empty())
    Fail(r, KORVEX_OSEACCES, {.MessageText = settings.TempFolder});
  r.Config.SetSettings(settings);
}

void GetConfig(TAdminRequest& r) { WriteServerConfig(r.Out, r.Config.GetSettings()); }

void GetLogCount(TAdminRequest& r) { r.Out.WriteInt32(r.Server.Engine().DoServerLogCount()); }

void GetLogRecord(TAdminRequest& r) {
  const int32_t number = r.In.ReadInt32();
  // The record starts zeroed and is sent whole, as one item of the record type's fixed size.
  TServerLogRecord record{};
  r.Server.Engine().DoServerLogRecord(number, record);
  r.Out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
}

// ---- The server --------------------------------------------------------------------------

void ServerText(TAdminRequest& r) {
  // Answers four codes with one text each. The default branch is RQ_GETADMINADDRESS, the remaining
  // code that the table routes here.
  const TServerSettings& settings = r.Server.Settings();
  switch (r.Code) {
    case RQ_GETSERVERNAME: r.Out.WriteText(settings.ServerName); return;
    case RQ_GETSERVERDESC: r.Out.WriteText(settings.ServerDescription); return;
    case RQ_GETMAINADDRESS: r.Out.WriteText(settings.ServerMainAddress); return;
    default: r.Out.WriteText(settings.ServerAdminAddress); return;
  }
}

void StartOrStopServer(TAdminRequest& r) {
  if (r.Code == RQ_STARTSERVER)
    r.Server.StartMainServer();
  else
    r.Server.StopMainServer();
}

void GetUpTime(TAdminRequest& r) { r.Out.WriteInt64(r.Server.GetUpTime()); }

void GetMemoryUsage(TAdminRequest& r) { r.Out.WriteDouble(0.0); }

// The port listened on; the configured one while the listener never started.
void GetPort(TAdminRequest& r) {
  const bool main = r.Code == RQ_GETMAINPORT;
  uint16_t port = main ? r.Server.MainPort() : r.Server.AdminPort();
  // Port 0 means that the listener has no port yet, so the configured number is sent instead. With
  // a configured main port of 12000 and a listener that was never started, the client reads 12000.
  if (port == 0) port = main ? r.Server.Settings().ServerMainPort : r.Server.Settings().ServerAdminPort;
  r.Out.WriteInt32(port);
}

void GetSessionCounts(TAdminRequest& r) {
  const size_t count = r.Code == RQ_GETSESSIONS ? r.Server.SessionCount() : r.Server.ConnectedSessionCount();
  r.Out.WriteInt32(static_cast<int32_t>(count));
}

void GetSessionInfo(TAdminRequest& r) {
  TServerSessionInfo info;
  // The flag always comes first and the details follow only when it is true, so a session that has
  // gone is a normal answer and not an error.
  const bool found = r.Server.GetSessionInfo(r.In.ReadInt32(), info);
  r.Out.WriteFlag(found);
  if (found) WriteSessionInfo(r.Out, info);
}

// Both operations take the session's identifier and answer with a flag. An identifier that the
// server does not act on gives false in the reply and raises no error.
void DisconnectOrRemoveSession(TAdminRequest& r) {
  const uint32_t identifier = r.In.ReadUInt32();
  r.Out.WriteFlag(r.Code == RQ_DISCONNECTSESSION ? r.Server.DisconnectSessionById(identifier)
                                                 : r.Server.RemoveSessionById(identifier));
}

void ServerClock(TAdminRequest& r) { r.Out.WriteDouble(ServerDateTime(r.Code == RQ_GETUTCDATETIME)); }

// An administration session has no engine session: its parameters are ignored.
void SessionParams(TAdminRequest&) {}

// Maps each code to its handler. Handlers that serve several codes branch on r.Code, often with a
// default case for the last one, so a new row that reuses a handler needs a look at that handler
// too. The search takes the first row with a matching code, so a second row for the same code
// would never be reached.
constexpr TAdminRequestEntry kAdminRequests[] = {
    {RQ_SESSIONPARAMS, SessionParams},
    {RQ_GETUSERNAMES, GetUserNames},
    {RQ_ADDUSER, AddOrModifyUser},
    {RQ_MODIFYUSER, AddOrModifyUser},
    {RQ_DELETEUSER, DeleteUser},
    {RQ_GETUSER, GetUser},
    {RQ_GETDBNAMES, GetDatabaseNames},
    {RQ_GETPROCNAMES, GetProcedureNames},
    {RQ_ADDDB, AddOrModifyDatabase},
    {RQ_MODIFYDB, AddOrModifyDatabase},
    {RQ_DELETEDB, DeleteDatabase},
    {RQ_GETDB, GetDatabase},
    {RQ_GETDBUSERNAMES, GetDatabaseUserNames},
    {RQ_ADDDBUSER, DatabaseUser},
    {RQ_MODIFYDBUSER, DatabaseUser},
    {RQ_DELETEDBUSER, DatabaseUser},
    {RQ_GETDBUSER, DatabaseUser},
    {RQ_ADDPROC, Procedure},
    {RQ_MODIFYPROC, Procedure},
    {RQ_DELETEPROC, Procedure},
    {RQ_GETPROC, Procedure},
    {RQ_GETPROCUSERNAMES, GetProcedureUserNames},
    {RQ_ADDPROCUSER, ProcedureUser},
    {RQ_MODIFYPROCUSER, ProcedureUser},
    {RQ_DELETEPROCUSER, ProcedureUser},
    {RQ_GETPROCUSER, ProcedureUser},
    {RQ_GETEVENTNAMES, GetEventNames},
    {RQ_ADDEVENT, AddOrModifyEvent},
    {RQ_MODIFYEVENT, AddOrModifyEvent},
    {RQ_DELETEEVENT, DeleteEvent},
    {RQ_GETEVENT, GetEvent},
    {RQ_MODIFYCONFIG, ModifyConfig},
    {RQ_GETCONFIG, GetConfig},
    {RQ_GETLOGCOUNT, GetLogCount},
    {RQ_GETLOGRECORD, GetLogRecord},
    {RQ_GETSERVERNAME, ServerText},
    {RQ_GETSERVERDESC, ServerText},
    {RQ_STARTSERVER, StartOrStopServer},
    {RQ_STOPSERVER, StartOrStopServer},
    {RQ_GETUPTIME, GetUpTime},
    {RQ_GETMEMORYUSAGE, GetMemoryUsage},
    {RQ_GETMAINPORT, GetPort},
    {RQ_GETADMINPORT, GetPort},
    {RQ_GETMAINADDRESS, ServerText},
    {RQ_GETADMINADDRESS, ServerText},
    {RQ_GETSESSIONS, GetSessionCounts},
    {RQ_GETCONNECTEDSESSIONS, GetSessionCounts},
    {RQ_GETSESSIONINFO, GetSessionInfo},
    {RQ_DISCONNECTSESSION, DisconnectOrRemoveSession},
    {RQ_REMOVESESSION, DisconnectOrRemoveSession},
    {RQ_GETDATETIME, ServerClock},
    {RQ_GETUTCDATETIME, ServerClock},
};

}  // namespace

std::span<const TAdminRequestEntry> AdminRequestTable() { return kAdminRequests; }

bool DispatchAdminRequest(TAdminThread& thread, uint16_t code) {
  const auto& table = kAdminRequests;
  // A linear search, so the rows need no particular order.
  const auto* entry =
      std::find_if(std::begin(table), std::end(table), [code](const TAdminRequestEntry& e) { return e.Code == code; });
  // Returns before the reply is begun and before any item is read, which lets ProcessRequest
  // answer with ReplyInvalidRequest.
  if (entry == std::end(table)) return false;
  TDatabaseServer& server = thread.Server();
  TAdminRequest request{thread, server, server.Configuration(), thread.Request(), thread.Reply(), code};
  // The reply is begun with code 0 before the handler runs, because handlers write their items
  // straight into it. If the handler throws, PackReply is not reached and ProcessRequest replaces
  // the answer with an error reply.
  thread.BeginReply(0);
  entry->Handler(request);
  thread.PackReply();
  return true;
}

// ---- The connection --------------------------------------------------------------------

void TAdminThread::ProcessRequest(uint16_t code) {
  // Ping, connect and reconnect are served ahead of the session check, since a connection has no
  // session until one of the latter two has given it one.
  switch (code) {
    case RQ_PING:
      return;
    case RQ_CONNECTPARAMS:
      ServeConnect();
      return;
    case RQ_RECONNECT:
      ServeReconnect();
      return;
    default:
      break;
  }
  // The checks run in a fixed order: a session first, then a login for everything except RQ_LOGIN
  // itself. RQ_LOGOUT is handled after the login check, so it too needs a logged-in user. Anything
  // thrown from here on becomes an error reply and does not leave this method.
  if (!RequireSession()) return;
  try {
    if (code == RQ_LOGIN) {
      ServeLogin();
      return;
    }
    if (!RequireLogin()) return;
    if (code == RQ_LOGOUT) {
      ServeLogout();
      return;
    }
    if (!DispatchAdminRequest(*this, code)) ReplyInvalidRequest();
  } catch (const std::exception& error) {
    ReplyError(error);
  }
}

// The base class ends the connection first, and only then is the session ended.
void TAdminThread::EndConnection() {
  TBaseThread::EndConnection();
  EndSession();
}

void TAdminThread::AddPortSession() { Server().AddAdminSession(*this); }

bool TAdminThread::ReattachPortSession(uint32_t handle, const uint8_t* token, bool& busy) {
  return Server().ReattachAdminSession(*this, handle, token, busy);
}

void TAdminThread::LoginPortSession(TBaseSession& session, const std::string& user) {
  // The cast is to a reference, so a session of another kind would throw std::bad_cast and never
  // be logged in as an administration session.
  Server().LoginAdminSession(dynamic_cast<TAdminSession&>(session), user);
}

}  // namespace korvex
