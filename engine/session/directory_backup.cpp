// The backup file of a database directory.
//
// Layout (little-endian; a text is a length byte and that many characters):
// the 16-byte digest of the engine signature, the engine version times
// 10,000 (64-bit), the date and time the backup began (8-byte day count), the
// description, the table count (32-bit) and the table names, then one entry
// per table: the data file's name, the BLOB field count (32-bit), the data
// file's size (64-bit) and its copy stream, the same for the index file, and
// the same for the BLOB file when the count is above 0.
//
// A restore writes each wanted table's files under new names first and puts
// them in place only once its whole entry has been read, so a torn or
// invalid backup file leaves the tables it could not restore as they were.
// Entry names must be plain file names of the table they belong to: nothing
// is ever written outside the directory.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/date_format.h"
#include "engine/values/locale_compare.h"
#include "engine/values/md5.h"
#include "engine/values/path_names.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {

// By the layout above this stands for engine version 4.26. ReadBackupHeader reads the field only
// to move past it, so a changed number here does not make a backup unreadable.
constexpr int64_t kBackupVersion = 42600;
// Upper bound for the table count read from a header. A larger or negative count is refused before
// any table name is read.
constexpr int32_t kMaxBackupTables = 65535;
const char* const kStagingExtension = ".rst";
const char* const kReplacedExtension = ".rpl";

// tm_year counts from 1900 and tm_mon from 0, hence the two offsets. The result is whole days plus
// the fraction of the day, so adding both parts gives one number; milliseconds are always 0.
TDateTime LocalNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::os::ActiveClockCalls().wallNow());
  std::tm local{};
  localtime_r(&now, &local);
  TDateTime date = 0;
  TDateTime time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0, time);
  return date + time;
}

// Used for log lines only; the backup file stores the number itself, which does not depend on the
// locale.
std::string DateTimeText(TDataEngine& engine, TDateTime value) {
  return FormatDateTime("c", value, engine.GetLocaleSettings(0));
}

class BackupWriter {
 public:
  explicit BackupWriter(TEngineFile& file) : file_(file) {}
  void Bytes(const void* data, size_t count) { file_.WriteBuffer(data, static_cast<int32_t>(count)); }
  // Writes the lowest byte first whatever the byte order of the machine: Int(0x1234, 4) gives 34
  // 12 00 00. The width may be at most 8, the size of the local buffer.
  void Int(uint64_t value, int width) {
    uint8_t bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Bytes(bytes, static_cast<size_t>(width));
  }
  void Double(double value) {
    uint64_t bits = 0;
    // Copies the bit pattern rather than converting the value, so the fraction of the day survives
    // exactly and BackupReader::Double gets the same number back.
    std::memcpy(&bits, &value, sizeof bits);
    Int(bits, 8);
  }
  void Text(const std::string& text) {
    // The length must fit its single byte, so a longer text keeps only its first 255 bytes: a
    // description of 300 bytes loses the last 45.
    std::string cut = text.substr(0, std::min<size_t>(text.size(), 255));
    uint8_t length = static_cast<uint8_t>(cut.size());
    Bytes(&length, 1);
    if (!cut.empty()) Bytes(cut.data(), cut.size());
  }

 private:
  TEngineFile& file_;
};

// Short reads raise KORVEX_READERR.
class BackupReader {
 public:
  explicit BackupReader(TEngineFile& file) : file_(file) {}
  void Bytes(void* data, size_t count) {
    // An empty text asks for 0 bytes and reads nothing from the file.
    if (count > 0) file_.ReadBuffer(data, static_cast<int32_t>(count));
  }
  uint64_t Int(int width) {
    uint8_t bytes[8] = {};
    Bytes(bytes, static_cast<size_t>(width));
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
  }
  // Goes through the unsigned type so that the bits are kept: FF FF FF FF becomes -1, which the
  // callers then refuse as a count below 0.
  int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(Int(4))); }
  int64_t Int64() { return static_cast<int64_t>(Int(8)); }
  double Double() {
    uint64_t bits = Int(8);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string Text() {
    uint8_t length = 0;
    Bytes(&length, 1);
    std::string text(length, '\0');
    Bytes(text.data(), length);
    return text;
  }

 private:
  TEngineFile& file_;
};

// What GetBackupInfo hands out. Restore uses only the number of table names, as the number of
// entries to read; the names it acts on come from the entries themselves.
struct BackupHeader {
  std::string Description;
  double DateTime = 0;
  std::vector<std::string> TableNames;
};

