#include "engine/cursor/table_swap.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/journal.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"
#include "platform/os/clock.h"
#include "platform/os/disk_calls.h"
#include "platform/os/files.h"
#include "platform/os/os_errors.h"

namespace korvex {

namespace {

namespace os = platform::os;

constexpr const char* kEndLine = "end";

struct TMove {
  std::string From;
  std::string To;
};

[[noreturn]] void RaiseFileError(TDataDirectory& directory, const std::string& tableName, uint16_t code) {
  TErrorNames names;
  names.TableName = tableName;
  names.DatabaseName = directory.GetDisplayName();
  GetDataEngine()->RaiseError(code, names);
}

[[noreturn]] void RaiseOSError(TDataDirectory& directory, const std::string& tableName) {
  RaiseFileError(directory, tableName, os::OSErrorToEngineError());
}

// Runs the moves in order, each only when its source exists and its target
// does not.
void RunMoves(TDataDirectory& directory, const std::string& tableName, const std::vector<TMove>& moves) {
  for (const TMove& move : moves) {
    if (!os::FileExistsOnDisk(move.From) || os::FileExistsOnDisk(move.To)) continue;
    if (!os::RenameFileOnDisk(move.From, move.To)) RaiseOSError(directory, tableName);
  }
}

std::string NoteText(const std::vector<TMove>& moves) {
  std::string text;
  for (const TMove& move : moves) text += move.From + '\t' + move.To + '\n';
  return text + kEndLine + '\n';
}

// The moves of a complete note; false for a note without its end line.
bool ParseNote(const std::string& text, std::vector<TMove>& moves) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line == kEndLine) return start == text.size();
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    moves.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return false;
}

// Folders last seen without any swap note, with their status then. No note
// can appear in a folder without changing its modification and change
// times, so while those stay the folder still holds none and one stat
// answers. Folders changed within the last seconds are not kept: a note made
// within the same tick of the file system's clock as the look would leave
// the times as they were.
struct TFolderState {
  dev_t Device = 0;
  ino_t Inode = 0;
  timespec Modified{};
  timespec Changed{};

  static TFolderState Of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
  }
  bool operator==(const TFolderState& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return Device == other.Device && Inode == other.Inode && same(Modified, other.Modified) &&
           same(Changed, other.Changed);
  }
};

constexpr auto kSettledFolderAge = std::chrono::seconds(3);

std::mutex noteFreeLock;
std::map<std::string, TFolderState> noteFreeFolders;  // under noteFreeLock

bool IsNoteName(const std::string& name) {
  static constexpr char kExtension[] = ".swap";
  constexpr size_t length = sizeof kExtension - 1;
  if (name.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - length + i])) != kExtension[i]) return false;
  return true;
}

bool SettledBefore(const TFolderState& state, std::chrono::system_clock::time_point now) {
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>((now - kSettledFolderAge).time_since_epoch());
  return state.Modified.tv_sec < limit.count() && state.Changed.tv_sec < limit.count();
}

// True when the folder holds no swap note of any table in any spelling;
// false also when that cannot be told (the caller then looks for its note).
bool FolderHoldsNoNote(const std::string& folder) {
  const os::DiskCalls& calls = os::ActiveDiskCalls();
  struct stat status {};
  if (calls.stat(folder.c_str(), &status) != 0) return false;
  const TFolderState state = TFolderState::Of(status);
  {
    std::lock_guard guard(noteFreeLock);
    auto found = noteFreeFolders.find(folder);
    if (found != noteFreeFolders.end()) {
      if (found->second == state) return true;
      noteFreeFolders.erase(found);
    }
  }
  // Listed after the stat: a change meanwhile leaves the kept state behind
  // the folder's, and the next look lists again.
  std::vector<std::string> names;
  if (calls.listFolder(folder.c_str(), names) != 0) return false;
  for (const std::string& name : names)
    if (IsNoteName(name)) return false;
  if (SettledBefore(state, os::ActiveClockCalls().wallNow())) {
    std::lock_guard guard(noteFreeLock);
    if (noteFreeFolders.size() >= 256) noteFreeFolders.clear();
    noteFreeFolders[folder] = state;
  }
  return true;
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : fileName.substr(0, slash);
}

}  // namespace

std::string TableSwapNoteName(const std::string& dataFileName) {
  return StripFileExt(dataFileName, GetDataEngine()->Settings().TableDataExtension) + ".swap";
}

