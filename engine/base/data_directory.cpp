#include "engine/base/data_directory.h"

#include <algorithm>
#include <cstdlib>

#include "engine/base/data_engine.h"
#include "engine/base/data_session.h"
#include "engine/base/directory_user.h"
#include "engine/base/path_names.h"
#include "platform/os/system_info.h"

namespace korvex {

TDataDirectory::TDataDirectory(TDataSession& session, const std::string& path, const std::string& name)
    : TSafeObject(SafeObjectKind::kDirectory),
      session_(session),
      name_(name.substr(0, std::min(name.size(), kMaxNameLength))),
      path_(path) {}

TDataDirectory::~TDataDirectory() {
  // Each user removes itself from its list when freed.
  while (!statements_.empty()) {
    TDirectoryUser* first = statements_.front();
    delete first;
    if (!statements_.empty() && statements_.front() == first) statements_.erase(statements_.begin());
  }
  while (!cursors_.empty()) {
    TDirectoryUser* first = cursors_.front();
    delete first;
    if (!cursors_.empty() && cursors_.front() == first) cursors_.erase(cursors_.begin());
  }
}

TDataEngine& TDataDirectory::Engine() const { return session_.Engine(); }

bool TDataDirectory::IsMemory() const { return IsMemoryDirectory(name_); }

bool TDataDirectory::IsRemote() const { return session_.IsRemote(); }

std::string TDataDirectory::GetDisplayName() const {
  if (IsRemote() || session_.IsServerSession()) return name_;
  return StripOneTrailingBackslash(path_);
}

int TDataDirectory::GetProgressStep() const { return session_.GetProgressStep(); }

// ---- Users ---------------------------------------------------------------------

void TDataDirectory::AddCursor(TDirectoryUser* cursor) { cursors_.push_back(cursor); }

void TDataDirectory::RemoveCursor(TDirectoryUser* cursor) {
  auto found = std::find(cursors_.begin(), cursors_.end(), cursor);
  if (found != cursors_.end()) cursors_.erase(found);
}

void TDataDirectory::AddStatement(TDirectoryUser* statement) { statements_.push_back(statement); }

void TDataDirectory::RemoveStatement(TDirectoryUser* statement) {
  auto found = std::find(statements_.begin(), statements_.end(), statement);
  if (found != statements_.end()) statements_.erase(found);
}

// ---- Tables --------------------------------------------------------------------

std::string TDataDirectory::TableFileName(const std::string& tableName, const std::string& extension) const {
  return path_ + ForceFileExt(tableName, Engine().Settings().TableDataExtension, extension);
}

void TDataDirectory::GetTableNames(std::vector<std::string>& names) {
  Engine().ListFiles(IsMemory(), path_ + "*" + Engine().Settings().TableDataExtension, names, false);
}

bool TDataDirectory::TableExists(const std::string& name, bool openListOnly, bool temporary) {
  const TEngineSettings& settings = Engine().Settings();
  std::string fileName =
      ForceFileExt(name, settings.TableDataExtension,
                   temporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  if (openListOnly) return false;
  return Engine().FileExists(path_ + fileName, IsMemory());
}

std::string TDataDirectory::GetUniqueTableName() {
  std::string digits = std::to_string(std::llabs(static_cast<long long>(platform::os::CurrentThreadId())));
  if (digits.size() > 5) digits.resize(5);
  for (int64_t counter = 0;; ++counter) {
    std::string candidate = digits + std::to_string(counter);
    if (!TableExists(candidate, false, true)) return candidate + Engine().Settings().TableDataExtension;
  }
}

void TDataDirectory::CheckWritable(const std::string& tableName) const {
  if (readOnly_) Engine().RaiseError(KORVEX_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = tableName});
}

void TDataDirectory::DoProgress(const std::string& text, int percent) const {
  if (progress_) progress_(text, percent);
}

void TDataDirectory::DoLog(const std::string& text) const {
  if (log_) log_(text);
}

}  // namespace korvex
