// Dezeru_TareasNRVMU: the database server process.
//
// Reads its addresses and ports from the ".ini" beside it (section "Server
// Parameters"; a missing file, an unknown section or key and a value that
// does not parse stop the start), listens on loopback unless told otherwise,
// keeps its configuration file beside it, writes its log to standard output
// and stops cleanly on SIGTERM or SIGINT.
//
// There is no built-in administrator password. The first start (no
// configuration file yet) needs one: "--admin-password-file FILE" (a file
// of the server's user with mode 0600, its first line) or
// "--admin-password TEXT". Given at a later start, it replaces the old
// built-in default of an administrator that still has it; without it such a
// configuration is refused.
//
// "Table Data Cache KB" and "Table Index Cache KB" set how much of an open
// table's records and index pages each session keeps in memory (KiB, from
// 8 and 32 up to 1048576; the engine's 32 and 64 when left out): a server
// whose tables fit in them answers lookups without reading its files.
//
// Scheduled events run the server's own jobs (scheduled_jobs.h: a
// database's backup into the backup folder).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "engine/server/database_server.h"
#include "engine/server/scheduled_jobs.h"
#include "platform/os/clock.h"
#include "platform/os/exceptions.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Refuse(const std::string& why) {
  std::cerr << "The server cannot start: " << why << "\n";
  std::exit(2);
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One key of the settings file, with the line it stood on.
struct TIniValue {
  std::string Text;
  int Line = 0;
};
using TIniValues = std::map<std::string, TIniValue>;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The keys the server reads, in lower case.
const char* const kKnownKeys[] = {"server name",          "server description",     "server address",
                                  "server port",          "administration address", "administration port",
                                  "encrypted only",       "encryption password",    "configuration password",
                                  "configuration file",   "dead session release",   "table data cache kb",
                                  "table index cache kb"};

// The keys of the one section; names compare without regard to case. A file
// that is missing or cannot be read, a section or key the server does not
// know, or a line that is neither a section, a comment nor a key with its
// value stops the program: it never starts on guesses.
TIniValues ReadSection(const fs::path& file, const std::string& section) {
  TIniValues values;
  std::error_code error;
  if (!fs::exists(file, error) && !error) Refuse("the settings file " + file.string() + " does not exist");
  std::ifstream in(file);
  if (error || !fs::is_regular_file(file, error) || !in) Refuse("the settings file " + file.string() + " cannot be read");
  std::string line;
  bool inside = false;
  int number = 0;
  auto at = [&] { return " in the settings file " + file.string() + " at line " + std::to_string(number); };
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }))
      Refuse("the settings file " + file.string() + " is damaged at line " + std::to_string(number));
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = Trim(line.substr(1, line.size() - 2));
      inside = Lower(name) == Lower(section);
      if (!inside) Refuse("unknown section \"[" + name + "]\"" + at());
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0)
      Refuse("the settings file " + file.string() + " is damaged at line " + std::to_string(number));
    const std::string key = Lower(Trim(line.substr(0, equals)));
    if (key == "administrator password")
      Refuse("the settings file no longer holds the administrator's password" + at() +
             ": give it at the first start with --admin-password-file");
    if (!inside) Refuse("the key \"" + Trim(line.substr(0, equals)) + "\" is outside the section [" + section + "]" + at());
    if (std::none_of(std::begin(kKnownKeys), std::end(kKnownKeys), [&](const char* known) { return key == known; }))
      Refuse("unknown key \"" + Trim(line.substr(0, equals)) + "\"" + at());
    values[key] = TIniValue{Trim(line.substr(equals + 1)), number};
  }
  if (in.bad()) Refuse("the settings file " + file.string() + " cannot be read");
  return values;
}

std::string LineOf(const TIniValue& value) { return " at line " + std::to_string(value.Line); }

uint16_t PortValue(const TIniValues& values, const std::string& key, uint16_t fallback) {
  const auto found = values.find(key);
  if (found == values.end() || found->second.Text.empty()) return fallback;
  const std::string& text = found->second.Text;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535)
    Refuse("the value of \"" + key + "\"" + LineOf(found->second) + " is not a port number: " + text);
  return static_cast<uint16_t>(port);
}

std::string Text(const TIniValues& values, const std::string& key, const std::string& fallback) {
  const auto found = values.find(key);
  return found == values.end() ? fallback : found->second.Text;
}