// Reads the header up to the table entries; KORVEX_BADSIGNATURE for a file
// of another engine signature or with an impossible table count.
BackupHeader ReadBackupHeader(TDataEngine& engine, TEngineFile& file) {
  // The file must stand at its start. On return it stands at the name of the first table's data
  // file, which is where Restore goes on reading.
  BackupReader reader(file);
  std::array<uint8_t, 16> signature{};
  reader.Bytes(signature.data(), signature.size());
  std::array<uint8_t, 16> defaultDigest{};
  MD5OfString(kDefaultEngineSignature, defaultDigest);
  // A backup made under the default engine signature is accepted too, so an engine with its own
  // signature can still read it. Only a digest that matches neither is refused.
  if (signature != engine.SignatureDigest() && signature != defaultDigest)
    engine.RaiseError(KORVEX_BADSIGNATURE, {.TableName = file.FileName});
  BackupHeader header;
  reader.Int64();  // version
  header.DateTime = reader.Double();
  header.Description = reader.Text();
  int32_t count = reader.Int32();
  if (count < 0 || count > kMaxBackupTables) engine.RaiseError(KORVEX_BADSIGNATURE, {.TableName = file.FileName});
  for (int32_t i = 0; i < count; ++i) header.TableNames.push_back(reader.Text());
  return header;
}

bool SameText(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

}  // namespace

// The part of an entry that Restore has to read before it can tell whether the table is wanted.
// When it is handed to RestoreTable, the backup file stands at the start of the data file's copy
// stream.
struct TDataDirectory::RestoreEntry {
  std::string TableName;  // without the data extension
  int32_t BlobFieldCount = 0;
  int64_t Sizes[3] = {0, 0, 0};  // data, index, BLOB
};

void TDataDirectory::CopyProgress(const std::string& text, int percent) const { DoProgress(text, percent); }

// Returns the entry name without its extension, or raises KORVEX_BADSIGNATURE. The result becomes
// part of a file name in the directory, so every name read from an entry has to pass here first.
std::string TDataDirectory::CheckedEntryName(const std::string& name, const std::string& extension,
                                             const std::string& backupFileName) const {
  // Separators, a drive colon, ".." anywhere and control characters all disqualify a name. The
  // cast to unsigned matters where char is signed: a byte such as 0xC3 would otherwise count as
  // negative and be taken for a control character.
  bool plain = !name.empty() && name.find_first_of("/\\:") == std::string::npos &&
               name.find("..") == std::string::npos &&
               std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
  std::string base = plain ? StripFileExt(name, extension) : std::string();
  // With the extension ".dat", "orders.dat" gives "orders", while ".dat" fails on the empty base.
  // A base equal to the name means no extension was removed, so the name belongs to another kind
  // of file. Names that TrimName would change are refused as well.
  if (!plain || base.empty() || base == name || TrimName(base) != base)
    Engine().RaiseError(KORVEX_BADSIGNATURE, {.DatabaseName = GetDisplayName(), .TableName = backupFileName});
  return base;
}

// ---- Backup --------------------------------------------------------------------

bool TDataDirectory::Backup(const std::string& backupFileName, const std::string& description, int compressionLevel,
                            const std::vector<std::string>& tableNames, bool /*sendProgress*/, bool /*sendLog*/) {
  TDataEngine& engine = Engine();
  const std::string database = GetDisplayName();
  TEngineFile backup(&engine);
  backup.FileName = backupFileName;
  bool locked = false;
  bool created = false;
  // Any standard exception ends as a log line and a false result; the caller learns the reason
  // only from the log.
  try {
    CommitIfActive();
    TDateTime started = LocalNow();
    DoLog("Backup of database " + database + " started at " + DateTimeText(engine, started));
    // A directory without a lock object skips the locking. Otherwise the one transaction lock is
    // held from before the file is created until the last table has been copied.
    if (locks_) {
      locks_->LockTransaction();
      locked = true;
    }
    backup.CreateFile();
    // Set only once CreateFile has returned, so a failure before that, such as in taking the lock,
    // does not delete a file that already stood under this name.
    created = true;
    DoLog("Backup file " + backupFileName + " created");
    BackupWriter writer(backup);
    writer.Bytes(engine.SignatureDigest().data(), 16);
    writer.Int(static_cast<uint64_t>(kBackupVersion), 8);
    writer.Double(started);
    writer.Text(description);
    writer.Int(static_cast<uint32_t>(tableNames.size()), 4);
    // The names must follow the count in the header, and the entries below are written in the same
    // order.
    for (const std::string& table : tableNames)
      writer.Text(ExtractFileBaseName(table, engine.Settings().TableDataExtension));
    for (const std::string& table : tableNames) BackupTable(backup, table, compressionLevel);
    backup.Close();
    DoLog("Backup of database " + database + " completed at " + DateTimeText(engine, LocalNow()));
    if (locked) {
      // Cleared before the call, so that an unlock that throws is not tried a second time in the
      // handler.
      locked = false;
      locks_->UnlockTransaction();
    }
    return true;
  } catch (const std::exception& error) {
    try {
      backup.Close();
      if (created) engine.DeleteFile(backupFileName, false);
      if (locked) locks_->UnlockTransaction();
    } catch (...) {
    }
    DoLog("Error during backup of database " + database + " - " + error.what());
    return false;
  }
}

