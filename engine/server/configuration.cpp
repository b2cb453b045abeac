/*
 * Keeps the server's users, databases, procedures, events and settings in memory and stores them
 * in one file that is compressed and enciphered behind a plain version number. LoadConfiguration
 * reads that file, or its backup copy, or sets defaults when there is none; after that, each
 * stored change edits the maps and rewrites the file through SaveConfiguration. ParseBody and
 * BuildBody must agree on the order and width of the items. The public operations share lock_ and
 * call one another while holding it, so it has to be a lock that its owner can take again.
 */
#include "engine/server/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/session/data_engine.h"
#include "engine/values/md5.h"
#include "engine/storage/scramble.h"
#include "engine/storage/service_hooks.h"
#include "engine/values/text_primitives.h"
#include "engine/server/password_hash.h"
#include "platform/os/disk_calls.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace fs = std::filesystem;

namespace {

// The longest text in the file. Writers cut texts to it and TBodyReader::Text rejects a longer one
// as damage, so an uncut text must never reach the file.
constexpr size_t kMaxText = 255;
// Limits both the file as read and the body after decompression. It also keeps the sizes well
// inside the int32_t that the engine's buffer calls take.
constexpr size_t kMaxBodyLength = 64u * 1024 * 1024;
// From this version on the body is compressed and enciphered.
constexpr int64_t kVersionPackedBody = 40000;

// Appends items to a growing byte buffer in the layout that TBodyReader reads back. There are no
// tags or separators, so only the order of the calls says what an item is.
class TBodyWriter {
 public:
  void Bytes(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + count);
  }
  // Writes the lowest byte first whatever the machine's own order: UInt(300, 2) appends 44 and
  // then 1, since 300 = 1 * 256 + 44. Bits above the given width are dropped.
  void UInt(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  // The bit pattern is copied with memcpy and written as an integer, so the value comes back
  // exactly.
  void Double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    UInt(bits, 8);
  }
  // A text is its length in 4 bytes and then its characters without a terminator; "abc" takes 7
  // bytes. Anything past 255 bytes is cut off.
  void Text(const std::string& text) {
    const size_t n = std::min(text.size(), kMaxText);
    UInt(n, 4);
    Bytes(text.data(), n);
  }
  std::vector<uint8_t> out;
};

