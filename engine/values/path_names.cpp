/*
 * Takes apart and adjusts path and file names as plain text, without touching the file system.
 * Most of the delimiter routines first trim the name and then work on the copy, so surrounding
 * blanks do not hide a delimiter at either end. The extension routines share one search for the
 * dot, and names are compared ignoring case with the Windows-1252 table, independent of any
 * locale.
 */
#include "engine/values/path_names.h"

#include "engine/values/locale_compare.h"

namespace korvex {
namespace {

bool SameNameNoCase(std::string_view a, std::string_view b) {
  // Upper-casing keeps the length, so texts of different sizes cannot match and need no copies.
  if (a.size() != b.size()) return false;
  return AnsiUpperCase(a) == AnsiUpperCase(b);
}

// The separator to add to a path: its own style when it uses backslashes only.
char DelimiterFor(std::string_view path) {
  const bool backslash = path.find(kPathDelimiterAlias) != std::string_view::npos;
  const bool slash = path.find(kPathDelimiter) != std::string_view::npos;
  // A path with both styles, or with no delimiter yet, gets kPathDelimiter.
  return backslash && !slash ? kPathDelimiterAlias : kPathDelimiter;
}

// Position of the extension's dot, npos when the file name has none.
size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind(kExtensionDelimiter);
  if (dot == std::string_view::npos) return dot;
  // A delimiter after the last dot means the dot belongs to a directory: dir.v2/file has no
  // extension.
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (IsPathDelimiter(name[i])) return std::string_view::npos;
  }
  return dot;
}

}  // namespace

// Removes control characters as well as spaces. The cast to unsigned keeps bytes from 0x80 up,
// such as accented letters, which could otherwise be negative and be trimmed. A text of blanks
// only becomes empty.
std::string TrimName(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string NormalizePathDelimiters(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == kPathDelimiterAlias) c = kPathDelimiter;
  }
  return result;
}

std::string EnsureTrailingBackslash(std::string_view path) {
  std::string result = TrimName(path);
  // An empty path stays empty, as a lone delimiter would turn it into the root.
  if (!result.empty() && !IsPathDelimiter(result.back())) result += DelimiterFor(result);
  return result;
}

std::string StripOneTrailingBackslash(std::string_view path) {
  std::string result = TrimName(path);
  if (!result.empty() && IsPathDelimiter(result.back())) result.pop_back();
  return result;
}

std::string StripOneLeadingBackslash(std::string_view path) {
  std::string result = TrimName(path);
  if (!result.empty() && IsPathDelimiter(result.front())) result.erase(0, 1);
  return result;
}

std::string StripTrailingBackslashes(std::string_view path) {
  std::string result = TrimName(path);
  while (!result.empty() && IsPathDelimiter(result.back())) result.pop_back();
  // A path made of delimiters only becomes empty.
  return result;
}

std::string StripLeadingBackslashes(std::string_view path) {
  std::string result = TrimName(path);
  size_t start = 0;
  while (start < result.size() && IsPathDelimiter(result[start])) ++start;
  return result.substr(start);
}

// Delimiters inside the name stay: /a/b/ becomes a/b.
std::string NormalizeDirectoryName(std::string_view name) {
  return StripLeadingBackslashes(StripTrailingBackslashes(name));
}

bool IsPathName(std::string_view name) {
  for (char c : name) {
    if (c == kDriveDelimiter || IsPathDelimiter(c)) return true;
  }
  return false;
}

bool IsMemoryDirectory(std::string_view name) {
  // Normalizing first lets the name match with delimiters or blanks around it.
  return SameNameNoCase(NormalizeDirectoryName(name), kMemoryDirectoryName);
}

std::string StripFileExt(std::string_view name, std::string_view extension) {
  const size_t dot = ExtensionStart(name);
  if (dot == std::string_view::npos) return std::string(name);
  // An empty extension removes whatever extension there is. A given one must include its dot,
  // because the compared part starts at the dot.
  if (!extension.empty() && !SameNameNoCase(name.substr(dot), extension)) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string ForceFileExt(std::string_view name, std::string_view expected, std::string_view newExtension) {
  const std::string trimmed = TrimName(name);
  const size_t dot = ExtensionStart(trimmed);
  // Only the expected extension is replaced; another one counts as part of the name. With .dat
  // expected and .idx new, a.dat becomes a.idx but a.txt becomes a.txt.idx.
  if (dot != std::string::npos && SameNameNoCase(std::string_view(trimmed).substr(dot), expected)) {
    return trimmed.substr(0, dot) + std::string(newExtension);
  }
  return trimmed + std::string(newExtension);
}

std::string ExtractFileBaseName(std::string_view path, std::string_view extension) {
  // Ends just after the last delimiter, or stays 0 without one. A path that ends in a delimiter
  // therefore gives an empty name.
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsPathDelimiter(path[i])) start = i + 1;
  }
  return StripFileExt(path.substr(start), extension);
}

}  // namespace korvex
