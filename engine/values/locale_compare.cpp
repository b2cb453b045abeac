#include "engine/values/locale_compare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/os/codepage.h"
#include "platform/os/system_info.h"

namespace korvex {
namespace {

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The ICU locale whose collation serves an engine locale id: the system's
// name of the id, else that of the language's first sub-language, else none
// (root collation).
std::string MapLocaleId(uint32_t locale) {
  if (locale == 0) return std::string();
  std::string name = platform::os::LocaleNameOf(locale);
  if (name.empty()) {
    name = platform::os::LocaleNameOf(
        platform::os::MakeLanguageId(platform::os::PrimaryLanguageOf(locale), 1));
  }
  return name;
}

// Collators and case tables of one locale id, built on first use and kept for
// the life of the process.
struct LocaleData {
  std::unique_ptr<icu::Collator> caseSensitive;
  std::unique_ptr<icu::Collator> caseInsensitive;
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  std::once_flag classesOnce;
  std::array<uint8_t, 256> classes{};
};

template <typename Equal>
void BuildClasses(std::array<uint8_t, 256>& classes, Equal equal) {
  for (int c = 0; c < 256; ++c) {
    classes[c] = static_cast<uint8_t>(c);
    for (int d = 0; d < c; ++d) {
      if (classes[d] == d && equal(static_cast<uint8_t>(c), static_cast<uint8_t>(d))) {
        classes[c] = static_cast<uint8_t>(d);
        break;
      }
    }
  }
}

icu::Locale IcuLocale(const std::string& name) {
  if (name.empty()) return icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(name, status);
  return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

std::unique_ptr<icu::Collator> MakeCollator(const icu::Locale& locale, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  // Primary strength ignores accents and case; the case level brings case
  // back. Punctuation stays significant (non-ignorable), as in a string sort.
  collator->setStrength(icu::Collator::PRIMARY);
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  collator->setAttribute(UCOL_CASE_LEVEL, caseInsensitive ? UCOL_OFF : UCOL_ON, status);
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  return collator;
}

// Maps one Windows-1252 character; a mapping that does not give exactly one
// Windows-1252 character leaves it as it is.
uint8_t MapChar(uint8_t c, bool upper, const char* language) {
  const UChar source = static_cast<UChar>(platform::os::Cp1252ToCodePoint(c));
  UChar target[4];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = upper ? u_strToUpper(target, 4, &source, 1, language, &status)
                          : u_strToLower(target, 4, &source, 1, language, &status);
  if (U_FAILURE(status) || n != 1) return c;
  const unsigned char mapped = platform::os::CodePointToCp1252(target[0]);
  if (mapped == '?' && target[0] != u'?') return c;
  return mapped;
}

void BuildCaseTables(LocaleData& data, const char* language) {
  for (int c = 0; c < 256; ++c) {
    data.upper[c] = MapChar(static_cast<uint8_t>(c), true, language);
    data.lower[c] = MapChar(static_cast<uint8_t>(c), false, language);
  }
}

// Locale 0's case table: the simple case mapping of Windows-1252 without any
// language's rules, fixed so that mapping case loads no ICU code or data
// (about 1.2 MiB of resident pages). The letters of ASCII and of Latin-1
// (not the multiplication and division signs), and the pairs of the high
// controls' range.
constexpr std::array<uint8_t, 256> AnsiCaseTable(bool upper) {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  auto pair = [&](int big, int small) {
    if (upper) table[small] = static_cast<uint8_t>(big);
    else table[big] = static_cast<uint8_t>(small);
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 0x20);
  for (int c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) pair(c, c + 0x20);
  pair(0x8A, 0x9A);  // S with caron
  pair(0x8C, 0x9C);  // ligature OE
  pair(0x8E, 0x9E);  // Z with caron
  pair(0x9F, 0xFF);  // Y with diaeresis
  return table;
}

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

const LocaleData& DataFor(uint32_t locale) {
  // Entries are never removed, so a thread may keep the last one it used.
  thread_local uint32_t lastLocale = 0;
  thread_local const LocaleData* lastData = nullptr;
  if (lastData != nullptr && lastLocale == locale) return *lastData;
  static std::map<uint32_t, std::unique_ptr<LocaleData>> cache;
  std::lock_guard<std::mutex> guard(CacheMutex());
  lastLocale = locale;
  auto found = cache.find(locale);
  if (found != cache.end()) {
    lastData = found->second.get();
    return *lastData;
  }
  auto data = std::make_unique<LocaleData>();
  if (locale != 0) {
    const icu::Locale icuLocale = IcuLocale(MapLocaleId(locale));
    data->caseSensitive = MakeCollator(icuLocale, false);
    data->caseInsensitive = MakeCollator(icuLocale, true);
    BuildCaseTables(*data, icuLocale.getLanguage());
  } else {
    // Locale 0 maps case without any language's special rules.
    static constexpr std::array<uint8_t, 256> kUpper = AnsiCaseTable(true);
    static constexpr std::array<uint8_t, 256> kLower = AnsiCaseTable(false);
    data->upper = kUpper;
    data->lower = kLower;
  }
  lastData = data.get();
  cache.emplace(locale, std::move(data));
  return *lastData;
}

const LocaleData& AnsiData() {
  static const LocaleData& data = DataFor(0);
  return data;
}

// The regional collators (the programs run with Spanish settings).
const icu::Collator& RegionalCollator(bool caseInsensitive) {
  static const std::unique_ptr<icu::Collator> insensitive = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("es"), status));
    c->setStrength(icu::Collator::SECONDARY);
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return c;
  }();
  static const std::unique_ptr<icu::Collator> sensitive = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("es"), status));
    c->setStrength(icu::Collator::TERTIARY);
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return c;
  }();
  return caseInsensitive ? *insensitive : *sensitive;
}

