/*
 * Checks how a TConfiguration creates, saves, reloads and refuses its file, and the answers it
 * gives about logins, addresses and rights. The fixture gives its tests a folder of their own, and
 * Make() builds a new object on the same file, so a second Make() followed by LoadConfiguration()
 * stands for the server's next start and knows only what reached the disk. The tests share
 * firstPassword with Make(), which hands it over before loading, and they change or clear it
 * between starts. Old, damaged and hostile files are written byte by byte, and those that cannot
 * be accepted must make the load throw EConfigurationError.
 */
#include "engine/server/configuration.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/data_engine.h"
#include "engine/values/md5.h"
#include "engine/storage/scramble.h"
#include "engine/storage/service_hooks.h"
#include "engine/server/password_hash.h"
#include "platform/os/disk_calls.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Returns the file's raw bytes; a file that cannot be opened gives an empty vector, not an error,
// so callers that index the result rely on the file being there.
std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A user's description, administrator flag and connection limit as one text,
// "Ana|0|3"; "missing" when there is no such user.
std::string UserFacts(TConfiguration& config, const std::string& name) {
  std::string description;
  bool administrator = true;  // catches a flag left unset for a plain user
  uint16_t maximum = 0;
  if (!config.GetUser(name, description, administrator, maximum)) return "missing";
  return description + "|" + std::to_string(administrator) + "|" + std::to_string(maximum);
}

// Each test gets an empty folder, and objects made with Make() meet only through the files in it.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test runs in parallel apart; the folder is emptied
    // first in case an earlier run with the same id left one behind.
    folder = fs::temp_directory_path() / ("korvex_config_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fileName = (folder / "dezeru.scf").string();
  }
  void TearDown() override { fs::remove_all(folder); }
  // Returns an object that has not loaded yet, so a test can still set the file's password. The
  // log handler keeps the pointer it is given: the vector must outlive the configuration.
  std::unique_ptr<TConfiguration> Make(std::vector<std::string>* log = nullptr) {
    auto config = std::make_unique<TConfiguration>(engine, fileName);
    config->SetFirstAdministratorPassword(firstPassword);
    if (log != nullptr)
      config->SetLogHandler([log](TLogKind, TLogCategory category, const std::string& text) {
        // Every message the configuration logs has to carry its own category.
        EXPECT_EQ(category, TLogCategory::Configuration);
        log->push_back(text);
      });
    return config;
  }
  // One engine serves all the configurations of a test. As a member of the fixture it outlives the
  // objects made inside the test's body.
  TDataEngine engine;
  fs::path folder;
  std::string fileName;
  std::string firstPassword = "Adm1n-prueba";
};

TEST(PasswordHashTest, HashesAreSaltedAndVerifiedExactly) {
  // Equal passwords give different hashes because each hash has its own salt, so a hash can be
  // checked only through VerifyPassword, not by hashing again and comparing.
  const std::string a = HashPassword("GHtower", 1000);
  const std::string b = HashPassword("GHtower", 1000);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("GHtower"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("GHtower", a));
  EXPECT_FALSE(VerifyPassword("ghtower", a));
  EXPECT_FALSE(VerifyPassword("GHtower ", a));
  // A stored value that is the password itself is not accepted: there is no fallback to comparing
  // plain text.
  EXPECT_FALSE(VerifyPassword("GHtower", "GHtower"));
  // Missing fields, a count that is not a number, a count beyond 32 bits and digits that are not
  // hexadecimal: each must answer false without throwing.
  for (const char* bad : {"pbkdf2-sha256$", "pbkdf2-sha256$x$00$00", "pbkdf2-sha256$99999999999$00$00",
                          "pbkdf2-sha256$10$zz$00"})
    EXPECT_FALSE(VerifyPassword("", bad)) << bad;
}

