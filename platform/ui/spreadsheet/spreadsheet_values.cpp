/*
 * Converts between the book's 0-based cell addresses, its values and the texts people read and
 * type. Address parsing goes through ParseCellName, which checks the book's limits, so
 * ParseRangeName only splits at the colon and puts the corners in order. Numbers are written with
 * a decimal comma but read with either separator. Nothing is kept between calls, and the parsers
 * report bad input as nullopt.
 */
#include "platform/ui/spreadsheet/spreadsheet_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::ui::spreadsheet {

TRange TRange::Of(TCellRef a, TCellRef b) {
  return {{std::min(a.Row, b.Row), std::min(a.Column, b.Column)},
          {std::max(a.Row, b.Row), std::max(a.Column, b.Column)}};
}

std::string ColumnName(int column) {
  if (column < 0 || column >= kMaxColumns) return {};
  std::string name;
  // Letters run from 1 to 26 with no zero, hence the n - 1: column 27 starts as n = 28, gives "B",
  // then n = 1 gives "A", so "AB".
  for (int n = column + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('A' + (n - 1) % 26));
  return name;
}

std::string CellName(TCellRef cell) { return ColumnName(cell.Column) + std::to_string(cell.Row + 1); }

std::string RangeName(const TRange& range) {
  return range.Single() ? CellName(range.First) : CellName(range.First) + ":" + CellName(range.Last);
}

std::optional<TCellRef> ParseCellName(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  long column = 0;
  size_t letters = 0;
  for (; i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); ++i, ++letters) {
    // Three letters reach past the last column, "XFD"; stopping there also keeps a long word from
    // overflowing the sum.
    if (letters == 3) return std::nullopt;
    column = column * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
  }
  if (letters == 0) return std::nullopt;
  if (i < text.size() && text[i] == '$') ++i;
  long row = 0;
  size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    if (digits == 7) return std::nullopt;
    row = row * 10 + (text[i] - '0');
  }
  if (digits == 0 || i != text.size() || row < 1) return std::nullopt;
  TCellRef cell{int(row - 1), int(column - 1)};
  // The letter count alone lets "XFE1" through; its column 16384 is refused here.
  if (!cell.Valid()) return std::nullopt;
  return cell;
}

std::optional<TRange> ParseRangeName(const std::string& text) {
  // Only the first colon splits; a second one stays in the right part, which then fails to parse.
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    auto cell = ParseCellName(text);
    if (!cell) return std::nullopt;
    return TRange{*cell, *cell};
  }
  auto first = ParseCellName(text.substr(0, colon));
  auto last = ParseCellName(text.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return TRange::Of(*first, *last);
}

const char* ErrorText(TErrorValue error) {
  switch (error) {
    case TErrorValue::DivisionByZero: return "#DIV/0!";
    case TErrorValue::Reference: return "#REF!";
    case TErrorValue::Name: return "#NAME?";
    case TErrorValue::Value: return "#VALUE!";
    case TErrorValue::Number: return "#NUM!";
    case TErrorValue::Circular: return "#CIRC!";
  }
  return "#VALUE!";
}

std::string FormatNumber(double value) {
  // Catches negative zero too, and keeps zero out of the exponent branch below.
  if (value == 0) return "0";
  char buffer[64];
  double magnitude = std::fabs(value);
  if (magnitude >= 1e15 || magnitude < 1e-9) {
    // One digit before the point and 14 after make 15 significant: 1.5e20 ends as "1,5E+20" once
    // its zeros are trimmed.
    std::snprintf(buffer, sizeof buffer, "%.14E", value);
    std::string text = buffer;
    size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    text = mantissa + text.substr(e);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
  }
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text = buffer;
  // %.15g may still choose exponent form for small numbers: write them out.
  if (text.find('e') != std::string::npos) {
    std::snprintf(buffer, sizeof buffer, "%.17f", value);
    text = buffer;
    // Counting starts at the first non-zero digit, so the zeros in front of 0.00001234 use up none
    // of the 15.
    size_t digits = 0, i = 0;
    for (; i < text.size() && digits < 15; ++i)
      if (std::isdigit(static_cast<unsigned char>(text[i])) && (digits > 0 || text[i] != '0')) ++digits;
    text.resize(std::min(text.size(), i));
  }
  // Only decimals are trimmed; without this test "1200" would shrink to "12".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::optional<double> ParseNumber(const std::string& text) {
  std::string plain;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    // A plus is dropped because std::from_chars does not accept one.
    if (text[i] == '-') plain += '-';
    ++i;
  }
  size_t start = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  size_t intDigits = i - start;
  if (intDigits == 0) return std::nullopt;
  std::string integer = text.substr(start, intDigits);
  // "1.234.567,5": groups of three after the first.
  if (intDigits <= 3 && i < text.size() && text[i] == '.' && text.find(',') != std::string::npos) {
    // Needs a comma somewhere in the text: "1.234,5" is 1234.5, while "1.234" skips this block and
    // is read as a decimal, 1.234.
    while (i < text.size() && text[i] == '.') {
      size_t group = i + 1;
      size_t end = group;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end - group != 3) return std::nullopt;
      integer += text.substr(group, 3);
      i = end;
    }
    if (i >= text.size() || text[i] != ',') return std::nullopt;
  }
  plain += integer;
  if (i < text.size() && (text[i] == ',' || text[i] == '.')) {
    size_t fraction = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == fraction) return std::nullopt;
    plain += '.';
    plain += text.substr(fraction, i - fraction);
  }
  // Any leftover refuses the whole text: blanks, a second separator, or an exponent as in
  // "1,5E+20".
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string DisplayText(const TCellValue& value) {
  // One exact overload for each alternative of TCellValue. Without the bool one, a flag would
  // convert to double and show as 1 or 0.
  struct {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(double number) const { return FormatNumber(number); }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool flag) const { return flag ? "VERDADERO" : "FALSO"; }
    std::string operator()(TErrorValue error) const { return ErrorText(error); }
  } visitor;
  return std::visit(visitor, value);
}

}  // namespace platform::ui::spreadsheet