// Walks through a body from front to back and throws EConfigurationError as soon as an item does
// not fit. It refers to the caller's bytes without copying them, so that buffer must outlive the
// reader.
class TBodyReader {
 public:
  // Files older than 4.00 keep the characters of their texts scrambled.
  TBodyReader(const std::vector<uint8_t>& data, bool scrambledTexts)
      : data_(data), scrambledTexts_(scrambledTexts) {}
  void Bytes(void* destination, size_t count) {
    Need(count);
    std::memcpy(destination, data_.data() + position_, count);
    position_ += count;
  }
  uint64_t UInt(int width) {
    Need(static_cast<size_t>(width));
    uint64_t value = 0;
    // Each byte is widened to 64 bits before the shift, because an 8-byte value shifts by up to 56
    // bits, more than an int can hold.
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(data_[position_ + i]) << (8 * i);
    position_ += static_cast<size_t>(width);
    return value;
  }
  double Double() {
    const uint64_t bits = UInt(8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  std::string Text() {
    const auto length = static_cast<int32_t>(UInt(4));
    // The length is taken as signed, so a damaged value with the top bit set shows up as negative.
    // Both checks come before the string is allocated.
    if (length < 0 || static_cast<size_t>(length) > kMaxText) Damaged();
    std::string text(static_cast<size_t>(length), '\0');
    Bytes(text.data(), text.size());
    if (scrambledTexts_) ScrambleBytes(text.data(), text.size());
    return text;
  }
  // A count of entries that each take at least minEntrySize bytes.
  uint32_t Count(size_t minEntrySize) {
    const auto count = static_cast<int32_t>(UInt(4));
    // Compares by division, so that a huge count cannot overflow a product. With 100 bytes left
    // and entries of at least 17 bytes, 5 entries are possible and a count of 6 is damage. This
    // stops a bad count before any loop starts on it.
    if (count < 0 || static_cast<size_t>(count) > (data_.size() - position_) / minEntrySize) Damaged();
    return static_cast<uint32_t>(count);
  }
  bool AtEnd() const { return position_ == data_.size(); }
  [[noreturn]] static void Damaged() { throw EConfigurationError("Configuration body damaged"); }

 private:
  void Need(size_t count) {
    // Written as a subtraction because position_ never passes the end, so the right side cannot
    // wrap, whereas adding count to position_ could.
    if (count > data_.size() - position_) Damaged();
  }
  const std::vector<uint8_t>& data_;
  bool scrambledTexts_;
  size_t position_ = 0;
};

// Folders of databases are stored with backslashes; ExpandDirectory turns them into slashes again
// before the path is used.
std::string Backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

template <typename Map>
bool Has(const Map& map, const std::string& name) {
  return map.find(name) != map.end();
}

// The first pattern that matches decides, in the order of the list, even if a later one would
// grant more; rights of several matches are not combined. A user whom no pattern matches gets 0,
// which is no right at all.
uint32_t FirstMatchingRights(const TRightsList& users, const std::string& userName) {
  for (const auto& [pattern, rights] : users)
    if (MatchesPattern(userName, pattern)) return rights;
  return 0;
}

}  // namespace

// Compares byte by byte in lower case, and a shorter text comes before a longer one that starts
// with it: "Bob" sorts before "bobby". Two names are equal when neither is less, so "Bob" and
// "BOB" are the same key in a map with this order. The casts to unsigned char are needed because
// std::tolower is undefined for negative values.
bool TCaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// A lone "*" matches everything, the empty text included, without going through the wildcard
// matcher.
bool MatchesPattern(const std::string& text, const std::string& pattern) {
  if (pattern == "*") return true;
  return WildcardMatch(text, pattern, false, "", false);
}

TConfiguration::TConfiguration(TDataEngine& engine, std::string fileName)
    : engine_(engine), fileName_(std::move(fileName)) {
  settings_.TempFolder = platform::os::GetTempFolder();
  // The cipher exists from the start, so a configuration can be loaded or saved even if
  // SetPassword is never called. Its key is the 16-byte MD5 digest of the password.
  const MD5Digest key = MD5OfString(password_);
  cipher_ = engine_.CryptoInit(key.data(), 16);
}

TConfiguration::~TConfiguration() = default;

// Changes the key used for reading and writing the file, so it must be called before
// LoadConfiguration if the file was saved under another password. Nothing is written here: a file
// already on disk stays under the old key until the next save.
void TConfiguration::SetPassword(const std::string& password) {
  std::lock_guard guard(lock_);
  if (!TCaseInsensitiveLess()(password, password_) && !TCaseInsensitiveLess()(password_, password)) return;
  password_ = password;
  const MD5Digest key = MD5OfString(password_);
  cipher_ = engine_.CryptoInit(key.data(), 16);
}

// Replaces the ending ".scf", in any case, and otherwise appends: "server.SCF" gives "server.scb"
// and "server.cfg" gives "server.cfg.scb". The name is always different from the file's own, which
// SaveConfiguration relies on when it writes both.
std::string TConfiguration::BackupFileName() const {
  const fs::path path(fileName_);
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  if (extension == ".scf") return fileName_.substr(0, fileName_.size() - 4) + ".scb";
  return fileName_ + ".scb";
}

void TConfiguration::Log(TLogKind kind, const std::string& text) {
  if (log_) log_(kind, TLogCategory::Configuration, text);
}

// ---- Loading and saving -------------------------------------------------------------

void TConfiguration::LoadConfiguration() {
  std::lock_guard guard(lock_);
  std::error_code error;
  if (!firstAdminPassword_.empty() && firstAdminPassword_ == kOldDefaultAdministratorPassword)
    throw EConfigurationError("The administrator password given is the old built-in default: choose another one");
  // With no file this is a first start. Defaults are set, and a file is written only if an
  // administrator could be created. Without a first password nothing is saved, so the next start
  // is a first start again and can still be given one.
  if (!fs::exists(fileName_, error)) {
    SetDefaultConfiguration();
    changed_ = false;
    if (Has(users_, kDefaultAdministratorName)) {
      Log(TLogKind::Information, std::string("Administrator ") + kDefaultAdministratorName +
                                     " created with the password given at the first start");
      MarkChangedAndSave();
    } else {
      Log(TLogKind::Warning, "No administrator created: no first administrator password was given");
    }
    return;
  }
  try {
    // LoadFile puts the former state back when it throws, so the attempt with the backup does not
    // start from a half-read first file.
    LoadFile(fileName_);
  } catch (const std::exception& first) {
    const std::string backup = BackupFileName();
    bool loaded = false;
    if (fs::exists(backup, error)) {
      try {
        LoadFile(backup);
        loaded = true;
        Log(TLogKind::Warning, "Configuration file corrupted or invalid, server starting from its backup copy");
      } catch (const std::exception&) {
      }
    }
    // Neither file could be used. Starting with defaults here would replace the administrator's
    // users and rights with an almost empty configuration, so the start is refused instead.
    if (!loaded) {
      Log(TLogKind::Error, "Configuration file corrupted or invalid, server not started");
      throw EConfigurationError("The configuration file '" + fileName_ +
                                "' is damaged or cannot be deciphered with the configuration password, and no "
                                "usable backup copy exists: the server cannot start");
    }
  }
  changed_ = false;
  // Must run before the test of plainPasswordsRead_, since it sets that flag when it replaces a
  // password and relies on the save that follows.
  ReplaceOldDefaultPasswords();
  // Passwords that a file held in the clear are replaced by their hashes on
  // disk at once.
  if (plainPasswordsRead_) {
    plainPasswordsRead_ = false;
    changed_ = true;
    SaveConfiguration();
  }
}

// A file is an 8-byte version, lowest byte first, and then the body. Version 42300, for example,
// begins with the bytes 3C A5 and six zeros. The version is never enciphered, because it decides
// whether the body has to be deciphered at all.
void TConfiguration::LoadFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) throw EConfigurationError("Cannot open the configuration file");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 8 || bytes.size() > kMaxBodyLength) throw EConfigurationError("Configuration file damaged");
  int64_t version = 0;
  for (int i = 0; i < 8; ++i) version |= static_cast<int64_t>(bytes[i]) << (8 * i);
  // The sign test matters because the top byte is shifted into the sign bit. A version of 50000 or
  // more is refused rather than parsed with a layout this code does not know.
  if (version <= 0 || version > 49999) throw EConfigurationError("Configuration file of an unsupported version");
  std::vector<uint8_t> plain(bytes.begin() + 8, bytes.end());
  if (version >= kVersionPackedBody) {
    // Undoes SaveConfiguration's steps in reverse: first decipher, then decompress. A wrong
    // password gives bytes that are unlikely to decompress or parse, which is reported like a
    // damaged file.
    engine_.DecryptBuffer(*cipher_, plain.data(), static_cast<int32_t>(plain.size()));
    plain = engine_.DecompressBuffer(plain.data(), static_cast<int32_t>(plain.size()), kMaxBodyLength);
  }
  // Parse into a copy so that a damaged file leaves nothing half-read behind.
  TConfiguration* self = this;
  // The members are moved aside as copies and ParseBody fills the real ones. They are emptied
  // first, because parsing appends to the address lists and inserts into the maps, so old entries
  // would otherwise survive next to the new ones.
  auto savedSettings = settings_;
  auto savedUsers = users_;
  auto savedDatabases = databases_;
  auto savedProcedures = procedures_;
  auto savedEvents = events_;
  try {
    settings_ = TServerConfigSettings{};
    users_.clear();
    databases_.clear();
    procedures_.clear();
    events_.clear();
    self->ParseBody(plain, version);
  } catch (...) {
    settings_ = std::move(savedSettings);
    // Brings the separately held numbers back in line with the restored settings.
    PublishUnlockedSettings();
    users_ = std::move(savedUsers);
    databases_ = std::move(savedDatabases);
    procedures_ = std::move(savedProcedures);
    events_ = std::move(savedEvents);
    throw;
  }
}