// A yes-or-no setting: 1, yes or true; 0, no or false. Anything else stops
// the start rather than be read as "no".
bool Flag(const TIniValues& values, const std::string& key, bool fallback) {
  const auto found = values.find(key);
  if (found == values.end()) return fallback;
  const std::string text = Lower(found->second.Text);
  if (text == "1" || text == "yes" || text == "true") return true;
  if (text == "0" || text == "no" || text == "false") return false;
  Refuse("the value of \"" + key + "\"" + LineOf(found->second) + " is not 1, yes, true, 0, no or false: " +
         found->second.Text);
}

// A number of seconds from 1 to 3600.
int SecondsValue(const TIniValues& values, const std::string& key, int fallback) {
  const auto found = values.find(key);
  if (found == values.end()) return fallback;
  const std::string& text = found->second.Text;
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > 3600)
    Refuse("the value of \"" + key + "\"" + LineOf(found->second) + " is not a number of seconds from 1 to 3600: " +
           text);
  return seconds;
}

// A cache budget in KiB, from `least` to 1 GiB, as bytes; none when left out.
std::optional<int32_t> CacheBytes(const TIniValues& values, const std::string& key, int32_t least) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  const std::string& text = found->second.Text;
  int32_t kib = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kib);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || kib < least || kib > 1048576)
    Refuse("the value of \"" + key + "\"" + LineOf(found->second) + " is not a number of KiB from " +
           std::to_string(least) + " to 1048576: " + text);
  return kib * 1024;
}

// A password setting: it may be left out (the default applies), never empty.
std::string Password(const TIniValues& values, const std::string& key, const std::string& fallback) {
  const auto found = values.find(key);
  if (found == values.end()) return fallback;
  if (found->second.Text.empty()) Refuse("the value of \"" + key + "\"" + LineOf(found->second) + " is empty");
  return found->second.Text;
}

// The first line of a password file that only the server's user can read.
std::string PasswordFromFile(const fs::path& file) {
  struct stat facts {};
  if (stat(file.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode))
    Refuse("the password file " + file.string() + " cannot be read");
  if ((facts.st_mode & (S_IRWXG | S_IRWXO)) != 0 || facts.st_uid != geteuid())
    Refuse("the password file " + file.string() + " must belong to the server's user and have mode 0600");
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) Refuse("the password file " + file.string() + " cannot be read");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) Refuse("the password file " + file.string() + " holds no password");
  return line;
}

std::string ReadShortString(const korvex::TServerLogRecord& record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), record[offset]);
}

// Texts from clients reach the log: control characters (C0 and C1), bytes
// above 0x7F and backslashes are escaped, so no client can forge a line or
// send a terminal's escape sequence.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TimeStamp() {
  const auto now = platform::os::ActiveClockCalls().wallNow();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
  return std::string(text) + "." + (millis < 100 ? (millis < 10 ? "00" : "0") : "") + std::to_string(millis) + "Z";
}

}  // namespace

