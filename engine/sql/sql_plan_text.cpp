#include "engine/sql/sql_plan_text.h"

#include <cctype>
#include <string_view>

namespace korvex {

namespace {

constexpr size_t kPlanWidth = 80;

void AppendWrapped(std::string_view line, std::string& out, bool& first) {
  do {
    size_t take = line.size();
    if (take > kPlanWidth) {
      take = 0;
      for (size_t i = kPlanWidth; i > 0; --i) {
        const char c = line[i - 1];
        if (c == ' ' || c == ',' || c == '-') {
          take = i;
          break;
        }
      }
      if (take == 0) take = kPlanWidth;
    }
    if (!first) out += "\r\n";
    first = false;
    out.append(line.substr(0, take));
    line.remove_prefix(take);
  } while (!line.empty());
}

bool MatchWord(const std::string& text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  const size_t end = at + word.size();
  const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (at > 0 && identifier(text[at - 1])) return false;
  return end >= text.size() || !identifier(text[end]);
}

size_t SkipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

}  // namespace

std::string WrapPlanText(const std::string& text) {
  std::string out;
  bool first = true;
  size_t start = 0;
  while (true) {
    const size_t brk = text.find_first_of("\r\n", start);
    const std::string_view line =
        std::string_view(text).substr(start, brk == std::string::npos ? std::string::npos : brk - start);
    AppendWrapped(line, out, first);
    if (brk == std::string::npos) break;
    start = brk + 1;
    if (text[brk] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

std::string MaskPasswordsInSql(const std::string& sql) {
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < sql.size(); ++at) {
    if (!MatchWord(sql, at, "ENCRYPTED")) continue;
    size_t next = SkipBlanks(sql, at + 9);
    if (!MatchWord(sql, next, "WITH")) continue;
    next = SkipBlanks(sql, next + 4);
    if (next >= sql.size() || (sql[next] != '\'' && sql[next] != '"')) continue;
    const char quote = sql[next];
    size_t end = next + 1;
    while (end < sql.size()) {
      if (sql[end] == quote) {
        if (end + 1 < sql.size() && sql[end + 1] == quote) {
          end += 2;
          continue;
        }
        break;
      }
      ++end;
    }
    out.append(sql, copied, next - copied);
    out += quote;
    out += "********";
    out += quote;
    copied = end < sql.size() ? end + 1 : sql.size();
    at = copied - 1;
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

}  // namespace korvex
