// The engine's locale list and the format settings of a locale.
//
// The list holds the built-in entry 0, "ANSI Standard", first, then every
// locale the system supports sorted by name. It is built once, before any
// session exists, and only read afterwards. Format settings of a locale other
// than 0 come from the system's locale data (ICU), with fixed defaults where
// it gives nothing.
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/storage/engine_core.h"
#include "engine/values/data_locale.h"
#include "engine/values/locale_compare.h"
#include "platform/os/codepage.h"
#include "platform/os/system_info.h"

namespace korvex {
namespace {

namespace os = platform::os;

// Goes through UTF-8 because the code page conversion takes UTF-8. The result holds one byte per
// character: the euro sign, three bytes in UTF-8, becomes the single byte 0x80.
std::string ToEngineText(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return os::Utf8ToCp1252(utf8);
}

// One separator character in the engine's code page; narrow and ordinary
// no-break spaces both become the code page's no-break space.
char SeparatorChar(const icu::UnicodeString& text, char fallback) {
  if (text.isEmpty()) return fallback;
  UChar32 c = text.char32At(0);
  if (c == 0x202F) c = 0xA0;
  unsigned char byte = os::CodePointToCp1252(static_cast<char32_t>(c));
  // A '?' that the text did not contain means the code page has no such character, so the fallback
  // is used: the Arabic decimal separator U+066B gives '.' when that is the fallback.
  return byte == '?' && c != '?' ? fallback : static_cast<char>(byte);
}

// ICU date pattern to the platform's format letters: "EEEE" -> "dddd",
// runs of "y" -> "yyyy" (or "yy"), "L" as "M"; quoted text stays quoted.
std::string ConvertDatePattern(const std::string& pattern) {
  // Walks the pattern in runs of one repeated letter, because the run length carries the meaning.
  // "EEEE, d. MMMM y" becomes "dddd, d. MMMM yyyy".
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'') {
      size_t close = pattern.find('\'', i + 1);
      // A quote that is not closed takes the rest of the pattern as quoted; i then lands on the
      // size and the loop ends.
      if (close == std::string::npos) close = pattern.size() - 1;
      out += pattern.substr(i, close - i + 1);
      i = close + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'E': case 'c': out += run >= 4 ? "dddd" : "ddd"; break;
      case 'y': case 'u': out += run == 2 ? "yy" : "yyyy"; break;
      // Runs are capped at four, so the narrow form "MMMMM" comes out as the full month name
      // "MMMM".
      case 'M': case 'L': out += std::string(std::min<size_t>(run, 4), 'M'); break;
      case 'd': out += std::string(std::min<size_t>(run, 2), 'd'); break;
      case 'G': break;
      default:
        // Other pattern letters are dropped, while punctuation and spaces are copied with their
        // whole run.
        if (!std::isalpha(static_cast<unsigned char>(c))) out += pattern.substr(i, run);
        break;
    }
    i += run;
  }
  // Dropped letters can leave separators at either end, so these are trimmed: "y G" first gives
  // "yyyy " and then "yyyy". If nothing else is left, the result is empty.
  size_t first = out.find_first_not_of(" ,");
  size_t last = out.find_last_not_of(" ,");
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// A null format is allowed, since dynamic_cast passes null through. It gives an empty string, as
// does a format without a pattern, and the caller then keeps its default.
std::string PatternOf(const icu::DateFormat* format) {
  auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
  if (simple == nullptr) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return ToEngineText(pattern);
}

// Starts from a full set of defaults and lets each ICU query overwrite its own part, so a query
// that fails leaves the fields of the others intact. An id without a system name skips all the
// queries and returns the defaults.
TFormatSettings SystemLocaleSettings(uint32_t localeId) {
  // Locale 0's settings (English names, "." decimals) where the system gives nothing.
  TFormatSettings settings = AnsiFormatSettings();
  settings.CurrencyString = "$";
  settings.CurrencyDecimals = 0;
  settings.DateSeparator = '/';
  settings.ShortDateFormat = "M/d/yyyy";
  settings.LongDateFormat = "dddd, MMMM dd, yyyy";
  // These two pieces are put together into both time formats at the end, so a locale without an
  // hour pattern still gets "hh:mm" and "hh:mm:ss".
  std::string hour = "hh";
  std::string suffix;

  std::string name = os::LocaleNameOf(localeId);
  if (!name.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(name.c_str(), status);
    // ICU calls return at once when handed a failed status, so it is cleared before each query.
    // U_SUCCESS also accepts warnings, such as data inherited from a parent locale.
    status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status)) {
      std::string currency = ToEngineText(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
      if (!currency.empty()) settings.CurrencyString = currency;
      settings.ThousandSeparator =
          SeparatorChar(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), ',');
      settings.DecimalSeparator =
          SeparatorChar(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), '.');
    }
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> currencyFormat(icu::NumberFormat::createCurrencyInstance(locale, status));
    if (U_SUCCESS(status) && currencyFormat) {
      // The digit count follows the currency of the locale: 2 for the euro, 0 for the yen.
      settings.CurrencyDecimals = static_cast<uint8_t>(currencyFormat->getMaximumFractionDigits());
      if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(currencyFormat.get())) {
        icu::UnicodeString pattern;
        decimal->toPattern(pattern);
        // U+00A4 is the placeholder for the currency sign in an ICU pattern. Its place relative to
        // the first digit placeholder, '#' or else '0', tells on which side of the number the sign
        // stands.
        int32_t sign = pattern.indexOf(static_cast<UChar>(0x00A4));
        int32_t digit = pattern.indexOf(static_cast<UChar>('#'));
        if (digit < 0) digit = pattern.indexOf(static_cast<UChar>('0'));
        if (sign >= 0 && digit >= 0) {
          bool before = sign < digit;
          // Whatever stands between sign and number, other than a digit placeholder, counts as a
          // space. In "#,##0.00 ¤" the sign is at 9 and a space at 8, so the sign is after and
          // spaced, giving formats 3 and 8. In "¤#,##0.00" a '#' follows the sign directly, giving
          // 0 and 1.
          bool spaced = before ? (sign + 1 < pattern.length() && pattern.charAt(sign + 1) != '#' &&
                                  pattern.charAt(sign + 1) != '0')
                               : (sign > 0 && pattern.charAt(sign - 1) != '0' && pattern.charAt(sign - 1) != '#');
          settings.CurrencyFormat = before ? (spaced ? 2 : 0) : (spaced ? 3 : 1);
          settings.NegCurrFormat = before ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
        }
      }
    }
    std::unique_ptr<icu::DateFormat> shortDate(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    std::string shortPattern = PatternOf(shortDate.get());
    if (!shortPattern.empty()) {
      settings.ShortDateFormat = ConvertDatePattern(shortPattern);
      // The separator is the first non-letter of the unconverted ICU pattern: '.' for "dd.MM.yy",
      // '/' for "M/d/yy".
      auto separator = std::find_if(shortPattern.begin(), shortPattern.end(),
                                    [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
      if (separator != shortPattern.end()) settings.DateSeparator = *separator;
    }
    std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
    std::string longPattern = PatternOf(longDate.get());
    if (!longPattern.empty()) settings.LongDateFormat = ConvertDatePattern(longPattern);
    std::unique_ptr<icu::DateFormat> shortTime(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    std::string timePattern = PatternOf(shortTime.get());
    // The hour letter carries three facts: doubled, it asks for a leading zero; H and k mean a
    // 24-hour clock, h and K a 12-hour one; and the character after it is the time separator.
    // "h:mm a" gives hour "h", suffix " AMPM" and ':'.
    size_t hourAt = timePattern.find_first_of("HhKk");
    if (hourAt != std::string::npos) {
      bool leadingZero = hourAt + 1 < timePattern.size() && timePattern[hourAt + 1] == timePattern[hourAt];
      hour = leadingZero ? "hh" : "h";
      bool twentyFour = timePattern[hourAt] == 'H' || timePattern[hourAt] == 'k';
      suffix = twentyFour ? "" : " AMPM";
      size_t separatorAt = hourAt + (leadingZero ? 2 : 1);
      if (separatorAt < timePattern.size() && !std::isalpha(static_cast<unsigned char>(timePattern[separatorAt])))
        settings.TimeSeparator = timePattern[separatorAt];
    }
    status = U_ZERO_ERROR;
    icu::DateFormatSymbols dateSymbols(locale, status);
    if (U_SUCCESS(status)) {
      int32_t count = 0;
      // Each getter below writes the length of its own array into count, so count must be used
      // before the next call. The arrays belong to dateSymbols and must not be freed here.
      const icu::UnicodeString* amPm = dateSymbols.getAmPmStrings(count);
      if (count >= 2) {
        settings.TimeAMString = ToEngineText(amPm[0]);
        settings.TimePMString = ToEngineText(amPm[1]);
      }
      // Stops at the shorter of the target and the ICU array, and skips empty names, so a default
      // name stays wherever ICU has none.
      auto fill = [](auto& target, const icu::UnicodeString* names, int32_t namesCount, int32_t first) {
        for (size_t i = 0; i < target.size() && first + static_cast<int32_t>(i) < namesCount; ++i) {
          std::string text = ToEngineText(names[first + i]);
          if (!text.empty()) target[i] = text;
        }
      };
      const icu::UnicodeString* names = dateSymbols.getShortMonths(count);
      fill(settings.ShortMonthNames, names, count, 0);
      names = dateSymbols.getMonths(count);
      fill(settings.LongMonthNames, names, count, 0);
      names = dateSymbols.getShortWeekdays(count);  // 1 is Sunday
      // Starting at 1 skips ICU's unused weekday slot 0, so Sunday lands in element 0 of the
      // target.
      fill(settings.ShortDayNames, names, count, 1);
      names = dateSymbols.getWeekdays(count);
      fill(settings.LongDayNames, names, count, 1);
    }
  }
  // The ':' is the same for each locale; the locale's own character is held apart, in
  // TimeSeparator.
  settings.ShortTimeFormat = hour + ":mm" + suffix;
  settings.LongTimeFormat = hour + ":mm:ss" + suffix;
  return settings;
}

// The abbreviated language name: the language's two letters and the first
// letter of the region, in capitals ("ESE" for es-ES).
std::string AbbreviationOf(uint32_t localeId) {
  // A name without a dash gives two letters, as does one with a digit after it: "es-419" gives
  // "ES". A missing or one-letter name gives an empty string, which makes LoadLocales leave the
  // locale out.
  std::string name = os::LocaleNameOf(localeId);
  if (name.size() < 2) return {};
  std::string abbreviation = name.substr(0, 2);
  size_t dash = name.find('-');
  if (dash != std::string::npos && dash + 1 < name.size() && std::isalpha(static_cast<unsigned char>(name[dash + 1])))
    abbreviation += name[dash + 1];
  for (char& c : abbreviation) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return abbreviation;
}

}  // namespace

// Collects the system's locales in a local list, sorts that, and then moves it into locales_
// behind the built-in entry, which therefore stays first whatever its name would sort to.
void TEngineCore::LoadLocales() {
  FreeLocales();
  int count = 0;
  const uint32_t* ids = os::InstalledLocaleIds(count);
  const uint32_t germanPhoneBook = os::MakeLocaleId(os::MakeLanguageId(7, 1), 1);
  std::vector<std::unique_ptr<TDataLocale>> entries;
  for (int i = 0; i < count; ++i) {
    uint32_t id = ids[i] & 0xFFFF;  // the language id; sort variants are added below
    // An id with bits above the low 16 is a sort variant and is skipped, so its language is not
    // listed twice: 0x10407 masks to 0x0407 and differs. Id 0 is left to the built-in entry.
    if (id == 0 || ids[i] != id) continue;
    std::string abbreviation = AbbreviationOf(id);
    if (abbreviation.empty()) continue;
    auto entry = std::make_unique<TDataLocale>(this);
    entry->LocaleId = id;
    entry->Name = os::LocaleDisplayNameOf(id);
    entry->Abbreviation = abbreviation;
    entries.push_back(std::move(entry));
    // The phone book entry depends on German itself being listed. It has the same language but
    // sort 1, so its id differs from the plain entry's.
    if (os::PrimaryLanguageOf(id) == 7 && os::SubLanguageOf(id) == 1) {
      auto phoneBook = std::make_unique<TDataLocale>(this);
      phoneBook->LocaleId = germanPhoneBook;
      phoneBook->Name = "German (German Phone Book)";
      phoneBook->Abbreviation = "DEP";
      entries.push_back(std::move(phoneBook));
    }
  }
  // Entries whose names compare equal keep the order in which the system gave them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return CompareLocaleNames(*a, *b) < 0; });
  auto ansi = std::make_unique<TDataLocale>(this);
  ansi->LocaleId = 0;
  ansi->Name = "ANSI Standard";
  ansi->Abbreviation = "ANSI";
  locales_.clear();
  locales_.push_back(std::move(ansi));
  for (auto& entry : entries) locales_.push_back(std::move(entry));
}

// Destroys the entries, so a pointer to one must not be kept across this call or across
// LoadLocales, which begins with it.
void TEngineCore::FreeLocales() { locales_.clear(); }

// Asks the system rather than the list, so the answer does not depend on LoadLocales having run.
bool TEngineCore::IsLocaleSupported(uint32_t localeId) const {
  return localeId == 0 || os::IsLocaleInstalled(localeId);
}

bool TEngineCore::LocaleExists(const std::string& name) const {
  return std::any_of(locales_.begin(), locales_.end(),
                     [&](const auto& entry) { return CompareShortText(entry->Name, name) == 0; });
}

// An unknown name also gives 0, the id of "ANSI Standard"; LocaleExists tells the two cases apart.
uint32_t TEngineCore::FindLocaleByName(const std::string& name) const {
  for (const auto& entry : locales_)
    if (CompareShortText(entry->Name, name) == 0) return entry->LocaleId;
  return 0;
}

// An id that is not listed gets the order of entry 0. With an empty list, a static entry without
// an engine serves instead; being static, it outlives the call, as the returned reference
// requires.
const std::array<uint8_t, 256>& TEngineCore::GetLocaleCharOrder(uint32_t localeId) {
  for (auto& entry : locales_)
    if (entry->LocaleId == localeId) return entry->GetCharOrderTable();
  if (!locales_.empty()) return locales_.front()->GetCharOrderTable();
  static TDataLocale identity(nullptr);
  return identity.GetCharOrderTable();
}

// Settings for an id other than 0 are built from ICU again on each call, so a caller that needs
// them often should keep the result.
TFormatSettings TEngineCore::GetLocaleSettings(uint32_t localeId) const {
  return localeId == 0 ? AnsiFormatSettings() : SystemLocaleSettings(localeId);
}

}  // namespace korvex
