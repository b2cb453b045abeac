/*
 * Puts both names through the same trimming before comparing them, so either argument may arrive
 * untrimmed; the two functions give equal results for equal arguments.
 */
#include "engine/values/comparators.h"

#include "engine/values/locale_compare.h"
#include "engine/values/path_names.h"

namespace korvex {

int CompareTrimmedName(std::string_view entryName, std::string_view name) {
  return CompareShortText(TrimName(entryName), TrimName(name));
}

int CompareTrimmedTableName(std::string_view entryName, std::string_view name) {
  return CompareShortText(TrimName(entryName), TrimName(name));
}

}  // namespace korvex