// Keeps the table open while its files are copied and closes it on both paths. Exceptions go on to
// Backup, which gives up the whole backup file.
void TDataDirectory::BackupTable(TEngineFile& backup, const std::string& tableName, int level) {
  TDataEngine& engine = Engine();
  const TEngineSettings& settings = engine.Settings();
  std::string base = ExtractFileBaseName(tableName, settings.TableDataExtension);
  DoLog("Starting backup of table " + base);

  TDataTable* table = OpenTable(base, "", {.CheckHeaders = true});
  try {
    BackupTableFiles(backup, *table, level);
  } catch (...) {
    // A failure to close is swallowed here so that the error that stopped the copy is the one
    // rethrown.
    try {
      CloseTable(table);
    } catch (...) {
    }
    throw;
  }
  CloseTable(table);
  DoLog("Backup of table " + base + " completed");
}

// Writes one entry in exactly the order Restore and RestoreTable read it. The files are opened a
// second time, read-only, beside the open table, which itself supplies the name and the BLOB field
// count.
void TDataDirectory::BackupTableFiles(TEngineFile& backup, TDataTable& table, int level) {
  TDataEngine& engine = Engine();
  const TEngineSettings& settings = engine.Settings();
  std::string base = StripFileExt(table.Name(), settings.TableDataExtension);
  BackupWriter writer(backup);
  int32_t blobFieldCount = table.GetBlobFieldCount();
  struct Part {
    const std::string* Extension;
    const char* Kind;
  };
  const Part parts[] = {{&settings.TableDataExtension, "data"},
                        {&settings.TableIndexExtension, "index"},
                        {&settings.TableBlobExtension, "BLOBs"}};
  // A table without BLOB fields has no third part. The reading side repeats this test with the
  // stored count, so both must change together.
  for (int part = 0; part < (blobFieldCount > 0 ? 3 : 2); ++part) {
    TEngineFile file(&engine);
    file.FileName = TableFileName(base, *parts[part].Extension);
    file.InMemory = IsMemory();
    file.ReadOnly = true;
    file.Open();
    int64_t size = file.GetSize();
    writer.Text(base + *parts[part].Extension);
    // The count stands only in the data part, the first one, because a reader needs it to know how
    // many parts follow.
    if (part == 0) writer.Int(static_cast<uint32_t>(blobFieldCount), 4);
    // The size goes before the stream, since the reader passes it on to copy or skip the stream
    // that follows.
    writer.Int(static_cast<uint64_t>(size), 8);
    DoLog("Backing up table " + base + " (" + parts[part].Kind + ") " + std::to_string(size) + " bytes");
    std::string label = base + (part == 0 ? " (data)" : part == 1 ? " (indexes)" : " (BLOBs)");
    // The callback drops the text it is given and reports the table and part instead, with the
    // percentage of this one file.
    file.CopyToEngineFile(backup, level, GetProgressStep(),
                          [&](const std::string&, int percent) { CopyProgress(label, percent); });
    file.Close();
  }
}

// ---- Backup information --------------------------------------------------------

bool TDataDirectory::GetBackupInfo(const std::string& backupFileName, std::string& description,
                                   double& backupDateTime, std::vector<std::string>& tableNames) {
  TEngineFile backup(&Engine());
  backup.FileName = backupFileName;
  backup.ReadOnly = true;
  try {
    backup.Open();
    BackupHeader header = ReadBackupHeader(Engine(), backup);
    backup.Close();
    // The results are assigned only after the header has been read and the file closed, so after a
    // false result the caller's variables are unchanged.
    description = header.Description;
    backupDateTime = header.DateTime;
    tableNames = std::move(header.TableNames);
    return true;
  } catch (const std::exception&) {
    try {
      backup.Close();
    } catch (...) {
    }
    return false;
  }
}