// Reads the items in exactly the order in which BuildBody writes them; the version tests cover
// items that older files lack. BuildBody writes them without any test, so a new item needs a test
// here, a line there and a higher version number. Duplicate names do not fail: emplace keeps the
// first entry.
void TConfiguration::ParseBody(const std::vector<uint8_t>& body, int64_t version) {
  // Before 4.00 the items lie in the file as they are, with scrambled texts,
  // one-byte database rights and neither procedures nor events.
  const bool old = version < kVersionPackedBody;
  TBodyReader in(body, old);
  for (auto* list : {&settings_.AuthorizedAddresses, &settings_.BlockedAddresses}) {
    const uint32_t count = in.Count(4);
    for (uint32_t i = 0; i < count; ++i) list->push_back(in.Text());
  }
  settings_.DenyLogins = in.UInt(1) != 0;
  settings_.MaxConnections = static_cast<uint16_t>(in.UInt(2));
  settings_.SessionTimeout = static_cast<uint16_t>(in.UInt(2));
  settings_.DeadSessionInterval = static_cast<uint16_t>(in.UInt(2));
  settings_.DeadSessionExpiry = static_cast<uint16_t>(in.UInt(2));
  settings_.MaxDeadSessions = static_cast<uint16_t>(in.UInt(2));
  settings_.TempFolder = in.Text();
  bool plainPasswords = false;
  // The smallest user is 17 bytes: four empty texts of 4 bytes each and the administrator flag.
  // The connection limit is not counted, since files before 40900 do not have it.
  uint32_t count = in.Count(17);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = in.Text();
    TConfigUser user;
    user.Title = in.Text();
    std::string password = in.Text();
    user.Description = in.Text();
    user.Administrator = in.UInt(1) != 0;
    if (version >= 40900) user.MaxConnections = static_cast<uint16_t>(in.UInt(2));
    // A value that is not in the form of a hash is taken as a password in the clear and hashed at
    // once, so memory holds only hashes. The local flag makes LoadConfiguration save the file
    // again.
    if (!IsPasswordHash(password)) {
      password = HashPassword(password);
      plainPasswords = true;
    }
    user.PasswordHash = std::move(password);
    users_.emplace(name, std::move(user));
  }
  // At least 12 bytes: the name's and the folder's lengths and the number of users. A user entry
  // takes at least its pattern's length plus the rights, which are 5 bytes in old files and 8 in
  // later ones.
  count = in.Count(12);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = in.Text();
    TConfigDatabase database;
    if (version >= 42200) database.Description = in.Text();
    database.Directory = in.Text();
    const uint32_t users = in.Count(old ? 5 : 8);
    for (uint32_t j = 0; j < users; ++j) {
      std::string pattern = in.Text();
      const auto rights = static_cast<uint32_t>(in.UInt(old ? 1 : 4));
      database.Users.emplace(std::move(pattern), rights);
    }
    databases_.emplace(name, std::move(database));
  }
  // Packed files up to version 40400 have no procedures, and their events follow the databases
  // directly.
  if (version > 40400) {
    count = in.Count(8);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = in.Text();
      TConfigProcedure procedure;
      if (version >= 42300) procedure.Description = in.Text();
      const uint32_t users = in.Count(8);
      for (uint32_t j = 0; j < users; ++j) {
        std::string pattern = in.Text();
        const auto rights = static_cast<uint32_t>(in.UInt(4));
        procedure.Users.emplace(std::move(pattern), rights);
      }
      procedures_.emplace(name, std::move(procedure));
    }
  }
  if (old) {
    // Nothing may follow the databases of such a file.
    if (!in.AtEnd()) TBodyReader::Damaged();
    ClampSettings();
    plainPasswordsRead_ = plainPasswords;
    return;
  }
  // The parts of the sum are the lengths of name and description, the run kind, four dates and
  // times, the interval, the days, two single bytes, the months and the last run: 74 bytes for an
  // event with empty texts.
  count = in.Count(8 + 1 + 32 + 4 + 7 + 2 + 12 + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = in.Text();
    TConfigEvent event;
    event.Description = in.Text();
    event.RunKind = static_cast<uint8_t>(in.UInt(1));
    event.StartDate = in.Double();
    event.EndDate = in.Double();
    event.StartTime = in.Double();
    event.EndTime = in.Double();
    // Only the low 16 bits are the interval; BuildBody puts two of the day flags into the upper
    // half, and the days are read in full from their own item below.
    event.Interval = static_cast<uint16_t>(in.UInt(4) & 0xFFFF);
    in.Bytes(event.Days, 7);
    event.DayOfMonth = static_cast<uint8_t>(in.UInt(1));
    event.Weekday = static_cast<uint8_t>(in.UInt(1));
    in.Bytes(event.Months, 12);
    event.LastRun = in.Double();
    events_.emplace(name, std::move(event));
  }
  ClampSettings();
  // Set only after the whole body has been read, so a file that fails halfway does not ask for a
  // save.
  plainPasswordsRead_ = plainPasswords;
}

