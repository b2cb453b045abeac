/*
 * Answers questions about the host from POSIX and Linux calls and from a built-in locale table.
 * When one of the checked system calls fails, errno goes to SetLastOSError and the caller gets an
 * empty text or 0. Folder and host names pass through Utf8ToCp1252 first and are cut afterwards.
 * The locale routines all read one constant table, so names, the installed test and the id list
 * agree with each other. The only state kept here is a sorted copy of the table's ids, built on
 * first use.
 */
#include "platform/os/system_info.h"

#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/codepage.h"
#include "platform/os/os_errors.h"

namespace platform::os {
namespace {

constexpr size_t kShortTextLimit = 255;

// Runs on converted text, where one byte is one character; cutting the UTF-8 form instead could
// split a multi-byte character.
std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Both names point at string literals, so an entry stays valid for the life of the program.
struct LocaleEntry {
  uint32_t id;
  const char* name;
  const char* displayName;
};

// Each id appears once, because FindLocale stops at the first match. The sort id counts as part of
// the key: 0x10407 is language 0x0407 with sort id 1, a row of its own beside plain 0x0407.
constexpr LocaleEntry kLocales[] = {
    {0x0401, "ar-SA", "Arabic (Saudi Arabia)"},
    {0x0402, "bg-BG", "Bulgarian (Bulgaria)"},
    {0x0403, "ca-ES", "Catalan (Catalan)"},
    {0x0404, "zh-TW", "Chinese (Taiwan)"},
    {0x0405, "cs-CZ", "Czech (Czech Republic)"},
    {0x0406, "da-DK", "Danish (Denmark)"},
    {0x0407, "de-DE", "German (Germany)"},
    {0x0408, "el-GR", "Greek (Greece)"},
    {0x0409, "en-US", "English (United States)"},
    {0x040A, "es-ES-u-co-trad", "Spanish (Traditional Sort)"},
    {0x040B, "fi-FI", "Finnish (Finland)"},
    {0x040C, "fr-FR", "French (France)"},
    {0x040D, "he-IL", "Hebrew (Israel)"},
    {0x040E, "hu-HU", "Hungarian (Hungary)"},
    {0x040F, "is-IS", "Icelandic (Iceland)"},
    {0x0410, "it-IT", "Italian (Italy)"},
    {0x0411, "ja-JP", "Japanese (Japan)"},
    {0x0412, "ko-KR", "Korean (Korea)"},
    {0x0413, "nl-NL", "Dutch (Netherlands)"},
    {0x0414, "nb-NO", "Norwegian, Bokmal (Norway)"},
    {0x0415, "pl-PL", "Polish (Poland)"},
    {0x0416, "pt-BR", "Portuguese (Brazil)"},
    {0x0418, "ro-RO", "Romanian (Romania)"},
    {0x0419, "ru-RU", "Russian (Russia)"},
    {0x041A, "hr-HR", "Croatian (Croatia)"},
    {0x041B, "sk-SK", "Slovak (Slovakia)"},
    {0x041C, "sq-AL", "Albanian (Albania)"},
    {0x041D, "sv-SE", "Swedish (Sweden)"},
    {0x041E, "th-TH", "Thai (Thailand)"},
    {0x041F, "tr-TR", "Turkish (Turkey)"},
    {0x0421, "id-ID", "Indonesian (Indonesia)"},
    {0x0422, "uk-UA", "Ukrainian (Ukraine)"},
    {0x0423, "be-BY", "Belarusian (Belarus)"},
    {0x0424, "sl-SI", "Slovenian (Slovenia)"},
    {0x0425, "et-EE", "Estonian (Estonia)"},
    {0x0426, "lv-LV", "Latvian (Latvia)"},
    {0x0427, "lt-LT", "Lithuanian (Lithuania)"},
    {0x042D, "eu-ES", "Basque (Basque)"},
    {0x0436, "af-ZA", "Afrikaans (South Africa)"},
    {0x0456, "gl-ES", "Galician (Galician)"},
    {0x0804, "zh-CN", "Chinese (PRC)"},
    {0x0807, "de-CH", "German (Switzerland)"},
    {0x0809, "en-GB", "English (United Kingdom)"},
    {0x080A, "es-MX", "Spanish (Mexico)"},
    {0x080C, "fr-BE", "French (Belgium)"},
    {0x0810, "it-CH", "Italian (Switzerland)"},
    {0x0813, "nl-BE", "Dutch (Belgium)"},
    {0x0814, "nn-NO", "Norwegian, Nynorsk (Norway)"},
    {0x0816, "pt-PT", "Portuguese (Portugal)"},
    {0x081D, "sv-FI", "Swedish (Finland)"},
    {0x0C04, "zh-HK", "Chinese (Hong Kong S.A.R.)"},
    {0x0C07, "de-AT", "German (Austria)"},
    {0x0C09, "en-AU", "English (Australia)"},
    {0x0C0A, "es-ES", "Spanish (Spain)"},
    {0x0C0C, "fr-CA", "French (Canada)"},
    {0x1009, "en-CA", "English (Canada)"},
    {0x100A, "es-GT", "Spanish (Guatemala)"},
    {0x100C, "fr-CH", "French (Switzerland)"},
    {0x1407, "de-LI", "German (Liechtenstein)"},
    {0x1409, "en-NZ", "English (New Zealand)"},
    {0x140A, "es-CR", "Spanish (Costa Rica)"},
    {0x1809, "en-IE", "English (Ireland)"},
    {0x180A, "es-PA", "Spanish (Panama)"},
    {0x1C0A, "es-DO", "Spanish (Dominican Republic)"},
    {0x200A, "es-VE", "Spanish (Venezuela)"},
    {0x240A, "es-CO", "Spanish (Colombia)"},
    {0x280A, "es-PE", "Spanish (Peru)"},
    {0x2C0A, "es-AR", "Spanish (Argentina)"},
    {0x300A, "es-EC", "Spanish (Ecuador)"},
    {0x340A, "es-CL", "Spanish (Chile)"},
    {0x380A, "es-UY", "Spanish (Uruguay)"},
    {0x3C0A, "es-PY", "Spanish (Paraguay)"},
    {0x400A, "es-BO", "Spanish (Bolivia)"},
    {0x440A, "es-SV", "Spanish (El Salvador)"},
    {0x480A, "es-HN", "Spanish (Honduras)"},
    {0x4C0A, "es-NI", "Spanish (Nicaragua)"},
    {0x500A, "es-PR", "Spanish (Puerto Rico)"},
    {0x540A, "es-US", "Spanish (United States)"},
    {0x10407, "de-DE-u-co-phonebk", "German (German Phone Book)"},
};

// Compares the whole id, so a known language with an unlisted sort id, such as 0x20407, is not
// found. Callers must test for nullptr, which is also the answer for 0.
const LocaleEntry* FindLocale(uint32_t id) {
  for (const LocaleEntry& entry : kLocales)
    if (entry.id == id) return &entry;
  return nullptr;
}

}  // namespace

std::string GetCurrentFolder() {
  char buffer[PATH_MAX + 1] = {};
  // Fails when the path does not fit the buffer or the folder has been removed.
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    SetLastOSError(errno);
    return {};
  }
  return Cut(Utf8ToCp1252(buffer), kShortTextLimit);
}