// ---- Restore -------------------------------------------------------------------

bool TDataDirectory::Restore(const std::string& backupFileName, const std::vector<std::string>& tableNames,
                             bool /*sendProgress*/, bool /*sendLog*/) {
  TDataEngine& engine = Engine();
  const TEngineSettings& settings = engine.Settings();
  const std::string database = GetDisplayName();
  TEngineFile backup(&engine);
  backup.FileName = backupFileName;
  backup.ReadOnly = true;
  bool transactionLocked = false;
  bool writeLocked = false;
  // Reduced to base names because the entry names are compared without their extension. With an
  // empty list nothing is restored, though every entry is still read through and checked.
  std::vector<std::string> wanted;
  for (const std::string& table : tableNames)
    wanted.push_back(ExtractFileBaseName(table, settings.TableDataExtension));
  try {
    CommitIfActive();
    DoLog("Restore of database " + database + " started at " + DateTimeText(engine, LocalNow()));
    if (locks_) {
      locks_->LockTransaction();
      transactionLocked = true;
    }
    backup.Open();
    DoLog("Backup file " + backupFileName + " read");
    if (locks_) {
      // Comes before WriteLockAll: the session gives back the reads it has kept before it asks for
      // the write lock on everything.
      session_.GiveBackKeptReads();
      locks_->WriteLockAll();
      writeLocked = true;
    }
    BackupHeader header = ReadBackupHeader(engine, backup);
    BackupReader reader(backup);
    const std::string* extensions[] = {&settings.TableDataExtension, &settings.TableIndexExtension,
                                       &settings.TableBlobExtension};
    // Entries can be found only by reading in sequence, so each pass must consume its entry to the
    // last byte, whether restored or skipped. An error ends the loop, but tables already restored
    // by earlier passes keep their restored files.
    for (size_t entryIndex = 0; entryIndex < header.TableNames.size(); ++entryIndex) {
      RestoreEntry entry;
      entry.TableName = CheckedEntryName(reader.Text(), settings.TableDataExtension, backupFileName);
      entry.BlobFieldCount = reader.Int32();
      entry.Sizes[0] = reader.Int64();
      if (entry.BlobFieldCount < 0 || entry.Sizes[0] < 0)
        engine.RaiseError(KORVEX_BADSIGNATURE, {.DatabaseName = database, .TableName = backupFileName});
      bool isWanted = std::any_of(wanted.begin(), wanted.end(),
                                  [&](const std::string& name) { return SameText(name, entry.TableName); });
      if (isWanted) {
        // Reads the rest of the entry itself, including the names and sizes of the index and BLOB
        // files.
        RestoreTable(backup, entry);
        continue;
      }
      // The data file's stream follows its size directly, so it is skipped before the next name
      // can be read.
      backup.SkipEngineFileStream(backup, entry.Sizes[0]);
      for (int part = 1; part < (entry.BlobFieldCount > 0 ? 3 : 2); ++part) {
        std::string base = CheckedEntryName(reader.Text(), *extensions[part], backupFileName);
        int64_t size = reader.Int64();
        // Each part must belong to the table that opened the entry; an index file named for
        // another table means the entry is invalid.
        if (!SameText(base, entry.TableName) || size < 0)
          engine.RaiseError(KORVEX_BADSIGNATURE, {.DatabaseName = database, .TableName = backupFileName});
        backup.SkipEngineFileStream(backup, size);
      }
    }
    // The locks are released in the reverse order of taking them, and each flag is cleared first
    // so that the handler does not release the same lock twice.
    if (writeLocked) {
      writeLocked = false;
      locks_->WriteUnlockAll();
    }
    backup.Close();
    if (transactionLocked) {
      transactionLocked = false;
      locks_->UnlockTransaction();
    }
    DoLog("Restore of database " + database + " completed at " + DateTimeText(engine, LocalNow()));
    return true;
  } catch (const std::exception& error) {
    // Each step has its own try block, so a failure to close the file does not leave the locks
    // held.
    try {
      backup.Close();
    } catch (...) {
    }
    try {
      if (writeLocked) locks_->WriteUnlockAll();
    } catch (...) {
    }
    try {
      if (transactionLocked) locks_->UnlockTransaction();
    } catch (...) {
    }
    DoLog("Error during restore of database " + database + " - " + error.what());
    return false;
  }
}

