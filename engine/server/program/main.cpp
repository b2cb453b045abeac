// Dezeru_TareasNRVMU: the database server process.
//
// Reads its addresses and ports from the ".ini" beside it (section "Server
// Parameters"), keeps its configuration file beside it, writes its log to
// standard output and stops cleanly on SIGTERM or SIGINT.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "engine/server/database_server.h"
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

// The keys of one section; names compare without regard to case. A file that
// cannot be read, or holds a line that is neither a section, a comment nor a
// key with its value, stops the program: it never starts on guesses.
std::map<std::string, std::string> ReadSection(const fs::path& file, const std::string& section) {
  std::map<std::string, std::string> values;
  std::error_code error;
  if (!fs::exists(file, error) && !error) return values;
  std::ifstream in(file);
  if (error || !fs::is_regular_file(file, error) || !in) Refuse("the settings file " + file.string() + " cannot be read");
  std::string line;
  bool inside = false;
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      inside = lower(Trim(line.substr(1, line.size() - 2))) == lower(section);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0 ||
        std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }))
      Refuse("the settings file " + file.string() + " is damaged at line " + std::to_string(number));
    if (inside) values[lower(Trim(line.substr(0, equals)))] = Trim(line.substr(equals + 1));
  }
  if (in.bad()) Refuse("the settings file " + file.string() + " cannot be read");
  return values;
}

uint16_t PortValue(const std::map<std::string, std::string>& values, const std::string& key, uint16_t fallback) {
  const auto found = values.find(key);
  if (found == values.end() || found->second.empty()) return fallback;
  const std::string& text = found->second;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port > 65535)
    Refuse("the value of \"" + key + "\" is not a port number: " + text);
  return static_cast<uint16_t>(port);
}

std::string Text(const std::map<std::string, std::string>& values, const std::string& key, const std::string& fallback) {
  const auto found = values.find(key);
  return found == values.end() ? fallback : found->second;
}

std::string ReadShortString(const korvex::TServerLogRecord& record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), record[offset]);
}

// Texts from clients reach the log: control characters and backslashes are
// escaped, so no client can forge a line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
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
  const fs::path program = fs::absolute(fs::path(argc > 0 ? argv[0] : "Dezeru_TareasNRVMU"));
  const fs::path folder = program.parent_path();
  fs::path iniFile = folder / (program.filename().string() + ".ini");
  if (argc > 2 && std::strcmp(argv[1], "--ini") == 0) iniFile = argv[2];
  const auto values = ReadSection(iniFile, "Server Parameters");

  korvex::TServerSettings settings;
  settings.ServerName = Text(values, "server name", "Dezeru");
  settings.ServerDescription = Text(values, "server description", "TareasNRV database server");
  settings.ServerMainAddress = Text(values, "server address", "");
  settings.ServerMainPort = PortValue(values, "server port", 12007);
  settings.ServerAdminAddress = Text(values, "administration address", "");
  settings.ServerAdminPort = PortValue(values, "administration port", 12008);
  settings.ServerEncryptedOnly = Text(values, "encrypted only", "0") == "1";
  settings.ServerEncryptionPassword = Text(values, "encryption password", "quillbarrow");
  settings.ServerConfigPassword = Text(values, "configuration password", "quillbarrow");
  fs::path configFile = Text(values, "configuration file", "dezeru.scf");
  if (configFile.is_relative()) configFile = folder / configFile;
  settings.ServerConfigFileName = configFile.string();

  // Signals are taken by sigwait below, never by a handler on a random thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  korvex::TDataEngine engine;
  korvex::TServerHooks hooks;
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
    engine.SetServerHooks(hooks);
    korvex::TServerLimits limits;
    limits.DefaultAdministratorPassword = Text(values, "administrator password", "GHtower");
    korvex::InstallDataServerFactory(limits);
    engine.Activate(engine.Settings().LockFileName, settings);
    auto* server = dynamic_cast<korvex::TDatabaseServer*>(engine.Server());
    if (server == nullptr) throw platform::Exception("The server object could not be made");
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