// Writes the current layout, whatever version the file was loaded from. The caller must hold
// lock_, as the maps are walked without taking it here. Running and RunStamp of an event are left
// out: they describe a run in progress and mean nothing after a restart.
std::vector<uint8_t> TConfiguration::BuildBody() const {
  TBodyWriter out;
  for (const auto* list : {&settings_.AuthorizedAddresses, &settings_.BlockedAddresses}) {
    out.UInt(list->size(), 4);
    for (const auto& text : *list) out.Text(text);
  }
  out.UInt(settings_.DenyLogins ? 1 : 0, 1);
  out.UInt(settings_.MaxConnections, 2);
  out.UInt(settings_.SessionTimeout, 2);
  out.UInt(settings_.DeadSessionInterval, 2);
  out.UInt(settings_.DeadSessionExpiry, 2);
  out.UInt(settings_.MaxDeadSessions, 2);
  out.Text(settings_.TempFolder);
  out.UInt(users_.size(), 4);
  for (const auto& [name, user] : users_) {
    out.Text(name);
    out.Text(user.Title);
    out.Text(user.PasswordHash);
    out.Text(user.Description);
    out.UInt(user.Administrator ? 1 : 0, 1);
    out.UInt(user.MaxConnections, 2);
  }
  out.UInt(databases_.size(), 4);
  for (const auto& [name, database] : databases_) {
    out.Text(name);
    out.Text(database.Description);
    out.Text(database.Directory);
    out.UInt(database.Users.size(), 4);
    for (const auto& [pattern, rights] : database.Users) {
      out.Text(pattern);
      out.UInt(rights, 4);
    }
  }
  out.UInt(procedures_.size(), 4);
  for (const auto& [name, procedure] : procedures_) {
    out.Text(name);
    out.Text(procedure.Description);
    out.UInt(procedure.Users.size(), 4);
    for (const auto& [pattern, rights] : procedure.Users) {
      out.Text(pattern);
      out.UInt(rights, 4);
    }
  }
  out.UInt(events_.size(), 4);
  for (const auto& [name, event] : events_) {
    out.Text(name);
    out.Text(event.Description);
    out.UInt(event.RunKind, 1);
    out.Double(event.StartDate);
    out.Double(event.EndDate);
    out.Double(event.StartTime);
    out.Double(event.EndTime);
    // The 4-byte item holds the interval below and the first two day flags above. An interval of 5
    // with the flags 1 and 0 gives 0x00010005, written as 05 00 01 00, and the reader's mask gets
    // 5 back.
    out.UInt(event.Interval | static_cast<uint32_t>(event.Days[0]) << 16 | static_cast<uint32_t>(event.Days[1]) << 24,
             4);
    out.Bytes(event.Days, 7);
    out.UInt(event.DayOfMonth, 1);
    out.UInt(event.Weekday, 1);
    out.Bytes(event.Months, 12);
    out.Double(event.LastRun);
  }
  // The buffer is a member of a local object, so without std::move the return would copy it.
  return std::move(out.out);
}

// Writes a second file beside the target and renames it over the old one, so the name refers
// either to the complete old contents or to the complete new ones. The temporary file must be in
// the same folder, since rename does not work across file systems. Every failure removes it and
// throws.
void TConfiguration::WriteFileAtomically(const std::string& name, const std::vector<uint8_t>& bytes) {
  const platform::os::DiskCalls& disk = platform::os::ActiveDiskCalls();
  const std::string temporary = name + ".tmp";
  // Mode 0600 lets only the server's account read the file, which holds password hashes and
  // rights.
  const int fd = disk.open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw EConfigurationError(std::string("cannot create ") + temporary + ": " + std::strerror(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop continues from what was written. An
    // interruption by a signal (EINTR) is repeated and not treated as a failure.
    const ssize_t n = disk.write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close and unlink, either of which can change errno and so put the wrong reason
      // into the message.
      const int saved = errno;
      disk.close(fd);
      disk.unlink(temporary.c_str());
      throw EConfigurationError(std::string("cannot write ") + temporary + ": " + std::strerror(saved));
    }
    written += static_cast<size_t>(n);
  }
  // The contents are forced to disk before the rename; otherwise a power failure could leave the
  // new name pointing to a file whose data never arrived.
  const bool synced = disk.fsync(fd) == 0;
  const int syncError = errno;
  disk.close(fd);
  // After a failed fsync the rename is not tried, so the old file stays in place. The message then
  // uses the error kept from fsync, and otherwise the one that rename has just set.
  if (!synced || disk.rename(temporary.c_str(), name.c_str()) != 0) {
    const int saved = synced ? errno : syncError;
    disk.unlink(temporary.c_str());
    throw EConfigurationError(std::string("cannot replace ") + name + ": " + std::strerror(saved));
  }
}

// Copies the present file to the backup name before writing the new one, so the backup is one save
// behind. A failure is logged and not thrown: the change stays in force in memory, and the
// operation that asked for the save carries on.
void TConfiguration::SaveConfiguration() {
  std::lock_guard guard(lock_);
  if (!changed_) return;
  try {
    std::error_code error;
    if (fs::exists(fileName_, error)) {
      std::ifstream previous(fileName_, std::ios::binary);
      std::vector<uint8_t> copy((std::istreambuf_iterator<char>(previous)), std::istreambuf_iterator<char>());
      WriteFileAtomically(BackupFileName(), copy);
    }
    const std::vector<uint8_t> body = BuildBody();
    // Compression must come first, because enciphered bytes have no patterns left to compress.
    std::vector<uint8_t> packed = engine_.CompressBuffer(body.data(), static_cast<int32_t>(body.size()), 9);
    engine_.EncryptBuffer(*cipher_, packed.data(), static_cast<int32_t>(packed.size()));
    std::vector<uint8_t> file(8 + packed.size());
    // The version goes in front of the enciphered part, in the byte order that LoadFile reads.
    for (int i = 0; i < 8; ++i) file[static_cast<size_t>(i)] = static_cast<uint8_t>(kConfigurationVersion >> (8 * i));
    std::memcpy(file.data() + 8, packed.data(), packed.size());
    WriteFileAtomically(fileName_, file);
  } catch (const std::exception& error) {
    Log(TLogKind::Error, std::string("Server could not save configuration file to disk - ") + error.what());
  }
}