TEST_F(ConfigurationTest, WithoutAFileDefaultsAreUsedWithTheFirstAdministratorSavedAtOnce) {
  std::vector<std::string> log;
  auto config = Make(&log);
  config->LoadConfiguration();
  EXPECT_TRUE(config->IsAddressAllowed("10.1.2.3"));
  EXPECT_EQ(config->GetUserNames(), std::vector<std::string>{"Admin"});
  // User names ignore letter case and passwords do not, as this line and the next show.
  EXPECT_TRUE(config->CheckLogin("admin", "Adm1n-prueba"));
  EXPECT_FALSE(config->CheckLogin("Admin", "adm1n-prueba"));
  EXPECT_TRUE(config->IsAdministrator("ADMIN"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Administrator Admin created with the password given at the first start");
  // The next start finds the administrator without being given the password.
  EXPECT_TRUE(fs::exists(fileName));
  // The first save had no earlier file to keep. Adding ana is the second save, and that is the one
  // that makes the backup.
  EXPECT_FALSE(fs::exists(config->BackupFileName()));
  EXPECT_TRUE(config->AddUser("ana", "secreta", "Ana", false, 2));
  EXPECT_TRUE(fs::exists(config->BackupFileName()));
  EXPECT_FALSE(config->AddUser("ANA", "x", "", false, 1));
  // With no password to hand over, the next object can know the administrator only from the file.
  firstPassword.clear();
  auto again = Make();
  again->LoadConfiguration();
  EXPECT_TRUE(again->CheckLogin("Admin", "Adm1n-prueba"));
}

// There is no built-in administrator password: without one nobody is made
// and nothing is written.
TEST_F(ConfigurationTest, WithoutAFirstPasswordNoAdministratorIsMade) {
  firstPassword.clear();
  std::vector<std::string> log;
  auto config = Make(&log);
  config->LoadConfiguration();
  EXPECT_TRUE(config->GetUserNames().empty());
  EXPECT_FALSE(config->CheckLogin("Admin", kOldDefaultAdministratorPassword));
  // Since nothing was written, the next start is a first start again and can still be given a
  // password.
  EXPECT_FALSE(fs::exists(fileName));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "No administrator created: no first administrator password was given");
}

// A file whose administrator still has the old built-in password is refused
// unless a new one is given, which replaces it on disk; the old one is never
// taken as a new one.
TEST_F(ConfigurationTest, TheOldDefaultAdministratorPasswordIsRefusedOrReplaced) {
  {
    firstPassword.clear();
    auto config = Make();
    config->LoadConfiguration();
    // Adding a user with the old password works, because the refusal belongs to loading: the file
    // made here is the one the next start has to judge.
    ASSERT_TRUE(config->AddUser("Jefa", kOldDefaultAdministratorPassword, "", true, 5));
    ASSERT_TRUE(config->AddUser("ana", kOldDefaultAdministratorPassword, "", false, 5));  // not an administrator
  }
  std::vector<std::string> log;
  // Make() still hands over an empty password here, so there is nothing to replace the old one
  // with and the load is refused.
  EXPECT_THROW(Make(&log)->LoadConfiguration(), EConfigurationError);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Administrator Jefa still has the old default password, server not started");

  firstPassword = kOldDefaultAdministratorPassword;
  EXPECT_THROW(Make()->LoadConfiguration(), EConfigurationError);

  firstPassword = "Nueva-clave9";
  // This load replaces the password and saves the file. The object is gone at the end of the line,
  // so the next one, made with no first password, proves that the change is on disk.
  Make()->LoadConfiguration();
  firstPassword.clear();
  auto reread = Make();
  reread->LoadConfiguration();
  EXPECT_TRUE(reread->CheckLogin("Jefa", "Nueva-clave9"));
  EXPECT_FALSE(reread->CheckLogin("Jefa", kOldDefaultAdministratorPassword));
  // ana has the same old password but is not an administrator, so hers is left as it was.
  EXPECT_TRUE(reread->CheckLogin("ana", kOldDefaultAdministratorPassword));
}

TEST_F(ConfigurationTest, AFailedSaveKeepsTheFileAsItWasAndTheNextChangeTriesAgain) {
  std::vector<std::string> log;
  auto config = Make(&log);
  config->LoadConfiguration();
  ASSERT_TRUE(config->AddUser("ana", "secreta", "Ana", false, 2));
  const std::vector<uint8_t> before = ReadAll(fileName);
  {
    // Starts from the system's own calls and replaces only write, which then fails as it does on a
    // full disk; opening, renaming and deleting still work.
    platform::os::DiskCalls calls = platform::os::SystemDiskCalls();
    calls.write = [](int, const void*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    // In force until the end of the block, so the later AddUser can write again.
    platform::os::ScopedDiskCalls diskFull(calls);
    // The save fails, but luis stays in memory; that is what the last check of the test depends
    // on.
    config->AddUser("luis", "otra", "", false, 0);
  }
  // The new contents go to a ".tmp" file first, so a failed write leaves the real file byte for
  // byte as it was, and the partial one is removed.
  EXPECT_EQ(ReadAll(fileName), before);
  EXPECT_FALSE(fs::exists(fileName + ".tmp"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Server could not save configuration file to disk"), std::string::npos);

  // A save writes the whole configuration, not just the latest change, so eva's save also brings
  // luis to the disk.
  ASSERT_TRUE(config->AddUser("eva", "clave", "", false, 0));
  auto reread = Make();
  reread->LoadConfiguration();
  EXPECT_EQ(reread->GetUserNames(), (std::vector<std::string>{"Admin", "ana", "eva", "luis"}));
}

TEST_F(ConfigurationTest, SavedFileLoadsBackWithEverythingAndNoPasswordInTheClear) {
  {
    auto config = Make();
    config->LoadConfiguration();
    TServerConfigSettings settings = config->GetSettings();
    settings.DenyLogins = true;
    settings.MaxConnections = 7;
    settings.AuthorizedAddresses = {"127.0.0.*", "10.*"};
    settings.BlockedAddresses = {"10.0.0.9"};
    config->SetSettings(settings);
    ASSERT_TRUE(config->AddUser("ana", "MuySecreta1", "Ana", false, 3));
    // Starts as true so that the false expected after the call must have been set by it.
    bool failed = true;
    ASSERT_TRUE(config->AddDatabase("TareasNrvMU", "Tareas", (folder / "datos").string(), failed));
    EXPECT_FALSE(failed);
    // Both this pattern and the exact entry after it fit the user "ana", with different rights;
    // the checks after loading show which one counts.
    ASSERT_TRUE(config->AddDatabaseUser("TareasNrvMU", "a*", RightRead | RightInsert));
    ASSERT_TRUE(config->AddDatabaseUser("TareasNrvMU", "ANA", kAllDatabaseRights));
    ASSERT_TRUE(config->AddProcedure("Limpiar", "limpieza"));
    ASSERT_TRUE(config->AddProcedureUser("Limpiar", "*", 1));
    TConfigEvent event;
    event.Description = "copia";
    event.Interval = 15;
    event.Days[0] = 1;
    event.Days[1] = 1;
    event.Months[11] = 1;
    // A quarter of a day, six in the morning; the value is exact in binary.
    event.StartTime = 0.25;
    ASSERT_TRUE(config->AddEvent("Copia", event));
  }
  const std::vector<uint8_t> bytes = ReadAll(fileName);
  ASSERT_GT(bytes.size(), 8u);
  // The version stands in the clear, low byte first: 0x68 + 0xA6 * 256 = 104 + 42496 = 42600.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 42600);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("MuySecreta1"), std::string::npos);

  auto config = Make();
  config->LoadConfiguration();
  // Loading fills the object without marking it as changed, so it causes no save by itself.
  EXPECT_FALSE(config->Changed());
  TServerConfigSettings settings = config->GetSettings();
  EXPECT_TRUE(settings.DenyLogins);
  EXPECT_EQ(settings.MaxConnections, 7);
  EXPECT_TRUE(config->IsAddressAllowed("127.0.0.1"));
  EXPECT_TRUE(config->IsAddressAllowed("10.4.4.4"));
  EXPECT_FALSE(config->IsAddressAllowed("10.0.0.9"));
  EXPECT_FALSE(config->IsAddressAllowed("192.168.1.1"));
  EXPECT_TRUE(config->CheckLogin("ana", "MuySecreta1"));
  EXPECT_FALSE(config->CheckLogin("ana", "muysecreta1"));
  // "a*" sorts before "ANA": it hides the exact entry for "ana", as the lookup order says.
  EXPECT_EQ(config->GetDatabaseRights("ana", "tareasnrvmu"), RightRead | RightInsert);
  uint32_t rights = 0;
  // This lookup wants the entry with that very name, whatever its case, and does not try patterns,
  // so it finds the full rights that the pattern hides above.
  EXPECT_TRUE(config->GetDatabaseUser("TareasNrvMU", "ana", rights));
  EXPECT_EQ(rights, kAllDatabaseRights);
  // An administrator has all rights on any name, even on "nada", which is not a database here.
  EXPECT_EQ(config->GetDatabaseRights("Admin", "nada"), kAllDatabaseRights);
  EXPECT_EQ(config->GetDatabaseRights("pedro", "TareasNrvMU"), 0u);
  std::string directory;
  EXPECT_TRUE(config->GetDatabaseDirectory("ana", "TareasNrvMU", directory));
  EXPECT_EQ(directory, (folder / "datos").string());
  // pedro fits no entry of the database, so he is not told its directory either; the "*" entry of
  // the procedure does cover him.
  EXPECT_FALSE(config->GetDatabaseDirectory("pedro", "TareasNrvMU", directory));
  EXPECT_TRUE(config->CanExecuteProcedure("pedro", "Limpiar"));
  TConfigEvent event;
  ASSERT_TRUE(config->GetEvent("copia", event));
  EXPECT_EQ(event.Interval, 15);
  EXPECT_EQ(event.Months[11], 1);
  EXPECT_DOUBLE_EQ(event.StartTime, 0.25);
  EXPECT_EQ(UserFacts(*config, "ana"), "Ana|0|3");
}

// A file as servers before 4.00 wrote it: the items in the clear after the
// version, each text's characters scrambled, one-byte database rights.
class OldFile {
 public:
  // The version always comes first and takes eight bytes.
  explicit OldFile(int64_t version) { Number(static_cast<uint64_t>(version), 8); }
  // Appends the lowest width bytes of value, low byte first: 600 in two bytes becomes 0x58 0x02.
  // It returns the object so that a file can be written as one chain in its own order.
  OldFile& Number(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  // A four-byte length and then the scrambled characters. The text is taken by value because
  // ScrambleBytes works in place.
  OldFile& Text(std::string text) {
    Number(text.size(), 4);
    ScrambleBytes(text.data(), text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  void Save(const std::string& name) const {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> bytes;
};

// A complete old file, its items in the order the reader expects. It has no connection limits,
// database descriptions or procedures, so the test below also shows what takes their place.
OldFile OldConfiguration() {
  OldFile file(39000);
  // Each list is a count followed by its entries: one authorized pattern, then one blocked address
  // that the pattern would let in.
  file.Number(1, 4).Text("192.168.*").Number(1, 4).Text("192.168.0.66");
  // The flag for denying logins, then 20 connections at most, a session timeout of 600, an
  // interval of 30, an expiry of 3600 and 10 dead sessions at most, two bytes each.
  file.Number(0, 1).Number(20, 2).Number(600, 2).Number(30, 2).Number(3600, 2).Number(10, 2);
  file.Text("/tmp");
  file.Number(2, 4);
  // A user is four texts, the third being the password and the fourth the description, and then a
  // one-byte administrator flag.
  file.Text("Admin").Text("Server Administrator").Text("vieja").Text("").Number(1, 1);
  file.Text("pepe").Text("").Text("clave-de-pepe").Text("Pepe").Number(0, 1);
  // One database with its name and directory, then a count of one user entry: the name and a
  // single byte of rights.
  file.Number(1, 4).Text("TareasNrvMU").Text("datos\\tareas").Number(1, 4).Text("pepe").Number(3, 1);
  return file;
}

TEST_F(ConfigurationTest, FilesOlderThan400AreReadAndRewrittenWithHashedPasswords) {
  const OldFile old = OldConfiguration();
  old.Save(fileName);
  auto config = Make();
  config->LoadConfiguration();
  TServerConfigSettings settings = config->GetSettings();
  EXPECT_EQ(settings.AuthorizedAddresses, std::vector<std::string>{"192.168.*"});
  EXPECT_TRUE(config->IsAddressAllowed("192.168.0.5"));
  EXPECT_FALSE(config->IsAddressAllowed("192.168.0.66"));
  EXPECT_EQ(settings.MaxConnections, 20);
  EXPECT_EQ(settings.SessionTimeout, 600);
  EXPECT_EQ(settings.DeadSessionExpiry, 3600);
  EXPECT_EQ(settings.MaxDeadSessions, 10);
  EXPECT_EQ(settings.TempFolder, "/tmp");
  EXPECT_TRUE(config->CheckLogin("pepe", "clave-de-pepe"));
  EXPECT_TRUE(config->CheckLogin("Admin", "vieja"));
  EXPECT_TRUE(config->IsAdministrator("admin"));
  // The old format has no connection limit, so a user read from it gets 100.
  EXPECT_EQ(UserFacts(*config, "pepe"), "Pepe|0|100");
  std::string description;
  std::string directory;
  ASSERT_TRUE(config->GetDatabase("tareasnrvmu", description, directory));
  EXPECT_EQ(description, "");
  // The directory is kept as the file has it and is not turned into a full path.
  EXPECT_EQ(directory, "datos\\tareas");
  EXPECT_EQ(config->GetDatabaseRights("pepe", "TareasNrvMU"), 3u);
  EXPECT_TRUE(config->GetProcedureNames("Admin", false).empty());

  // The clear passwords of the old file do not stay on disk: the file is
  // written anew at once (the previous one is the backup copy).
  const std::vector<uint8_t> bytes = ReadAll(fileName);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 42600);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("clave-de-pepe"), std::string::npos);
  // The backup is the old file unchanged, byte for byte.
  EXPECT_EQ(ReadAll(config->BackupFileName()), old.bytes);
  auto again = Make();
  again->LoadConfiguration();
  // The first object could still have had the clear password in memory; this one has only the
  // rewritten file, so the login goes through the stored hash.
  EXPECT_TRUE(again->CheckLogin("pepe", "clave-de-pepe"));
  EXPECT_EQ(again->GetDatabaseRights("pepe", "TareasNrvMU"), 3u);
}

TEST_F(ConfigurationTest, DamagedOldFilesAreRefused) {
  OldFile trailing = OldConfiguration();
  trailing.Number(0, 4);  // an old file ends after its databases
  OldFile cut = OldConfiguration();
  // Drops the rights byte and the end of the last name, so the reader runs out of bytes in the
  // middle of a text.
  cut.bytes.resize(cut.bytes.size() - 3);
  OldFile huge(39000);
  // Announces 0x7FFFFFFF authorized addresses and then ends.
  huge.Number(0x7FFFFFFF, 4);
  for (const OldFile* file : {&trailing, &cut, &huge}) {
    file->Save(fileName);
    auto config = Make();
    EXPECT_THROW(config->LoadConfiguration(), EConfigurationError);
    // The address fits the pattern in the first two files, but a refused load must leave nothing
    // of what it had read in force, nor the open defaults.
    EXPECT_FALSE(config->IsAddressAllowed("192.168.0.5"));
  }
}

TEST_F(ConfigurationTest, DamagedFileStartsFromTheBackupElseRefusesToStart) {
  {
    auto config = Make();
    config->LoadConfiguration();
    ASSERT_TRUE(config->AddUser("ana", "uno", "", false, 1));
    ASSERT_TRUE(config->AddUser("luis", "dos", "", false, 1));  // the backup now holds "ana"
  }
  std::vector<uint8_t> bytes = ReadAll(fileName);
  // Starts beyond the eight bytes of the version, so the file is still taken for the current
  // format and the damage is found in its body.
  for (size_t i = 20; i < bytes.size(); i += 3) bytes[i] ^= 0x5A;
  std::ofstream(fileName, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  std::vector<std::string> log;
  {
    auto config = Make(&log);
    config->LoadConfiguration();
    EXPECT_TRUE(config->CheckLogin("ana", "uno"));
    std::vector<std::string> users = config->GetUserNames();
    // luis was added by the last save, which the backup does not have; his absence proves which
    // file was loaded.
    EXPECT_EQ(std::count(users.begin(), users.end(), "luis"), 0);
  }
  ASSERT_EQ(log.size(), 1u);

  // Without a usable backup: no open defaults.
  fs::remove(fs::path(fileName).replace_extension(".scb"));
  auto config = Make(&log);
  EXPECT_THROW(config->LoadConfiguration(), EConfigurationError);
  // After a refused load nobody gets in, even though Make() gave a first administrator password: a
  // damaged file is not treated as a missing one.
  EXPECT_FALSE(config->IsAddressAllowed("127.0.0.1"));
  EXPECT_FALSE(config->CheckLogin("Admin", "GHtower"));
}

TEST_F(ConfigurationTest, AnotherConfigurationPasswordCannotReadTheFile) {
  {
    auto config = Make();
    // Set before loading, since the first load already writes the file with it.
    config->SetPassword("clave-servidor");
    config->LoadConfiguration();
    ASSERT_TRUE(config->AddUser("ana", "uno", "", false, 1));
  }
  auto config = Make();
  config->SetPassword("QUILLBARROW");  // the default apart from letter case
  EXPECT_THROW(config->LoadConfiguration(), EConfigurationError);
  auto right = Make();
  right->SetPassword("clave-servidor");
  right->LoadConfiguration();
  EXPECT_TRUE(right->CheckLogin("ana", "uno"));
}

TEST_F(ConfigurationTest, HostileCountsAndLengthsAreRefusedNotAllocated) {
  // A valid envelope around a body that announces two thousand million addresses.
  std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0x7F};
  // Wraps the body as the loader expects it: compressed first, then encrypted with the MD5 of the
  // default password as a 16-byte key, with the version in the clear in front. Only then does the
  // load get as far as the count.
  std::vector<uint8_t> packed = engine.CompressBuffer(body.data(), static_cast<int32_t>(body.size()), 9);
  const MD5Digest key = MD5OfString(kDefaultConfigurationPassword);
  auto cipher = engine.CryptoInit(key.data(), 16);
  engine.EncryptBuffer(*cipher, packed.data(), static_cast<int32_t>(packed.size()));
  // 42600 in eight bytes, low byte first.
  std::vector<uint8_t> file = {0x68, 0xA6, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), packed.begin(), packed.end());
  std::ofstream(fileName, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
  auto config = Make();
  // It has to be the configuration's own error; an attempt to make room for that many addresses
  // would end in some other failure.
  EXPECT_THROW(config->LoadConfiguration(), EConfigurationError);
}

TEST_F(ConfigurationTest, UserConnectionsAndSettingsRanges) {
  auto config = Make();
  config->LoadConfiguration();
  // A limit of 0 means no connection at all, not an unlimited number; with 1, the second
  // connection is refused until the first is given back.
  ASSERT_TRUE(config->AddUser("cero", "x", "", false, 0));
  ASSERT_TRUE(config->AddUser("uno", "x", "", false, 1));
  EXPECT_FALSE(config->AddUserConnection("cero"));
  EXPECT_TRUE(config->AddUserConnection("uno"));
  EXPECT_FALSE(config->AddUserConnection("uno"));
  config->RemoveUserConnection("uno");
  EXPECT_TRUE(config->AddUserConnection("uno"));
  EXPECT_FALSE(config->AddUserConnection("nadie"));

  TServerConfigSettings settings = config->GetSettings();
  // Values under the least allowed are raised, not refused: 5 becomes 60, and the interval of 0
  // becomes 1.
  settings.SessionTimeout = 5;
  settings.DeadSessionInterval = 0;
  // An empty authorized list lets nobody in; it does not mean that there is no restriction.
  settings.AuthorizedAddresses = {};
  config->SetSettings(settings);
  settings = config->GetSettings();
  EXPECT_EQ(settings.SessionTimeout, 60);
  EXPECT_EQ(settings.DeadSessionInterval, 1);
  EXPECT_FALSE(config->IsAddressAllowed("127.0.0.1"));
  settings.AuthorizedAddresses = {"*"};
  // The same pattern stands in both lists, and blocking wins.
  settings.BlockedAddresses = {"*"};
  config->SetSettings(settings);
  EXPECT_FALSE(config->IsAddressAllowed("127.0.0.1"));
}

TEST_F(ConfigurationTest, DatabaseDirectoryIsCreatedAndStoredWithBackslashes) {
  auto config = Make();
  config->LoadConfiguration();
  // None of the three levels exists yet, so the whole chain has to be created.
  const std::string given = (folder / "a/b/c").string();
  bool failed = true;
  ASSERT_TRUE(config->AddDatabase("Datos", "", given, failed));
  EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
  std::string description, directory;
  ASSERT_TRUE(config->GetDatabase("datos", description, directory));
  EXPECT_EQ(directory.find('/'), std::string::npos);
  // No directory can be created under /proc, so the database is not added and failed is set.
  EXPECT_FALSE(config->AddDatabase("Otra", "", "/proc/no/puede", failed));
  EXPECT_TRUE(failed);
  // A duplicate name also returns false but leaves failed unset; that is how a caller tells a
  // refused name from a directory that could not be made.
  EXPECT_FALSE(config->AddDatabase("DATOS", "", "", failed));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace korvex