void SwapInTable(TDataDirectory& directory, const std::string& tableName, const std::string& workName,
                 bool keepBackups, bool upgradeNames) {
  TDataEngine& engine = *GetDataEngine();
  const TEngineSettings& settings = engine.Settings();
  const struct {
    const std::string& Extension;
    const std::string& BackupExtension;
  } kinds[] = {{settings.TableDataExtension,
                upgradeNames ? settings.TableDataUpgradeExtension : settings.TableDataBackupExtension},
               {settings.TableIndexExtension,
                upgradeNames ? settings.TableIndexUpgradeExtension : settings.TableIndexBackupExtension},
               {settings.TableBlobExtension,
                upgradeNames ? settings.TableBlobUpgradeExtension : settings.TableBlobBackupExtension}};
  const bool inMemory = directory.IsMemory();
  auto exists = [&](const std::string& name) { return engine.FileExists(name, inMemory); };
  auto check = [&](int32_t result) {
    if (result < 0) RaiseFileError(directory, tableName, static_cast<uint16_t>(-result));
  };

  std::vector<TMove> aside;
  std::vector<TMove> in;
  for (const auto& kind : kinds) {
    const std::string old = directory.TableFileName(tableName, kind.Extension);
    const std::string rebuilt = directory.TableFileName(workName, kind.Extension);
    const std::string moved = keepBackups ? directory.TableFileName(tableName, kind.BackupExtension)
                                          : directory.TableFileName(workName, kind.BackupExtension);
    if (exists(old)) {
      // Older backup copies make way.
      if (exists(moved)) check(engine.DeleteFile(moved, inMemory));
      aside.push_back({old, moved});
    }
    if (exists(rebuilt)) in.push_back({rebuilt, old});
  }
  if (inMemory) {
    for (const auto* list : {&aside, &in})
      for (const TMove& move : *list) check(engine.RenameFile(move.From, inMemory, move.To));
  } else {
    std::vector<TMove> moves = aside;
    moves.insert(moves.end(), in.begin(), in.end());
    const std::string noteName = TableSwapNoteName(directory.TableFileName(tableName, settings.TableDataExtension));
    const os::FileHandle note = os::CreateFileOnDisk(noteName);
    if (note == os::kInvalidFileHandle) RaiseOSError(directory, tableName);
    try {
      const std::string text = NoteText(moves);
      if (os::WriteFileHandle(note, text.data(), static_cast<int64_t>(text.size())) !=
              static_cast<int64_t>(text.size()) ||
          !os::FlushFileHandle(note)) {
        RaiseOSError(directory, tableName);
      }
      RunMoves(directory, tableName, moves);
    } catch (...) {
      os::CloseFileHandle(note);
      throw;
    }
    os::CloseFileHandle(note);
    os::DeleteFileOnDisk(noteName);
    // The journals kept beside both tables belong to files that moved (wiped,
    // they hold nothing to put back).
    for (const std::string* name : {&workName, &tableName})
      os::DeleteFileOnDisk(TableJournalName(directory.TableFileName(*name, settings.TableDataExtension)));
  }
  if (!keepBackups)
    for (const TMove& move : aside)
      if (exists(move.To)) engine.DeleteFile(move.To, inMemory);
}

void RecoverTableSwap(TDataDirectory& directory, const std::string& tableName) {
  if (directory.IsMemory() || directory.IsRemote()) return;
  const TEngineSettings& settings = GetDataEngine()->Settings();
  const std::string noteName = TableSwapNoteName(directory.TableFileName(tableName, settings.TableDataExtension));
  if (FolderHoldsNoNote(FolderOf(noteName)) || !os::FileExistsOnDisk(noteName)) return;
  const os::FileHandle note = os::OpenFileOnDisk(noteName, {.readOnly = true, .exclusive = true});
  if (note == os::kInvalidFileHandle) {
    if (os::LastOSError() == ENOENT) return;  // finished meanwhile
    RaiseFileError(directory, tableName, KORVEX_LOCKED);
  }
  std::string text;
  try {
    char buffer[4096];
    for (int64_t n; (n = os::ReadFileHandle(note, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    std::vector<TMove> moves;
    if (ParseNote(text, moves)) RunMoves(directory, tableName, moves);
  } catch (...) {
    os::CloseFileHandle(note);
    throw;
  }
  os::CloseFileHandle(note);
  os::DeleteFileOnDisk(noteName);
}

}  // namespace korvex