// Works in two phases: all parts are copied into staging files, then renamed into place. Until the
// second phase begins the table's present files are untouched. Errors are rethrown after the
// cleanup, and Restore then stops.
void TDataDirectory::RestoreTable(TEngineFile& backup, const RestoreEntry& entry) {
  TDataEngine& engine = Engine();
  const TEngineSettings& settings = engine.Settings();
  const bool inMemory = IsMemory();
  const std::string& base = entry.TableName;
  const std::string* extensions[] = {&settings.TableDataExtension, &settings.TableIndexExtension,
                                     &settings.TableBlobExtension};
  const char* kinds[] = {"data", "indexes", "BLOBs"};
  const int parts = entry.BlobFieldCount > 0 ? 3 : 2;
  BackupReader reader(backup);
  DoLog("Starting restore of table " + base);

  // Every file of the entry is read whole into a staging file first.
  std::vector<std::string> staged;
  auto dropStaged = [&]() {
    for (const std::string& name : staged) engine.DeleteFile(name, inMemory);
  };
  try {
    for (int part = 0; part < parts; ++part) {
      // The data file's name and size were already read by Restore; only the later parts begin
      // with a name and size of their own.
      int64_t size = entry.Sizes[0];
      if (part > 0) {
        std::string name = CheckedEntryName(reader.Text(), *extensions[part], backup.FileName);
        size = reader.Int64();
        if (!SameText(name, base) || size < 0)
          engine.RaiseError(KORVEX_BADSIGNATURE, {.DatabaseName = GetDisplayName(), .TableName = backup.FileName});
      }
      DoLog("Restoring table " + base + " (" + kinds[part] + ") " + std::to_string(size) + " bytes");
      TEngineFile file(&engine);
      file.FileName = engine.GetUniqueFileName(Path(), kStagingExtension, inMemory);
      file.InMemory = inMemory;
      // Noted before the file is opened, so that a failed open or a copy cut short is cleaned up
      // by dropStaged as well.
      staged.push_back(file.FileName);
      file.Open();
      std::string label = base + " (" + kinds[part] + ")";
      file.CopyFromEngineFile(backup, size, GetProgressStep(),
                              [&](const std::string&, int percent) { CopyProgress(label, percent); });
      file.Close();
    }
  } catch (...) {
    dropStaged();
    throw;
  }

  // Then the staged files take the tables' names; a failure puts back what
  // was replaced.
  struct Swap {
    std::string Target;
    std::string Replaced;
  };
  std::vector<Swap> done;
  try {
    for (int part = 0; part < parts; ++part) {
      Swap swap{TableFileName(base, *extensions[part]), {}};
      if (engine.FileExists(swap.Target, inMemory)) {
        swap.Replaced = engine.GetUniqueFileName(Path(), kReplacedExtension, inMemory);
        // Clears the chosen name, so that the rename on the next step finds no file in its way.
        engine.DeleteFile(swap.Replaced, inMemory);
        CheckResult(engine.RenameFile(swap.Target, inMemory, swap.Replaced), base);
      }
      int32_t result = engine.RenameFile(staged[static_cast<size_t>(part)], inMemory, swap.Target);
      // This part is not yet in done, so the handler below would not undo it; its old file is put
      // back here, before CheckResult raises the error.
      if (result < 0 && !swap.Replaced.empty()) engine.RenameFile(swap.Replaced, inMemory, swap.Target);
      CheckResult(result, base);
      done.push_back(std::move(swap));
    }
  } catch (...) {
    // If the data file was swapped and the index rename then failed, the old index is already
    // back, and this loop deletes the new data file and renames the old one to its place. The
    // target must be deleted first to free the name.
    for (auto swap = done.rbegin(); swap != done.rend(); ++swap) {
      engine.DeleteFile(swap->Target, inMemory);
      if (!swap->Replaced.empty()) engine.RenameFile(swap->Replaced, inMemory, swap->Target);
    }
    // Removes the staging files that were not yet renamed, such as the BLOB file when the index
    // failed.
    dropStaged();
    throw;
  }
  // The old files are deleted only when every part is in place, since until then they are needed
  // to undo the swap.
  for (const Swap& swap : done)
    if (!swap.Replaced.empty()) engine.DeleteFile(swap.Replaced, inMemory);
  DoLog("Restore of table " + base + " completed");
}

}  // namespace korvex