// Windows-1252 bytes as UTF-16, one code unit per byte.
class Utf16Text {
 public:
  explicit Utf16Text(std::string_view text) : length_(static_cast<int32_t>(text.size())) {
    UChar* out = length_ <= kInline ? inline_ : (heap_ = std::make_unique<UChar[]>(length_)).get();
    for (int32_t i = 0; i < length_; ++i) {
      out[i] = static_cast<UChar>(platform::os::Cp1252ToCodePoint(static_cast<uint8_t>(text[i])));
    }
    data_ = out;
  }
  const UChar* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  static constexpr int32_t kInline = 520;
  UChar inline_[kInline];
  std::unique_ptr<UChar[]> heap_;
  const UChar* data_ = nullptr;
  int32_t length_;
};

int Collate(const icu::Collator& collator, std::string_view a, std::string_view b) {
  const Utf16Text ua(a);
  const Utf16Text ub(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator.compare(ua.data(), ua.length(), ub.data(), ub.length(), status);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Bytes up to and including the terminating null, or `length` bytes.
int CompareBytes(std::string_view a, std::string_view b, int length, bool caseInsensitive) {
  const size_t limit = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
  const LocaleData& ansi = AnsiData();
  for (size_t i = 0; i < limit; ++i) {
    uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
    uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
    if (caseInsensitive) {
      x = ansi.upper[x];
      y = ansi.upper[y];
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// Printable ASCII (space to tilde) in the regional order ignoring case:
// each character's rank, the two cases of a letter sharing one (0: not
// printable ASCII). Every such character weighs on its own there (no
// contraction, no ignorable one, accents and case below the first level),
// so two texts of them compare as their rank sequences: names compare
// without loading the collator, which costs about 2 MiB of resident memory.
constexpr std::array<uint8_t, 128> kShortTextRank = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    1,  7,  11, 23, 33, 24, 22, 10, 12, 13, 19, 27, 4,  3,  9,  20,  //  !"#$%&'()*+,-./
    34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 6,  5,  28, 29, 30, 8,   // 0-9 :;<=>?
    18, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,  // @A-O
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 14, 21, 15, 26, 2,   // P-Z [\]^_
    25, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,  // `a-o
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 16, 31, 17, 32, 0,   // p-z {|}~
};

bool IsPrintableAscii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x80 || kShortTextRank[byte] == 0) return false;
  }
  return true;
}

int ComparePrintableAscii(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const uint8_t x = kShortTextRank[static_cast<uint8_t>(a[i])];
    const uint8_t y = kShortTextRank[static_cast<uint8_t>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// kShortTextRank over every byte: 0 outside printable ASCII.
constexpr std::array<uint8_t, 256> kByteRank = [] {
  std::array<uint8_t, 256> ranks{};
  for (size_t i = 0; i < kShortTextRank.size(); ++i) ranks[i] = kShortTextRank[i];
  return ranks;
}();

std::string_view Clip(std::string_view text, int length) {
  const size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  if (length > 0 && text.size() > static_cast<size_t>(length)) text = text.substr(0, length);
  return text;
}

int CompareShortTextGeneral(std::string_view a, std::string_view b) {
  a = Clip(a, 0);
  b = Clip(b, 0);
  if (IsPrintableAscii(a) && IsPrintableAscii(b)) return ComparePrintableAscii(a, b);
  return Collate(RegionalCollator(true), a, b);
}

void MapInPlace(char* text, size_t length, const std::array<uint8_t, 256>& table) {
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
  }
}

}  // namespace

std::string LocaleIdToIcuName(uint32_t locale) { return MapLocaleId(locale); }

int LocaleCompare(uint32_t locale, std::string_view a, std::string_view b, int length,
                  bool caseInsensitive) {
  a = Clip(a, length);
  b = Clip(b, length);
  if (locale == 0) return CompareBytes(a, b, 0, caseInsensitive);
  const LocaleData& data = DataFor(locale);
  return Collate(caseInsensitive ? *data.caseInsensitive : *data.caseSensitive, a, b);
}

int LocaleCompare(uint32_t locale, const char* a, const char* b, int length, bool caseInsensitive) {
  const std::string_view va = a == nullptr ? std::string_view() : std::string_view(a);
  const std::string_view vb = b == nullptr ? std::string_view() : std::string_view(b);
  return LocaleCompare(locale, va, vb, length, caseInsensitive);
}

int CompareByteRuns(const void* a, const void* b, uint16_t count, bool descending) {
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  const int r = Sign(std::memcmp(a, b, count));
  return descending ? -r : r;
}

int CompareCharPair(uint32_t locale, uint8_t x, uint8_t y) {
  if (locale == 0) return x < y ? -1 : (x > y ? 1 : 0);
  const char a = static_cast<char>(x);
  const char b = static_cast<char>(y);
  return Collate(*DataFor(locale).caseSensitive, std::string_view(&a, x == 0 ? 0 : 1),
                 std::string_view(&b, y == 0 ? 0 : 1));
}

int CompareShortText(std::string_view a, std::string_view b) {
  // Names are nearly always printable ASCII: one pass over both decides
  // them. Any other byte (a NUL that ends a text included) goes the
  // general way below.
  const size_t common = std::min(a.size(), b.size());
  int order = 0;
  for (size_t i = 0; i < common; ++i) {
    const uint8_t x = kByteRank[static_cast<uint8_t>(a[i])];
    const uint8_t y = kByteRank[static_cast<uint8_t>(b[i])];
    if (x == 0 || y == 0) return CompareShortTextGeneral(a, b);
    if (order == 0 && x != y) order = x < y ? -1 : 1;
  }
  for (const char c : a.size() > common ? a.substr(common) : b.substr(common)) {
    if (kByteRank[static_cast<uint8_t>(c)] == 0) return CompareShortTextGeneral(a, b);
  }
  if (order != 0) return order;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareRegionalText(std::string_view a, std::string_view b) {
  return Collate(RegionalCollator(false), Clip(a, 0), Clip(b, 0));
}

void LocaleUpperCase(uint32_t locale, char* text) {
  if (text != nullptr) MapInPlace(text, std::strlen(text), DataFor(locale).upper);
}

void LocaleLowerCase(uint32_t locale, char* text) {
  if (text != nullptr) MapInPlace(text, std::strlen(text), DataFor(locale).lower);
}

void LocaleUpperCase(uint32_t locale, std::string& text) {
  MapInPlace(text.data(), text.size(), DataFor(locale).upper);
}

void LocaleLowerCase(uint32_t locale, std::string& text) {
  MapInPlace(text.data(), text.size(), DataFor(locale).lower);
}

const std::array<uint8_t, 256>& LocaleCharClasses(uint32_t locale) {
  LocaleData& data = const_cast<LocaleData&>(DataFor(locale));
  std::call_once(data.classesOnce, [&] {
    BuildClasses(data.classes, [&](uint8_t x, uint8_t y) { return CompareCharPair(locale, x, y) == 0; });
  });
  return data.classes;
}

const std::array<uint8_t, 256>& RegionalCharClasses(bool caseInsensitive) {
  auto build = [](bool insensitive) {
    std::array<uint8_t, 256> classes{};
    const icu::Collator& collator = RegionalCollator(insensitive);
    BuildClasses(classes, [&](uint8_t x, uint8_t y) {
      const char a = static_cast<char>(x);
      const char b = static_cast<char>(y);
      return Collate(collator, std::string_view(&a, x == 0 ? 0 : 1), std::string_view(&b, y == 0 ? 0 : 1)) == 0;
    });
    return classes;
  };
  static const std::array<uint8_t, 256> insensitive = build(true);
  static const std::array<uint8_t, 256> sensitive = build(false);
  return caseInsensitive ? insensitive : sensitive;
}

uint8_t AnsiUpperChar(uint8_t c) { return AnsiData().upper[c]; }

uint8_t AnsiLowerChar(uint8_t c) { return AnsiData().lower[c]; }

std::string AnsiUpperCase(std::string_view text) {
  std::string result(text);
  MapInPlace(result.data(), result.size(), AnsiData().upper);
  return result;
}

}  // namespace korvex
