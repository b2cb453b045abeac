/*
 * Cuts a path down to its bare file name by dropping everything up to the last slash, backslash or
 * colon, then a matching extension in either case.
 */
#include "engine/expressions/exp_values.h"

#include <strings.h>

namespace korvex::expr_values {

std::string ExtractFileBaseName(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!extension.empty() && name.size() >= extension.size() &&
      strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0)
    name.erase(name.size() - extension.size());
  return name;
}

}  // namespace korvex::expr_values
