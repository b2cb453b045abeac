// Text helpers of the grammar that the engine base does not offer.
#pragma once

#include <string>

namespace korvex::expr_values {

// The file name of a path ("/" or "\" separated) without the directory and
// without the extension (compared without case).
std::string ExtractFileBaseName(const std::string& path, const std::string& extension);

}  // namespace korvex::expr_values
