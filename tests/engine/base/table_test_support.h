// Fixture pieces of the table file tests: a temporary folder, an open table
// stand-in with an optional password, and raw reads of the files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/data_engine.h"
#include "engine/base/data_password.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_file.h"

namespace korvex::table_test {

// Creates its own folder and deletes it with its contents when it goes out of scope. Declare it
// before the tables that keep files there, so that it is destroyed after them.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/korvex_tables_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Gives 0 when the action raises nothing. Exceptions of other types pass through to the test.
inline uint16_t ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKORVEXEngineError& error) {
    return error.ErrorCode();
  }
  return 0;
}

// A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Plays the table that owns the files. The engine is held by reference and must outlive it.
class TestTable : public TTableFileOwner {
 public:
  explicit TestTable(TDataEngine& engine) : engine_(engine) {}
  std::string TableName() const override { return "Clientes"; }
  std::string DatabaseName() const override { return "Datos"; }
  bool InTransaction() const override { return false; }
  bool Modified() const override { return modified; }
  void SetModified() override { modified = true; }
  bool ForceBufferFlush() const override { return false; }
  TCipherContext* TableKey() override { return password ? password->Key() : nullptr; }
  // Compares the offered password with the digest. On a mismatch the error is raised before
  // password is set, so TableKey still returns no key.
  void FindPassword(const MD5Digest& checkValue) override {
    if (!offered || !offered->MatchesDigest(checkValue.data()))
      engine_.RaiseError(KORVEX_NOTSUFFTABLERIGHTS, {.TableName = TableName()});
    password = offered;
  }
  // Gives the table a password, as creating an encrypted table does.
  MD5Digest UsePassword(const std::string& text) {
    // Offered and taken are the same object here. A test can later clear password or change
    // offered to replay the search. The returned digest is what FindPassword will be asked to
    // match.
    offered = std::make_shared<TDataPassword>(&engine_);
    offered->SetText(text);
    password = offered;
    return offered->MakeCheckValue();
  }

  bool modified = false;
  std::shared_ptr<TDataPassword> offered;  // what the session would find
  std::shared_ptr<TDataPassword> password;

 private:
  TDataEngine& engine_;
};

}  // namespace korvex::table_test
