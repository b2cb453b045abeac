/*
 * Turns an event whose description asks for a backup into a backup file of the named database. The
 * tables are listed and backed up through a session opened just for this run, into a temporary
 * file that gets its final name at the end. The result is false when the event is gone, asks for
 * something else or its backup did not complete; errors are thrown.
 */
#include "engine/server/scheduled_jobs.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/server/database_server.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"

namespace korvex {

namespace {

constexpr const char* kBackupJob = "BACKUP ";
constexpr int kBackupCompression = 6;

// Forces a file, or a folder's entries, to disk.
void SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Zero-padded fields, largest first, make the names of one database sort by time: 7 March 2031 at
// 04:05 gives 20310307-0405.
std::string Stamp(double now) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02d%02d-%02d%02d", year, month, day, hour, minute);
  return text;
}

}  // namespace

bool RunScheduledJob(TDatabaseServer& server, const std::string& eventName) {
  TConfigEvent event;
  if (!server.Configuration().GetEvent(eventName, event)) return false;
  const std::string& job = event.Description;
  const size_t keyword = std::char_traits<char>::length(kBackupJob);
  // The keyword is 7 characters with its space, and case is ignored: "backup Sales" yields
  // "Sales", while "BACKUP " with no name is too short.
  if (job.size() <= keyword || strncasecmp(job.c_str(), kBackupJob, keyword) != 0) return false;
  const std::string database = job.substr(keyword);
  std::string description, directory;
  if (!server.Configuration().GetDatabase(database, description, directory))
    server.Engine().RaiseError(KORVEX_REMOTENODB, TErrorNames{.DatabaseName = database, .EventName = eventName});
  const std::string fileName = server.BackupFilePath(database + "-" + Stamp(ServerDateTime(false)) + ".bkp");
  const std::string temporary = fileName + ".tmp";
  std::error_code error;
  // The error_code form does not throw if the removal fails.
  std::filesystem::remove(temporary, error);
  TDataSession session(&server.Engine());
  TDataDirectory* folder = session.OpenDataDirectory(database, server.Configuration().FullDirectory(directory));
  std::vector<std::string> tables;
  folder->GetTableNames(tables);
  bool done = false;
  try {
    done = folder->Backup(temporary, "Scheduled event " + eventName, kBackupCompression, tables, false, false);
  } catch (...) {
    std::filesystem::remove(temporary, error);
    throw;
  }
  if (!done) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  // The contents are synced before the rename, or a power cut could leave the final name on an
  // incomplete file. The folder is synced after it, because the rename changes the folder's
  // entries.
  SyncPath(temporary, false);
  std::filesystem::rename(temporary, fileName);
  SyncPath(std::filesystem::path(fileName).parent_path().string(), true);
  return true;
}

}  // namespace korvex