std::string GetTempFolder() {
  std::string folder;
  const char* fromEnvironment = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset, which also guarantees that folder.back() below
  // has a character to read.
  folder = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
  if (folder.back() != '/') folder += '/';
  return Cut(Utf8ToCp1252(folder), kShortTextLimit);
}

std::string GetComputerNameText() {
  char buffer[256] = {};
  // The last byte is kept out of the call and stays zero, so the text is terminated even if a long
  // name is truncated without a terminator.
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    SetLastOSError(errno);
    return {};
  }
  // For example, "application-server-01" becomes "application-ser".
  return Cut(Utf8ToCp1252(buffer), 15);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// This is the kernel's thread id, not the pthread_t; in the main thread it equals the process id.
uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int64_t OSVersionNumber() {
  utsname names{};
  if (uname(&names) != 0) {
    SetLastOSError(errno);
    return 0;
  }
  unsigned major = 0, minor = 0;
  int minorDigits = 0;
  // Reads only the leading numbers: in "5.15.0-generic" parsing stops at the second dot.
  const char* p = names.release;
  while (*p >= '0' && *p <= '9') major = major * 10 + static_cast<unsigned>(*p++ - '0');
  if (*p == '.') {
    ++p;
    // At most four digits are taken, so minor stays below 10000 and cannot spill into the major
    // part of the result.
    while (*p >= '0' && *p <= '9' && minorDigits < 4) {
      minor = minor * 10 + static_cast<unsigned>(*p++ - '0');
      ++minorDigits;
    }
  }
  // Pads the minor to four decimals: "15" becomes 1500 and "4" becomes 4000. Results therefore
  // order as decimals, with 5.4 (54000) above 5.15 (51500). Without a minor the value stays 0, so
  // "6" gives 60000.
  for (int digits = minorDigits; digits < 4; ++digits) minor *= 10;
  return static_cast<int64_t>(major) * 10000 + minor;
}

