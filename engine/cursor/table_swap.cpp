#include "engine/cursor/table_swap.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/journal.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"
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
  if (!os::FileExistsOnDisk(noteName)) return;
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
