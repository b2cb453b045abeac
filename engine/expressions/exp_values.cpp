#include "engine/expressions/exp_values.h"

#include <charconv>
#include <cstring>
#include <strings.h>

#include "engine/base/data_types.h"

namespace korvex::expr_values {

template <typename T>
static bool ParseWhole(const std::string& text, T& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last;
}

bool IsIntegerText(const std::string& text) {
  int32_t value;
  return ParseWhole(text, value);
}

bool IsLargeIntText(const std::string& text) {
  int64_t value;
  return ParseWhole(text, value);
}

int32_t TextToInteger(const std::string& text) {
  int32_t value = 0;
  ParseWhole(text, value);
  return value;
}

int64_t TextToLargeInt(const std::string& text) {
  int64_t value = 0;
  ParseWhole(text, value);
  return value;
}

static bool ParseFloat(const std::string& text, double& value) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  return error == std::errc() && end == last;
}

bool IsFloatText(const std::string& text) {
  double value;
  return ParseFloat(text, value);
}

double TextToFloat(const std::string& text) {
  double value = 0;
  ParseFloat(text, value);
  return value;
}

std::string ExtractFileBaseName(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!extension.empty() && name.size() >= extension.size() &&
      strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0)
    name.erase(name.size() - extension.size());
  return name;
}

}  // namespace korvex::expr_values
