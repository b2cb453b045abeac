// Fixture pieces of the table file tests: field definitions and their layout, an open table
// stand-in with an optional password, and raw reads of the files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/session/data_password.h"
#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"
#include "engine/values/record_layout.h"
#include "engine/storage/journal.h"
#include "engine/storage/table_file.h"
#include "platform/os/disk_calls.h"
#include "tests/support/engine_test_support.h"

namespace korvex::table_test {

using testing_support::TempFolder;
using testing_support::ErrorOf;

// The system's disk calls, except that a write `failWrite` picks fails with
// ENOSPC and a read `failRead` picks with EIO (either may be empty).
inline platform::os::DiskCalls FailingDiskCalls(std::function<bool(int fd)> failWrite,
                                                std::function<bool(int fd)> failRead) {
  namespace os = platform::os;
  os::DiskCalls calls = os::SystemDiskCalls();
  if (failWrite)
    calls.pwrite = [failWrite](int fd, const void* bytes, size_t count, off_t offset) -> ssize_t {
      if (failWrite(fd)) {
        errno = ENOSPC;
        return -1;
      }
      return os::SystemDiskCalls().pwrite(fd, bytes, count, offset);
    };
  if (failWrite)
    calls.pwritev = [failWrite](int fd, const struct iovec* pieces, int count, off_t offset) -> ssize_t {
      if (failWrite(fd)) {
        errno = ENOSPC;
        return -1;
      }
      return os::SystemDiskCalls().pwritev(fd, pieces, count, offset);
    };
  if (failWrite)
    calls.copyRange = [failWrite](int from, off_t fromOffset, int to, off_t toOffset, size_t count) -> ssize_t {
      if (failWrite(to)) {
        errno = ENOSPC;
        return -1;
      }
      return os::SystemDiskCalls().copyRange(from, fromOffset, to, toOffset, count);
    };
  if (failRead)
    calls.pread = [failRead](int fd, void* bytes, size_t count, off_t offset) -> ssize_t {
      if (failRead(fd)) {
        errno = EIO;
        return -1;
      }
      return os::SystemDiskCalls().pread(fd, bytes, count, offset);
    };
  return calls;
}

// Journals a file's dirty units as table `table` of `journal`, flushes them,
// and counts the reads of the file named `name` at or past `from` that the
// journal and the flush made.
template <class File>
int FlushCountingReads(File& file, TTableJournal& journal, int table, const std::string& name, off_t from = 0) {
  namespace os = platform::os;
  int reads = 0;
  os::DiskCalls counting = os::SystemDiskCalls();
  counting.pread = [&](int fd, void* buffer, size_t count, off_t offset) {
    if (offset >= from && std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename() == name)
      ++reads;
    return os::SystemDiskCalls().pread(fd, buffer, count, offset);
  };
  os::ScopedDiskCalls scoped(counting);
  std::vector<TTableJournal::Region> regions;
  file.AddDirtyRegions(regions);
  journal.Prepare(table, regions);
  EXPECT_TRUE(file.FlushDirty(false));
  return reads;
}

inline TFieldDefinition Field(int number, const char* name, uint8_t type, uint16_t size = 0,
                              uint8_t subtype = stNone) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.SubType = subtype;
  f.Size = size;
  SetFieldPhysicalSize(f);
  return f;
}

// Offsets laid out as the table's creator does.
inline std::vector<TFieldDefinition> Layout(std::vector<TFieldDefinition> fields) {
  int offset = kRecordSystemSize;
  for (auto& f : fields) {
    f.Offset = static_cast<uint16_t>(offset);
    offset += f.PhysicalSize + 1;
  }
  return fields;
}

inline std::vector<uint8_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TestTable : public TTableFileOwner {
 public:
  explicit TestTable(TDataEngine& engine) : engine_(engine) {}
  std::string TableName() const override { return "Clientes"; }
  std::string DatabaseName() const override { return "Datos"; }
  bool InTransaction() const override { return inTransaction; }
  bool Modified() const override { return modified; }
  void SetModified() override { modified = true; }
  bool ForceBufferFlush() const override { return false; }
  std::string PrivateFolder() const override {
    return privateFolder.empty() ? TTableFileOwner::PrivateFolder() : privateFolder;
  }
  TCipherContext* TableKey() override { return password ? password->Key() : nullptr; }
  void FindPassword(const MD5Digest& checkValue) override {
    if (!offered || !offered->MatchesDigest(checkValue.data()))
      engine_.RaiseError(KORVEX_NOTSUFFTABLERIGHTS, {.TableName = TableName()});
    password = offered;
  }
  // Gives the table a password, as creating an encrypted table does.
  MD5Digest UsePassword(const std::string& text) {
    offered = std::make_shared<TDataPassword>(&engine_);
    offered->SetText(text);
    password = offered;
    return offered->MakeCheckValue();
  }

  bool modified = false;
  bool inTransaction = false;
  std::string privateFolder;  // empty: the system's temporary folder
  std::shared_ptr<TDataPassword> offered;  // what the session would find
  std::shared_ptr<TDataPassword> password;

 private:
  TDataEngine& engine_;
};

}  // namespace korvex::table_test
