// A second user of a database directory for lock tests: opens the
// directory's lock file and takes and holds locks on command.
//
//   lock_holder <folder> [retries waitMs]
//
// The optional pair sets the read, write and transaction lock retries and
// waits. Prints "ready" (or "readonly") once the lock file is open, then
// answers each command line of its standard input with one line:
//
//   slot <table>          "slot <n>"
//   slots                 "slots <count> <name> <name>..."
//   read <table>          "ok" or "error <code>"   (and the matching
//   unread <table>         unlocks, also "ok" or "error <code>")
//   write <table>
//   unwrite <table>
//   trans / untrans       the database's transaction lock
//   poke <file> <offset> <hex bytes>   writes bytes into a file, as a change
//                         another user makes; "ok" or "error"
//   quit
//
// Locks are held until they are unlocked or the process ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/storage/lock_file.h"
#include "tests/tools/common/tool_support.h"

using tool_support::Run;

namespace {

class Folder : public korvex::TLockDirectory {
 public:
  Folder(korvex::TDataEngine& engine, std::string path) : engine_(engine), path_(std::move(path)) {
    if (!path_.empty() && path_.back() != '/') path_ += '/';
  }
  std::string DirectoryPath() const override { return path_; }
  bool InMemory() const override { return false; }
  std::string DisplayName() const override { return path_; }
  std::vector<std::string> TableNames() override {
    std::vector<std::string> names;
    engine_.ListFiles(false, path_ + "*.dat", names, false);
    return names;
  }

 private:
  korvex::TDataEngine& engine_;
  std::string path_;
};

std::string Poke(const std::string& file, long offset, const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  int fd = ::open(file.c_str(), O_WRONLY);
  if (fd < 0) return "error";
  bool written = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written ? "ok" : "error";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  korvex::TDataEngine engine;
  tool_support::ActivateEngine(engine, argc, argv);
  Folder folder(engine, argv[1]);
  korvex::TDataDirectoryLocks locks(folder, &engine);
  locks.Open();
  tool_support::Answer(locks.ReadOnly() ? "readonly" : "ready");

  tool_support::ServeCommands([&](const std::string& command, std::istringstream& words) {
    std::string name;
    words >> name;
    std::string reply;
    if (command == "slot") {
      int32_t slot = 0;
      reply = Run([&] { slot = locks.GetTableLocks(name).Slot(); });
      if (reply == "ok") reply = "slot " + std::to_string(slot);
    } else if (command == "slots") {
      locks.LoadHeader();
      reply = "slots " + std::to_string(locks.Slots().size());
      for (const auto& slot : locks.Slots()) reply += " " + slot->TableName();
    } else if (command == "read") {
      reply = Run([&] { locks.GetTableLocks(name).ReadLock(); });
    } else if (command == "unread") {
      reply = Run([&] { locks.GetTableLocks(name).ReadUnlock(); });
    } else if (command == "write") {
      reply = Run([&] { locks.GetTableLocks(name).WriteLock(true); });
    } else if (command == "unwrite") {
      reply = Run([&] { locks.GetTableLocks(name).WriteUnlock(true); });
    } else if (command == "trans") {
      reply = Run([&] { locks.LockTransaction(); });
    } else if (command == "untrans") {
      reply = Run([&] { locks.UnlockTransaction(); });
    } else if (command == "poke") {
      long offset = 0;
      std::string hex;
      words >> offset >> hex;
      reply = Poke(name, offset, hex);
    } else {
      reply = "unknown";
    }
    return reply;
  });
  return 0;
}