int main(int argc, char** argv) {
  // Tables, folders, logs and backups the server makes are its own user's
  // alone, as its configuration is.
  umask(S_IRWXG | S_IRWXO);
  const fs::path program = fs::absolute(fs::path(argc > 0 ? argv[0] : "Dezeru_TareasNRVMU"));
  const fs::path folder = program.parent_path();
  fs::path iniFile = folder / (program.filename().string() + ".ini");
  std::string adminPassword;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) Refuse(std::string("the option ") + argv[i] + " needs a value");
    if (std::strcmp(argv[i], "--ini") == 0)
      iniFile = argv[i + 1];
    else if (std::strcmp(argv[i], "--admin-password-file") == 0)
      adminPassword = PasswordFromFile(argv[i + 1]);
    else if (std::strcmp(argv[i], "--admin-password") == 0)
      adminPassword = argv[i + 1];
    else
      Refuse(std::string("unknown option ") + argv[i]);
  }
  const auto values = ReadSection(iniFile, "Server Parameters");

  korvex::TServerSettings settings;
  settings.ServerName = Text(values, "server name", "Dezeru");
  settings.ServerDescription = Text(values, "server description", "TareasNRV database server");
  // Loopback unless the file names an address; an empty one means every address.
  settings.ServerMainAddress = Text(values, "server address", "127.0.0.1");
  settings.ServerMainPort = PortValue(values, "server port", 12007);
  settings.ServerAdminAddress = Text(values, "administration address", "127.0.0.1");
  settings.ServerAdminPort = PortValue(values, "administration port", 12008);
  settings.ServerEncryptedOnly = Flag(values, "encrypted only", false);
  settings.ServerEncryptionPassword = Password(values, "encryption password", "quillbarrow");
  settings.ServerConfigPassword = Password(values, "configuration password", "quillbarrow");
  const std::optional<int32_t> dataCache = CacheBytes(values, "table data cache kb", 8);
  const std::optional<int32_t> indexCache = CacheBytes(values, "table index cache kb", 32);
  fs::path configFile = Text(values, "configuration file", "dezeru.scf");
  if (configFile.is_relative()) configFile = folder / configFile;
  settings.ServerConfigFileName = configFile.string();
  {
    std::error_code error;
    if (adminPassword.empty() && !fs::exists(korvex::ConfigurationFileName(settings.ServerConfigFileName), error))
      Refuse("there is no configuration file yet: give the first administrator's password with "
             "--admin-password-file FILE (mode 0600) or --admin-password TEXT");
  }

  // Signals are taken by sigwait below, never by a handler on a random thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  korvex::TDataEngine engine;
  korvex::TServerHooks hooks;
  // The server's own jobs (a database's backup); set once the server exists.
  std::atomic<korvex::TDatabaseServer*> running{nullptr};
  hooks.OnServerScheduledEvent = [&running](const std::string& name, bool& completed) {
    if (korvex::TDatabaseServer* server = running.load()) completed = korvex::RunScheduledJob(*server, name);
  };
  hooks.OnServerLogEvent = [](const korvex::TServerLogRecord& record) {
    static const char* kinds[] = {"INFO", "WARN", "ERROR"};
    const std::string address = Escaped(ReadShortString(record, 282));
    const std::string user = Escaped(ReadShortString(record, 344));
    std::printf("%s %s [%u] %s%s%s%s%s\n", TimeStamp().c_str(), kinds[record[8] < 3 ? record[8] : 2], record[9],
                Escaped(ReadShortString(record, 10)).c_str(), address.empty() ? "" : " address=", address.c_str(),
                user.empty() ? "" : " user=", user.c_str());
    std::fflush(stdout);
  };
  try {
    engine.SetIsServer(true);
    {
      // The budgets are bytes; the counts never cut them short.
      korvex::TEngineSettings cache = engine.Settings();
      cache.MaxTableDataBufferSize = dataCache.value_or(cache.MaxTableDataBufferSize);
      cache.MaxTableIndexBufferSize = indexCache.value_or(cache.MaxTableIndexBufferSize);
      cache.MaxTableDataBufferCount = std::max(cache.MaxTableDataBufferCount, cache.MaxTableDataBufferSize / 16);
      cache.MaxTableIndexBufferCount = std::max(cache.MaxTableIndexBufferCount, cache.MaxTableIndexBufferSize / 1024);
      engine.SetSettings(cache);
      std::printf("Table caches %d KiB of records and %d KiB of index pages\n",
                  engine.Settings().MaxTableDataBufferSize / 1024, engine.Settings().MaxTableIndexBufferSize / 1024);
    }
    engine.SetServerHooks(hooks);
    korvex::TServerLimits limits;
    limits.FirstAdministratorPassword = adminPassword;
    std::fill(adminPassword.begin(), adminPassword.end(), '\0');
    limits.DeadSessionReleaseSeconds = SecondsValue(values, "dead session release", limits.DeadSessionReleaseSeconds);
    korvex::InstallDataServerFactory(limits);
    engine.Activate(engine.Settings().LockFileName, settings);
    auto* server = dynamic_cast<korvex::TDatabaseServer*>(engine.Server());
    if (server == nullptr) throw platform::Exception("The server object could not be made");
    running = server;
    engine.StartAdminServer();
    engine.StartMainServer();
    std::printf("Main port %u\nAdministration port %u\nServer started\n", server->MainPort(), server->AdminPort());
    std::fflush(stdout);
  } catch (const korvex::EKORVEXEngineError& error) {
    if (error.SocketErrorCode() == EADDRINUSE)
      std::fprintf(stderr, "The server cannot start: the port of %s is in use\n", error.ServerAddress().c_str());
    else
      std::fprintf(stderr, "The server cannot start: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The server cannot start: %s\n", error.what());
    return 1;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::printf("Server stopping\n");
  std::fflush(stdout);
  engine.Deactivate();
  std::printf("Server stopped\n");
  std::fflush(stdout);
  return 0;
}