void TConfiguration::SetDefaultConfiguration() {
  std::lock_guard guard(lock_);
  ApplyDefaults();
}

// Accepts every address through the single pattern "*" and sets the usual limits. An administrator
// is created only when a first password was given, so a server never starts with an account whose
// password is built in.
void TConfiguration::ApplyDefaults() {
  settings_.AuthorizedAddresses.push_back("*");
  settings_.DenyLogins = false;
  settings_.MaxConnections = 100;
  settings_.SessionTimeout = 300;
  settings_.DeadSessionInterval = 30;
  settings_.DeadSessionExpiry = 43200;
  settings_.MaxDeadSessions = 64;
  settings_.TempFolder = platform::os::GetTempFolder();
  PublishUnlockedSettings();
  if (!firstAdminPassword_.empty() && !Has(users_, kDefaultAdministratorName)) {
    TConfigUser admin;
    admin.Title = "Server Administrator";
    admin.PasswordHash = HashPassword(firstAdminPassword_);
    admin.Description =
        "Default Administrator - For security reasons please remove after establishing existing users and "
        "administrators";
    admin.Administrator = true;
    admin.MaxConnections = 100;
    users_.emplace(kDefaultAdministratorName, std::move(admin));
  }
}

// Looks for administrators whose hash still matches the old built-in password; other users are not
// checked. With a first password at hand the hash is replaced, otherwise the start is refused by
// an exception that LoadConfiguration passes on. Each check runs the slow password hash once, for
// each administrator.
void TConfiguration::ReplaceOldDefaultPasswords() {
  for (auto& [name, user] : users_) {
    if (!user.Administrator || !VerifyPassword(kOldDefaultAdministratorPassword, user.PasswordHash)) continue;
    if (firstAdminPassword_.empty()) {
      Log(TLogKind::Error, "Administrator " + name + " still has the old default password, server not started");
      throw EConfigurationError("The administrator '" + name +
                                "' still has the old built-in default password: start the server once with a "
                                "new administrator password to replace it");
    }
    user.PasswordHash = HashPassword(firstAdminPassword_);
    Log(TLogKind::Warning, "The old default password of administrator " + name +
                               " was replaced by the password given at start");
    plainPasswordsRead_ = true;  // saved at once below
  }
}

// Brings loaded or submitted settings into the range the server works with: a session timeout of
// at least 60, an interval of at least 1, and a folder that fits a stored text. A timeout of 0
// becomes 60. It ends by publishing the numbers, so callers need not.
void TConfiguration::ClampSettings() {
  settings_.SessionTimeout = std::max<uint16_t>(settings_.SessionTimeout, 60);
  settings_.DeadSessionInterval = std::max<uint16_t>(settings_.DeadSessionInterval, 1);
  if (settings_.TempFolder.size() > kMaxText) settings_.TempFolder.resize(kMaxText);
  PublishUnlockedSettings();
}

// Copies four numbers from settings_ into members of their own. Code that assigns settings_ has to
// call this afterwards, directly or through ClampSettings, or those members keep the old values.
void TConfiguration::PublishUnlockedSettings() {
  sessionTimeout_ = settings_.SessionTimeout;
  deadSessionInterval_ = settings_.DeadSessionInterval;
  deadSessionExpiry_ = settings_.DeadSessionExpiry;
  maxDeadSessions_ = settings_.MaxDeadSessions;
}

// Creates the folder for temporary files if it is missing and falls back to the system's own when
// that fails. The fallback is not saved here, so the configured folder stays in the file until
// some other change is stored.
void TConfiguration::CheckTempFolder() {
  std::lock_guard guard(lock_);
  std::error_code error;
  const std::string folder = ExpandDirectory(settings_.TempFolder);
  if (fs::exists(folder, error)) return;
  fs::create_directories(folder, error);
  if (error) settings_.TempFolder = platform::os::GetTempFolder();
}

void TConfiguration::MarkChangedAndSave() {
  changed_ = true;
  SaveConfiguration();
}

std::string TConfiguration::TempFolderPath() { return ExpandDirectory(GetSettings().TempFolder); }

// Accepts either kind of slash and places a relative folder under the current one: with "/srv/app"
// as current folder, "data\sales" becomes "/srv/app/data/sales". Parts such as ".." are resolved
// in the text alone, without looking at the disk or at symbolic links.
std::string TConfiguration::ExpandDirectory(const std::string& directory) const {
  std::string text = directory;
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path path(text);
  if (path.is_relative()) path = fs::path(platform::os::GetCurrentFolder()) / path;
  return path.lexically_normal().string();
}

// An empty folder passes without touching the disk. Otherwise missing parent folders are created
// as well, and the final test makes sure that the path is a folder and not, say, a file of that
// name.
bool TConfiguration::ProvideDirectory(const std::string& directory) {
  if (directory.empty()) return true;
  std::error_code error;
  const std::string full = ExpandDirectory(directory);
  if (fs::is_directory(full, error)) return true;
  fs::create_directories(full, error);
  return !error && fs::is_directory(full, error);
}

// ---- Checks ---------------------------------------------------------------------------

bool TConfiguration::IsAddressAllowed(const std::string& address) {
  std::lock_guard guard(lock_);
  const bool authorised = std::any_of(settings_.AuthorizedAddresses.begin(), settings_.AuthorizedAddresses.end(),
                                      [&](const std::string& p) { return MatchesPattern(address, p); });
  if (!authorised) return false;
  return std::none_of(settings_.BlockedAddresses.begin(), settings_.BlockedAddresses.end(),
                      [&](const std::string& p) { return MatchesPattern(address, p); });
}

