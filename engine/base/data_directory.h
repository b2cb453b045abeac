// TDataDirectory: one open database of a session.
//
// A local directory is a folder of table files, or the in-memory database
// "Memory", whose files live in the engine's memory-file registry. It answers
// which tables there are, creates, renames and deletes table files, and runs
// transactions. The session opens and closes directories and counts their
// users (TDataSession::OpenDataDirectory).
//
// A directory of a session connected to a server holds no files: the remote
// session makes its own directory class, deriving from this one and
// overriding the virtual operations below (they then send their requests).
//
// A directory is used by the thread that owns its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/safe_object.h"

namespace korvex {

class TDataEngine;
class TDataSession;
class TDirectoryUser;

class TDataDirectory : public TSafeObject {
 public:
  static constexpr size_t kMaxNameLength = 60;

  // Backup and restore report through these.
  using TProgressHandler = std::function<void(const std::string& text, int percent)>;
  using TLogHandler = std::function<void(const std::string& text)>;

  // The name is cut to 60 characters; path is the folder with its trailing
  // separator (empty only for "Memory" without a folder).
  TDataDirectory(TDataSession& session, const std::string& path, const std::string& name);
  ~TDataDirectory() override;

  TDataSession& Session() const { return session_; }
  TDataEngine& Engine() const;
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  bool IsMemory() const;
  bool IsRemote() const;
  bool ReadOnly() const { return readOnly_; }
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool keep) { keepTablesOpen_ = keep; }
  int32_t UseCount() const { return useCount_; }
  void SetUseCount(int32_t count) { useCount_ = count; }
  uint32_t ServerHandle() const { return serverHandle_; }
  void SetServerHandle(uint32_t handle) { serverHandle_ = handle; }
  // The database name for messages: the name for a remote directory or in a
  // server session, else the path without its trailing separator.
  std::string GetDisplayName() const;
  int GetProgressStep() const;

  // ---- Users -------------------------------------------------------------------
  void AddCursor(TDirectoryUser* cursor);
  void RemoveCursor(TDirectoryUser* cursor);
  void AddStatement(TDirectoryUser* statement);
  void RemoveStatement(TDirectoryUser* statement);
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }

  // ---- Tables ------------------------------------------------------------------

  // Table names without the data extension.
  virtual void GetTableNames(std::vector<std::string>& names);
  // The name gets the data extension (the temporary one with temporary set).
  virtual bool TableExists(const std::string& name, bool openListOnly, bool temporary);
  // A table name nobody uses yet: five digits of the thread id, a counter and
  // the data extension.
  std::string GetUniqueTableName();
  // The file of a table name with the extension of its kind (the data
  // extension is replaced, any other name gets it appended).
  std::string TableFileName(const std::string& tableName, const std::string& extension) const;

  void SetProgressHandler(TProgressHandler handler) { progress_ = std::move(handler); }
  void SetLogHandler(TLogHandler handler) { log_ = std::move(handler); }

 protected:
  // Refuses with KORVEX_OSEACCES in a read-only directory.
  void CheckWritable(const std::string& tableName) const;
  void DoProgress(const std::string& text, int percent) const;
  void DoLog(const std::string& text) const;
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

 private:
  TDataSession& session_;
  std::string name_;
  std::string path_;
  uint32_t serverHandle_ = 0;
  bool readOnly_ = false;
  bool keepTablesOpen_ = false;
  int32_t useCount_ = 0;
  std::vector<TDirectoryUser*> cursors_;
  std::vector<TDirectoryUser*> statements_;
  TProgressHandler progress_;
  TLogHandler log_;
};

}  // namespace korvex
