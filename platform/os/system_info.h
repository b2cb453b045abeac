// System folders and names, process and thread ids, clocks, GUIDs and the
// locale ids of the engine.
//
// Texts returned here are engine texts (Windows-1252) of at most 255
// characters. Locale ids keep the layout the engine's files store: language id
// in the low 16 bits, sort id above. None of these routines raises.
#pragma once

#include <cstdint>
#include <string>

namespace platform::os {

// The process's current folder, without a trailing separator; empty on failure.
std::string GetCurrentFolder();
// The system's temporary folder ($TMPDIR, else /tmp) with a trailing "/".
std::string GetTempFolder();
// The host name, cut to 15 characters.
std::string GetComputerNameText();

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// The kernel's major.minor version as a number with four decimals held in an
// integer: 6.1 gives 61000, 5.15 gives 51500 (the text "major.minor" read as a
// decimal number).
int64_t OSVersionNumber();
// 2: the platform family without the old single-user system's quirks.
uint32_t OSPlatformId();

// Milliseconds of the monotonic clock (clock.h): since the system started; 32
// bits that wrap.
uint32_t TickCount();
// finish - start, right across a wrap of the tick count.
uint32_t TicksBetween(uint32_t start, uint32_t finish);

// Universal time now as a date-time: days since 30 December 1899, fraction
// of the day; read from the clock table's wall clock (clock.h).
double NowUtc();

// A new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters).
std::string NewGuidText();

// Locale ids.
inline uint32_t MakeLocaleId(uint32_t language, uint32_t sort) { return sort * 65536u + (language & 0xFFFFu); }
inline uint32_t MakeLanguageId(uint32_t primary, uint32_t sub) { return ((sub << 10) & 0x3FFFFu) | (primary & 0xFFu); }
inline uint32_t PrimaryLanguageOf(uint32_t id) { return id & 0x3FFu; }
inline uint32_t SubLanguageOf(uint32_t id) { return (id >> 10) & 0x3Fu; }

// The BCP 47 name of a known locale id ("es-ES", "de-DE-u-co-phonebk"); empty
// for 0 and for ids this system does not know.
std::string LocaleNameOf(uint32_t localeId);
// The English display name of a known locale id ("Spanish (Spain)"); empty
// otherwise.
std::string LocaleDisplayNameOf(uint32_t localeId);
// True for every id LocaleNameOf knows.
bool IsLocaleInstalled(uint32_t localeId);
// Every known locale id, in ascending order.
const uint32_t* InstalledLocaleIds(int& count);

}  // namespace platform::os
