/*
 * Runs a data session and its directories against a remote server, turning calls into request
 * frames and reading each reply's items in the order they were written. Session methods go through
 * the connection's Call, while directory methods go through Exchange, which also passes progress
 * and log callbacks on to the directory. The session owns the list of open directories and counts
 * their uses; a directory's requests begin with the handle the server gave it. Transaction steps
 * go to the server first and then to the base class.
 */
#include "engine/remote/remote_session.h"

#include <algorithm>

#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"

namespace korvex {

namespace {

// Compares names without regard to case, byte by byte. The cast matters because tolower is
// undefined for negative char values.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

TRemoteDataSession::TRemoteDataSession(TDataEngine* engine) : TDataSession(engine), connection_(engine) {
  // A server asking for a table password asks the session's handler.
  connection_.Handlers().OnPassword = [this] { return RequestPassword(); };
}

TRemoteDataSession::~TRemoteDataSession() {
  // The directories go without telling the server; the server frees what
  // remains when the session ends.
  FreeDirectories();
  // The directories hold a reference to this session, so they are freed first, while it is still
  // whole.
  connection_.Disconnect();
}

void TRemoteDataSession::Open() {
  connection_.Connect();
  connection_.Login();
  // Has to follow Login: before that the call returns without sending anything.
  SessionSettingsChanged();
}

// Sends the whole set of settings, not just the one that changed. While logged out it does
// nothing; Open calls it again after the login, so values set earlier still reach the server.
void TRemoteDataSession::SessionSettingsChanged() {
  if (!connection_.LoggedIn()) return;
  connection_.SendSessionParams({.ForceBufferFlush = ForceBufferFlush(),
                                 .StrictChangeDetection = StrictChangeDetection(),
                                 .LockRetryCount = LockRetryCount(),
                                 .LockWaitTime = LockWaitTime(),
                                 .LockProtocol = static_cast<uint8_t>(LockProtocol()),
                                 .ProgressSteps = ProgressSteps()});
}

void TRemoteDataSession::AddPassword(const std::string& text) {
  connection_.Call(RQ_ADDPASSWORD, [&](TFrameWriter& w) { w.WriteText(text); });
}

void TRemoteDataSession::RemovePassword(const std::string& text) {
  connection_.Call(RQ_DELPASSWORD, [&](TFrameWriter& w) { w.WriteText(text); });
}

void TRemoteDataSession::RemoveAllPasswords() { connection_.Call(RQ_DELALLPASSWORDS, nullptr); }

void TRemoteDataSession::GetUser(const std::string& userName, std::string& password, std::string& description,
                                 bool& administrator, uint16_t& maxConnections) {
  constexpr int64_t kVersionMaxConnections = 40900;
  connection_.Call(
      RQ_GETUSER, [&](TFrameWriter& w) { w.WriteText(userName); },
      [&](TFrameReader& r) {
        password = r.ReadText();
        description = r.ReadText();
        administrator = r.ReadFlag();
        // Servers before 4.09 (40900) do not send this item, and reading a missing item raises a
        // frame error, so 100 stands in for it.
        maxConnections = connection_.ServerVersion() >= kVersionMaxConnections ? r.ReadUInt16() : 100;
      });
}

std::unique_ptr<TDataDirectory> TRemoteDataSession::NewDataDirectory(const std::string& /*path*/,
                                                                     const std::string& name) {
  return std::make_unique<TRemoteDataDirectory>(*this, name);
}

// Names match without regard to case: opening "Sales" and then "SALES" gives the same object with
// a use count of 2, and it takes two closes to free it. The list owns the object; the caller's
// pointer is good until the last close.
TDataDirectory* TRemoteDataSession::OpenDataDirectory(const std::string& name, const std::string& /*directory*/,
                                                      const TOpenDirectoryOptions& options) {
  auto& directories = MutableDirectories();
  auto findOpen = [&]() -> TDataDirectory* {
    for (const auto& open : directories)
      if (SameName(open->Name(), name)) return open.get();
    return nullptr;
  };
  // These values stay as they are when WithoutServer is set: the new directory then has handle 0
  // and is not marked read-only.
  uint32_t handle = 0;
  bool readOnly = false;
  if (!options.WithoutServer) {
    connection_.Call(
        RQ_OPENDATADIR,
        [&](TFrameWriter& w) {
          w.WriteText(name);
          if (connection_.ServerVersion() >= kVersionKeepTablesOpen) w.WriteFlag(options.KeepTablesOpen);
        },
        [&](TFrameReader& r) {
          handle = r.ReadUInt32();
          readOnly = r.ReadFlag();
        });
  }
  if (TDataDirectory* open = findOpen()) {
    open->SetUseCount(open->UseCount() + 1);
    return open;
  }
  std::unique_ptr<TDataDirectory> created = NewDataDirectory(std::string(), name);
  // The cast relies on NewDataDirectory making a TRemoteDataDirectory; a change to the type made
  // there must be matched here.
  auto* remote = static_cast<TRemoteDataDirectory*>(created.get());
  remote->SetServerHandle(handle);
  if (readOnly) remote->MarkReadOnly();
  created->SetUseCount(1);
  created->SetKeepTablesOpen(options.KeepTablesOpen);
  directories.push_back(std::move(created));
  return directories.back().get();
}

void TRemoteDataSession::CloseDataDirectory(TDataDirectory* directory, bool withoutServer) {
  auto& directories = MutableDirectories();
  const auto found = std::find_if(directories.begin(), directories.end(),
                                  [&](const std::unique_ptr<TDataDirectory>& open) { return open.get() == directory; });
  // The list is searched by address and checked first, so a pointer that is not in it is never
  // dereferenced.
  if (found == directories.end() || directory->UseCount() <= 0) return;
  directory->SetUseCount(directory->UseCount() - 1);
  if (directory->UseCount() > 0) return;
  if (!withoutServer) {
    // A failed close request is swallowed so that the local object is still removed and freed.
    try {
      const uint32_t handle = directory->ServerHandle();
      connection_.Call(RQ_CLOSEDATADIR, [&](TFrameWriter& w) { w.WriteUInt32(handle); });
    } catch (...) {
    }
  }
  // Taken out of the list before it is destroyed, so the directory's destructor runs when the list
  // no longer holds it.
  std::unique_ptr<TDataDirectory> closing = std::move(*found);
  directories.erase(found);
}

// ---- Directory ----------------------------------------------------------------------------

TRemoteDataDirectory::TRemoteDataDirectory(TRemoteDataSession& session, const std::string& name)
    : TDataDirectory(session, std::string(), name), remoteSession_(session) {}

// Holds the connection's lock from building the request until the reply has been read, because the
// request writer and reply reader are shared by all users of the connection. Either function may
// be empty: a request without items, or a reply whose items are not needed.
void TRemoteDataDirectory::Exchange(uint16_t code, const std::function<void(TFrameWriter&)>& items,
                                    const std::function<void(TFrameReader&)>& read) {
  TRemoteConnection& connection = remoteSession_.Connection();
  connection.Lock();
  try {
    connection.EnsureConnected();
    connection.SetRequestCode(code);
    connection.BeginRequest();
    if (items) items(connection.Request());
    connection.SendRequest();
    connection.GetReply([&](int kind) {
      TFrameReader& reply = connection.Reply();
      if (kind == ckProgressText) {
        // Read into a local first: the order in which arguments are evaluated is unspecified, and
        // both reads move the same reader.
        const std::string text = reply.ReadText();
        DoProgress(text, reply.ReadInt16());
      } else if (kind == ckLogMessage) {
        DoLog(reply.ReadText());
      }
    });
    // Comes before the items are read, since an error reply carries error context in place of the
    // results.
    connection.CheckReply();
    if (read) read(connection.Reply());
  } catch (...) {
    connection.Unlock();
    throw;
  }
  connection.Unlock();
}

void TRemoteDataDirectory::GetTableNames(std::vector<std::string>& names) {
  names.clear();
  Exchange(
      RQ_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteUInt32(ServerHandle()); },
      [&](TFrameReader& r) {
        const int32_t count = r.ReadInt32();
        // Stops at whichever ends first, the count or the payload: a count of 5 with three texts
        // gives three names, and a negative count gives none.
        for (int32_t i = 0; i < count && !r.AtEnd(); ++i) names.push_back(r.ReadText());
      });
}

// Asks the base class about its open tables first, so a table found there costs no request. The
// temporary flag takes part only in that local lookup and is not sent.
bool TRemoteDataDirectory::TableExists(const std::string& name, bool openListOnly, bool temporary) {
  if (TDataDirectory::TableExists(name, true, temporary)) return true;
  if (openListOnly) return false;
  bool exists = false;
  Exchange(
      RQ_TABLEEXISTS,
      [&](TFrameWriter& w) {
        w.WriteUInt32(ServerHandle());
        w.WriteText(name);
      },
      [&](TFrameReader& r) { exists = r.ReadFlag(); });
  return exists;
}

void TRemoteDataDirectory::GetDataHeader(const std::string& tableName, std::array<uint8_t, 512>& header,
                                         std::string& password) {
  Exchange(
      RQ_GETDATAHEADER,
      [&](TFrameWriter& w) {
        w.WriteUInt32(ServerHandle());
        w.WriteText(tableName);
      },
      [&](TFrameReader& r) {
        header.fill(0);
        // ReadItem returns the item's length, so a header of 300 bytes is refused here instead of
        // passing as one padded with zeros.
        if (r.ReadItem(header.data(), static_cast<int32_t>(header.size())) != static_cast<int32_t>(header.size()))
          Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
        password = r.ReadText();
      });
}

// The request first; then the directory's own steps, on table objects
// without files.
void TRemoteDataDirectory::StartTransaction(bool localOnly, const std::vector<std::string>& tableNames) {
  // A second start while a transaction is active does nothing, so transactions do not nest. If the
  // request raises, the base class step is not reached.
  if (ReadOnly() || TransactionActive()) return;
  if (!localOnly) {
    Exchange(RQ_STARTTRANS, [&](TFrameWriter& w) {
      w.WriteUInt32(ServerHandle());
      // Older servers get the handle alone; the table names still go to the base class below.
      if (remoteSession_.Connection().ServerVersion() >= kVersionTransactionTables) {
        w.WriteInt32(static_cast<int32_t>(tableNames.size()));
        for (const std::string& name : tableNames) w.WriteText(name);
      }
    });
  }
  TDataDirectory::StartTransaction(localOnly, tableNames);
}

// A raised error in the exchange skips the base class commit, leaving the directory's own
// transaction state as it was. LocalOnly skips just the request.
void TRemoteDataDirectory::Commit(const TCommitOptions& options) {
  if (ReadOnly() || !TransactionActive()) return;
  if (!options.LocalOnly) {
    Exchange(RQ_COMMITTRANS, [&](TFrameWriter& w) {
      w.WriteUInt32(ServerHandle());
      w.WriteFlag(options.EndTransaction);
      w.WriteFlag(options.ForceFlush);
    });
  }
  TDataDirectory::Commit(options);
}

void TRemoteDataDirectory::Rollback(bool localOnly) {
  if (ReadOnly() || !TransactionActive()) return;
  if (!localOnly) Exchange(RQ_ROLLBACKTRANS, [&](TFrameWriter& w) { w.WriteUInt32(ServerHandle()); });
  TDataDirectory::Rollback(localOnly);
}

bool TRemoteDataDirectory::Backup(const std::string& backupFileName, const std::string& description,
                                  int compressionLevel, const std::vector<std::string>& tableNames, bool sendProgress,
                                  bool sendLog) {
  bool result = false;
  Exchange(
      RQ_BACKUP,
      [&](TFrameWriter& w) {
        w.WriteUInt32(ServerHandle());
        w.WriteText(backupFileName);
        w.WriteText(description);
        // Clamped before narrowing to a byte: 12 is sent as 9 and -1 as 0, where a bare cast would
        // make -1 into 255.
        w.WriteUInt8(static_cast<uint8_t>(std::clamp(compressionLevel, 0, 9)));
        w.WriteInt32(static_cast<int32_t>(tableNames.size()));
        for (const std::string& name : tableNames) w.WriteText(name);
        w.WriteFlag(sendProgress);
        w.WriteFlag(sendLog);
      },
      [&](TFrameReader& r) { result = r.ReadFlag(); });
  return result;
}

// The description, time and table names are read whatever the result flag says, so the reply must
// carry them all.
bool TRemoteDataDirectory::GetBackupInfo(const std::string& backupFileName, std::string& description,
                                         double& backupDateTime, std::vector<std::string>& tableNames) {
  bool result = false;
  tableNames.clear();
  Exchange(
      RQ_BACKUPINFO,
      [&](TFrameWriter& w) {
        w.WriteUInt32(ServerHandle());
        w.WriteText(backupFileName);
      },
      [&](TFrameReader& r) {
        result = r.ReadFlag();
        description = r.ReadText();
        backupDateTime = r.ReadDouble();
        const int32_t count = r.ReadInt32();
        for (int32_t i = 0; i < count && !r.AtEnd(); ++i) tableNames.push_back(r.ReadText());
      });
  return result;
}

// Sends the items in the same order as Backup, but without a description or compression level.
// Progress and log callbacks arrive through Exchange while the reply is awaited.
bool TRemoteDataDirectory::Restore(const std::string& backupFileName, const std::vector<std::string>& tableNames,
                                   bool sendProgress, bool sendLog) {
  bool result = false;
  Exchange(
      RQ_RESTORE,
      [&](TFrameWriter& w) {
        w.WriteUInt32(ServerHandle());
        w.WriteText(backupFileName);
        w.WriteInt32(static_cast<int32_t>(tableNames.size()));
        for (const std::string& name : tableNames) w.WriteText(name);
        w.WriteFlag(sendProgress);
        w.WriteFlag(sendLog);
      },
      [&](TFrameReader& r) { result = r.ReadFlag(); });
  return result;
}

}  // namespace korvex
