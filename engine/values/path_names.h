// Path and file names of the engine (short texts of at most 255 characters).
//
// "/" is the native directory separator; "\" is accepted as an alias
// wherever a name is parsed (both count as separators here). A separator that
// is added follows the path's own style: "\" for a path written with
// backslashes only, "/" otherwise. Names compare regardless of case.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

constexpr char kPathDelimiter = '/';
constexpr char kPathDelimiterAlias = '\\';
constexpr char kDriveDelimiter = ':';
constexpr char kExtensionDelimiter = '.';
constexpr std::string_view kMemoryDirectoryName = "Memory";

inline bool IsPathDelimiter(char c) { return c == kPathDelimiter || c == kPathDelimiterAlias; }

// Blanks and control characters removed at both ends.
std::string TrimName(std::string_view text);

// Every "\" turned into the native "/".
std::string NormalizePathDelimiters(std::string_view path);
// Trimmed; a non-empty path that does not end with a separator gets one.
std::string EnsureTrailingBackslash(std::string_view path);
// Trimmed, then one separator removed at that end when present.
std::string StripOneTrailingBackslash(std::string_view path);
std::string StripOneLeadingBackslash(std::string_view path);
// Trimmed, then every separator at that end removed.
std::string StripTrailingBackslashes(std::string_view path);
std::string StripLeadingBackslashes(std::string_view path);
// Leading and trailing separators removed (after trimming).
std::string NormalizeDirectoryName(std::string_view name);
// True when the name holds ":" or a separator.
bool IsPathName(std::string_view name);
// True when the normalized name is "Memory" in any case.
bool IsMemoryDirectory(std::string_view name);
// The name without its extension (from the last "." after the last
// separator). A non-empty `extension` must equal the name's own (dot
// included, any case), otherwise the name comes back unchanged.
std::string StripFileExt(std::string_view name, std::string_view extension);
// The trimmed name with `newExtension` in place of `expected` when the name
// ends with it (any case), else with `newExtension` appended.
std::string ForceFileExt(std::string_view name, std::string_view expected, std::string_view newExtension);
// The part after the last separator, then StripFileExt.
std::string ExtractFileBaseName(std::string_view path, std::string_view extension);

}  // namespace korvex