uint32_t OSPlatformId() { return 2; }

uint32_t TickCount() {
  const auto since = MonotonicClock::now().time_since_epoch();
  // Keeps the low 32 bits, so the count restarts after 2^32 ms, about 49.7 days. Compare two
  // readings through TicksBetween, not with < or >.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Unsigned subtraction works modulo 2^32: from 0xFFFFFFF0 to 0x00000010 gives 32. The result is
// right only for spans shorter than one full wrap.
uint32_t TicksBetween(uint32_t start, uint32_t finish) { return finish - start; }

double NowUtc() {
  const auto sinceEpoch = ActiveClockCalls().wallNow().time_since_epoch();
  // 25569 days lie between 30 December 1899 and 1 January 1970.
  const double seconds = std::chrono::duration<double>(sinceEpoch).count();
  // Noon on 2 January 1970 is 129600 s, or 1.5 days, and gives 25570.5.
  return 25569.0 + seconds / 86400.0;
}

std::string NewGuidText() {
  unsigned char bytes[16] = {};
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop requests the rest until all 16
  // are filled.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything, so it is simply repeated;
      // other errors end in an empty text.
      if (errno == EINTR) continue;
      SetLastOSError(errno);
      return {};
    }
    filled += static_cast<size_t>(got);
  }
  // Replaces the high four bits, so 0xB7 becomes 0x47 and the third group starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Sets the top two bits to binary 10, so 0xFF becomes 0xBF and the fourth group starts with 8,
  // 9, A or B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 hex digits, four hyphens, two braces and the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string LocaleNameOf(uint32_t localeId) {
  const LocaleEntry* entry = FindLocale(localeId);
  return entry != nullptr ? entry->name : std::string();
}

std::string LocaleDisplayNameOf(uint32_t localeId) {
  const LocaleEntry* entry = FindLocale(localeId);
  return entry != nullptr ? entry->displayName : std::string();
}

// Tests the built-in table, not the locales the C library has on this machine.
bool IsLocaleInstalled(uint32_t localeId) { return FindLocale(localeId) != nullptr; }

const uint32_t* InstalledLocaleIds(int& count) {
  // Built once, on the first call; the language makes concurrent first callers wait for it. The
  // vector never changes afterwards, so the returned pointer stays valid until the program exits
  // and must not be freed.
  static const std::vector<uint32_t> ids = [] {
    std::vector<uint32_t> sorted;
    for (const LocaleEntry& entry : kLocales) sorted.push_back(entry.id);
    // Keeps the ascending order independent of the order of the table's rows.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }();
  count = static_cast<int>(ids.size());
  return ids.data();
}

}  // namespace platform::os