bool TConfiguration::CheckLogin(const std::string& userName, const std::string& password) {
  // The hash is copied out under the lock so that the verification can run without it. A password
  // changed in between does not affect a check already under way.
  std::string stored;
  bool known = false;
  {
    std::lock_guard guard(lock_);
    const auto found = users_.find(userName);
    if (found != users_.end()) {
      stored = found->second.PasswordHash;
      known = true;
    }
  }
  // Hashing is slow: never under the lock every connection takes. An unknown
  // user costs the same work, so timing tells nothing.
  if (!known) {
    // The hash for unknown users is made once, at the first such login, and reused afterwards. The
    // result of the verification is dropped, since only its cost is wanted.
    static const std::string dummy = HashPassword("unused");
    VerifyPassword(password, dummy);
    return false;
  }
  return VerifyPassword(password, stored);
}

bool TConfiguration::IsAdministrator(const std::string& userName) {
  std::lock_guard guard(lock_);
  const auto found = users_.find(userName);
  return found != users_.end() && found->second.Administrator;
}

// Counts a connection if the user is still below the limit: with a limit of 2 the third call
// returns false and changes nothing. A limit of 0 refuses every connection. Each call that
// returned true needs one RemoveUserConnection, or the place stays taken.
bool TConfiguration::AddUserConnection(const std::string& userName) {
  std::lock_guard guard(lock_);
  const auto found = users_.find(userName);
  if (found == users_.end() || found->second.Connections + 1 > found->second.MaxConnections) return false;
  ++found->second.Connections;
  return true;
}

void TConfiguration::RemoveUserConnection(const std::string& userName) {
  std::lock_guard guard(lock_);
  const auto found = users_.find(userName);
  // The test against 0 keeps a surplus call from wrapping the count. A user deleted in the
  // meantime is simply not found.
  if (found != users_.end() && found->second.Connections > 0) --found->second.Connections;
}

// Returns false both for an unknown database and for a user without the read right, and leaves
// directory as it was. On success the path is expanded and ready for use, unlike the stored text
// that GetDatabase returns.
bool TConfiguration::GetDatabaseDirectory(const std::string& userName, const std::string& databaseName,
                                          std::string& directory) {
  std::lock_guard guard(lock_);
  const auto found = databases_.find(databaseName);
  if (found == databases_.end()) return false;
  if (!IsAdministrator(userName) && (FirstMatchingRights(found->second.Users, userName) & RightRead) == 0)
    return false;
  directory = ExpandDirectory(found->second.Directory);
  return true;
}

// An administrator has all rights before the database is even looked up, so the result does not
// show whether it exists. For other users an unknown database gives 0.
uint32_t TConfiguration::GetDatabaseRights(const std::string& userName, const std::string& databaseName) {
  std::lock_guard guard(lock_);
  if (IsAdministrator(userName)) return GetAllRights();
  const auto found = databases_.find(databaseName);
  return found == databases_.end() ? 0 : FirstMatchingRights(found->second.Users, userName);
}

// An unknown procedure is refused even to an administrator. Other users need bit 1 in the rights
// of the first pattern that matches them.
bool TConfiguration::CanExecuteProcedure(const std::string& userName, const std::string& procedureName) {
  std::lock_guard guard(lock_);
  const auto found = procedures_.find(procedureName);
  if (found == procedures_.end()) return false;
  return IsAdministrator(userName) || (FirstMatchingRights(found->second.Users, userName) & 1) != 0;
}

// ---- Lists ----------------------------------------------------------------------------

std::vector<std::string> TConfiguration::GetUserNames() {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : users_) names.push_back(entry.first);
  return names;
}

std::vector<std::string> TConfiguration::GetEventNames() {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : events_) names.push_back(entry.first);
  return names;
}

// With onlyPermitted false the user name has no effect, which is how the administration port gets
// the full list with an empty name. Otherwise a database is listed when the user is an
// administrator or has the read right.
std::vector<std::string> TConfiguration::GetDatabaseNames(const std::string& userName, bool onlyPermitted) {
  std::lock_guard guard(lock_);
  const bool admin = IsAdministrator(userName);
  std::vector<std::string> names;
  for (const auto& [name, database] : databases_)
    if (!onlyPermitted || admin || (FirstMatchingRights(database.Users, userName) & RightRead) != 0)
      names.push_back(name);
  return names;
}

std::vector<std::string> TConfiguration::GetProcedureNames(const std::string& userName, bool onlyPermitted) {
  std::lock_guard guard(lock_);
  const bool admin = IsAdministrator(userName);
  std::vector<std::string> names;
  for (const auto& [name, procedure] : procedures_)
    if (!onlyPermitted || admin || (FirstMatchingRights(procedure.Users, userName) & 1) != 0) names.push_back(name);
  return names;
}

bool TConfiguration::GetDatabaseUserNames(const std::string& databaseName, std::vector<std::string>& list) {
  std::lock_guard guard(lock_);
  list.clear();
  const auto found = databases_.find(databaseName);
  if (found == databases_.end()) return false;
  for (const auto& entry : found->second.Users) list.push_back(entry.first);
  return true;
}

bool TConfiguration::GetProcedureUserNames(const std::string& procedureName, std::vector<std::string>& list) {
  std::lock_guard guard(lock_);
  list.clear();
  const auto found = procedures_.find(procedureName);
  if (found == procedures_.end()) return false;
  for (const auto& entry : found->second.Users) list.push_back(entry.first);
  return true;
}

// ---- Changes --------------------------------------------------------------------------

