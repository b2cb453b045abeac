/*
 * Lists the file names that match a mask, handing disk files to the platform layer and walking the
 * engine's own registry for memory files.
 */
#include "engine/storage/base_file.h"
#include "engine/storage/engine_core.h"
#include "engine/values/text_primitives.h"
#include "platform/os/files.h"

namespace korvex {
namespace {

// The name without its folder (either separator), and without its extension
// unless withExtension.
std::string PlainFileName(const std::string& name, bool withExtension) {
  size_t slash = name.find_last_of("/\\");
  std::string plain = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!withExtension) {
    // Only the last extension goes: "a.b.dat" becomes "a.b". The folder is already off, so its
    // dots do not count.
    size_t dot = plain.find_last_of('.');
    if (dot != std::string::npos) plain.resize(dot);
  }
  return plain;
}

}  // namespace

void TEngineCore::ListFiles(bool inMemory, const std::string& mask, std::vector<std::string>& list,
                            bool withExtension) {
  if (!inMemory) {
    platform::os::ListFiles(list, mask, withExtension);
    return;
  }
  list.clear();
  // Held for the whole walk, since an insert or erase would invalidate the iteration.
  std::lock_guard<std::mutex> guard(memoryFiles_.lock);
  for (const auto& file : memoryFiles_.files)
    if (WildcardMatch(file->FileName(), mask, false, "", false))
      list.push_back(PlainFileName(file->FileName(), withExtension));
}

}  // namespace korvex