bool TConfiguration::AddUser(const std::string& name, const std::string& password, const std::string& description,
                             bool administrator, uint16_t maxConnections) {
  // Hashed even if the name is then refused, since the check of the name needs the lock and the
  // hashing must stay outside it.
  const std::string hash = HashPassword(password);  // slow: before the lock
  std::lock_guard guard(lock_);
  if (name.empty() || Has(users_, name)) return false;
  TConfigUser user;
  user.PasswordHash = hash;
  user.Description = description.substr(0, kMaxText);
  user.Administrator = administrator;
  user.MaxConnections = maxConnections;
  users_.emplace(name.substr(0, kMaxText), std::move(user));
  MarkChangedAndSave();
  return true;
}

// Replaces password, description, role and limit together; there is no value that means "leave the
// password as it is". The title and the count of open connections are kept. A limit lowered below
// that count closes nothing, but new connections are refused until enough have ended.
bool TConfiguration::ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                                bool administrator, uint16_t maxConnections) {
  const std::string hash = HashPassword(password);  // slow: before the lock
  std::lock_guard guard(lock_);
  const auto found = users_.find(name);
  if (found == users_.end()) return false;
  found->second.PasswordHash = hash;
  found->second.Description = description.substr(0, kMaxText);
  found->second.Administrator = administrator;
  found->second.MaxConnections = maxConnections;
  MarkChangedAndSave();
  return true;
}

bool TConfiguration::SetUserPassword(const std::string& name, const std::string& password) {
  const std::string hash = HashPassword(password);  // slow: before the lock
  std::lock_guard guard(lock_);
  const auto found = users_.find(name);
  if (found == users_.end()) return false;
  found->second.PasswordHash = hash;
  MarkChangedAndSave();
  return true;
}

// Removes only the user's own entry. Patterns in the rights lists of databases and procedures
// stay, as they may also match other users.
bool TConfiguration::DeleteUser(const std::string& name) {
  std::lock_guard guard(lock_);
  if (users_.erase(name) == 0) return false;
  MarkChangedAndSave();
  return true;
}

bool TConfiguration::GetUser(const std::string& name, std::string& description, bool& administrator,
                             uint16_t& maxConnections) {
  std::lock_guard guard(lock_);
  const auto found = users_.find(name);
  if (found == users_.end()) return false;
  description = found->second.Description;
  administrator = found->second.Administrator;
  maxConnections = found->second.MaxConnections;
  return true;
}

// Refuses an empty or existing name before the folder is touched, so a duplicate creates nothing
// on disk. directoryFailed is set to false first and becomes true only when the folder could not
// be provided, so the caller can tell the two refusals apart.
bool TConfiguration::AddDatabase(const std::string& name, const std::string& description,
                                 const std::string& directory, bool& directoryFailed) {
  std::lock_guard guard(lock_);
  directoryFailed = false;
  if (name.empty() || Has(databases_, name)) return false;
  if (!ProvideDirectory(directory)) {
    directoryFailed = true;
    return false;
  }
  TConfigDatabase database;
  database.Description = description.substr(0, kMaxText);
  database.Directory = Backslashes(directory.substr(0, kMaxText));
  databases_.emplace(name.substr(0, kMaxText), std::move(database));
  MarkChangedAndSave();
  return true;
}

bool TConfiguration::ModifyDatabase(const std::string& name, const std::string& description,
                                    const std::string& directory, bool& directoryFailed) {
  std::lock_guard guard(lock_);
  directoryFailed = false;
  const auto found = databases_.find(name);
  if (found == databases_.end()) return false;
  if (!ProvideDirectory(directory)) {
    directoryFailed = true;
    return false;
  }
  // The iterator found above is still valid here, because lock_ has been held since the lookup.
  found->second.Description = description.substr(0, kMaxText);
  found->second.Directory = Backslashes(directory.substr(0, kMaxText));
  MarkChangedAndSave();
  return true;
}

// Takes the database out of the configuration together with its rights list; the folder and its
// files are not touched.
bool TConfiguration::DeleteDatabase(const std::string& name) {
  std::lock_guard guard(lock_);
  if (databases_.erase(name) == 0) return false;
  MarkChangedAndSave();
  return true;
}

bool TConfiguration::GetDatabase(const std::string& name, std::string& description, std::string& directory) {
  std::lock_guard guard(lock_);
  const auto found = databases_.find(name);
  if (found == databases_.end()) return false;
  description = found->second.Description;
  directory = found->second.Directory;
  return true;
}

namespace {

// These four templates work on databases_ and procedures_ alike, as the entries of both have a
// Users list. They neither lock nor save, which is left to the methods below. False does not say
// whether the owner or the user entry was the reason.
template <typename Map>
bool AddEntryUser(Map& map, const std::string& owner, const std::string& pattern, uint32_t rights) {
  const auto found = map.find(owner);
  // An existing pattern is refused and not overwritten, so changing rights has to go through
  // ModifyEntryUser.
  if (found == map.end() || pattern.empty() || Has(found->second.Users, pattern)) return false;
  found->second.Users.emplace(pattern.substr(0, kMaxText), rights);
  return true;
}

template <typename Map>
bool ModifyEntryUser(Map& map, const std::string& owner, const std::string& pattern, uint32_t rights) {
  const auto found = map.find(owner);
  if (found == map.end()) return false;
  const auto user = found->second.Users.find(pattern);
  if (user == found->second.Users.end()) return false;
  user->second = rights;
  return true;
}

template <typename Map>
bool DeleteEntryUser(Map& map, const std::string& owner, const std::string& pattern) {
  const auto found = map.find(owner);
  return found != map.end() && found->second.Users.erase(pattern) != 0;
}

template <typename Map>
bool GetEntryUser(Map& map, const std::string& owner, const std::string& pattern, uint32_t& rights) {
  const auto found = map.find(owner);
  if (found == map.end()) return false;
  const auto user = found->second.Users.find(pattern);
  if (user == found->second.Users.end()) return false;
  rights = user->second;
  return true;
}

}  // namespace

// Forms the whole body of a method: lock, run the change, save only if it succeeded. The argument
// is evaluated after the lock is taken, and the lock is held until the save has finished. As it
// contains return statements, nothing can follow it in the method.
#define KORVEX_CHANGE(call)    \
  std::lock_guard guard(lock_); \
  if (!(call)) return false;   \
  MarkChangedAndSave();        \
  return true;

bool TConfiguration::AddDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights) {
  KORVEX_CHANGE(AddEntryUser(databases_, database, pattern, rights))
}
bool TConfiguration::ModifyDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights) {
  KORVEX_CHANGE(ModifyEntryUser(databases_, database, pattern, rights))
}
bool TConfiguration::DeleteDatabaseUser(const std::string& database, const std::string& pattern) {
  KORVEX_CHANGE(DeleteEntryUser(databases_, database, pattern))
}
bool TConfiguration::GetDatabaseUser(const std::string& database, const std::string& pattern, uint32_t& rights) {
  std::lock_guard guard(lock_);
  return GetEntryUser(databases_, database, pattern, rights);
}

bool TConfiguration::AddProcedure(const std::string& name, const std::string& description) {
  // The emplace itself detects a duplicate through .second, so the shortened name is the one
  // compared. An empty name stops the expression before anything is inserted.
  KORVEX_CHANGE(!name.empty() && procedures_.emplace(name.substr(0, kMaxText),
                                                     TConfigProcedure{description.substr(0, kMaxText), {}})
                                     .second)
}
bool TConfiguration::ModifyProcedure(const std::string& name, const std::string& description) {
  std::lock_guard guard(lock_);
  const auto found = procedures_.find(name);
  if (found == procedures_.end()) return false;
  found->second.Description = description.substr(0, kMaxText);
  MarkChangedAndSave();
  return true;
}
bool TConfiguration::DeleteProcedure(const std::string& name) { KORVEX_CHANGE(procedures_.erase(name) != 0) }
bool TConfiguration::GetProcedure(const std::string& name, std::string& description) {
  std::lock_guard guard(lock_);
  const auto found = procedures_.find(name);
  if (found == procedures_.end()) return false;
  description = found->second.Description;
  return true;
}
bool TConfiguration::AddProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights) {
  KORVEX_CHANGE(AddEntryUser(procedures_, procedure, pattern, rights))
}
bool TConfiguration::ModifyProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights) {
  KORVEX_CHANGE(ModifyEntryUser(procedures_, procedure, pattern, rights))
}
bool TConfiguration::DeleteProcedureUser(const std::string& procedure, const std::string& pattern) {
  KORVEX_CHANGE(DeleteEntryUser(procedures_, procedure, pattern))
}
bool TConfiguration::GetProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t& rights) {
  std::lock_guard guard(lock_);
  return GetEntryUser(procedures_, procedure, pattern, rights);
}

// Starts the event with a clean run state whatever the caller passed in, so a new event counts as
// never run.
bool TConfiguration::AddEvent(const std::string& name, const TConfigEvent& event) {
  std::lock_guard guard(lock_);
  if (name.empty() || Has(events_, name)) return false;
  TConfigEvent added = event;
  added.LastRun = 0;
  added.Running = false;
  added.RunStamp = 0;
  events_.emplace(name.substr(0, kMaxText), std::move(added));
  MarkChangedAndSave();
  return true;
}

bool TConfiguration::ModifyEvent(const std::string& name, const TConfigEvent& event) {
  std::lock_guard guard(lock_);
  const auto found = events_.find(name);
  if (found == events_.end()) return false;
  // The new definition takes over the run state of the stored event. Without this, changing an
  // event during its run would clear the running mark and lose the time of the last run.
  TConfigEvent changed = event;
  changed.LastRun = found->second.LastRun;
  changed.Running = found->second.Running;
  changed.RunStamp = found->second.RunStamp;
  found->second = std::move(changed);
  MarkChangedAndSave();
  return true;
}

bool TConfiguration::DeleteEvent(const std::string& name) { KORVEX_CHANGE(events_.erase(name) != 0) }

bool TConfiguration::GetEvent(const std::string& name, TConfigEvent& event) {
  std::lock_guard guard(lock_);
  const auto found = events_.find(name);
  if (found == events_.end()) return false;
  event = found->second;
  return true;
}

// Records the stamp given when the run started, not the time of this call: after
// SetEventRunning(name, true, 45000.5) the last run becomes 45000.5, however long the run took. It
// is saved at once, so a restart does not forget the run.
bool TConfiguration::SetEventLastRun(const std::string& name) {
  std::lock_guard guard(lock_);
  const auto found = events_.find(name);
  if (found == events_.end()) return false;
  found->second.LastRun = found->second.RunStamp;
  MarkChangedAndSave();
  return true;
}

// Changes only memory and does not save, since the running mark is not part of the file. The stamp
// is kept when running is false, so SetEventLastRun can be called before or after the end of the
// run is marked.
bool TConfiguration::SetEventRunning(const std::string& name, bool running, double runStamp) {
  std::lock_guard guard(lock_);
  const auto found = events_.find(name);
  if (found == events_.end()) return false;
  found->second.Running = running;
  if (running) found->second.RunStamp = runStamp;
  return true;
}

#undef KORVEX_CHANGE

// Returns a copy made under the lock, so the caller can read it at leisure while others change the
// settings.
TServerConfigSettings TConfiguration::GetSettings() {
  std::lock_guard guard(lock_);
  return settings_;
}

void TConfiguration::SetSettings(const TServerConfigSettings& settings) {
  std::lock_guard guard(lock_);
  // The settings are replaced as a whole, so a caller who wants to change one value starts from
  // GetSettings. Clamping comes before the save, so the file never holds a value outside the
  // range.
  settings_ = settings;
  ClampSettings();
  MarkChangedAndSave();
}

}  // namespace korvex
