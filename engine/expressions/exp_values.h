// Literal and text helpers the parser and the type checker use, gathered in
// one place so that each forwards to the engine base's routine.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::expr_values {

bool IsIntegerText(const std::string& text);
bool IsLargeIntText(const std::string& text);
bool IsFloatText(const std::string& text);
int32_t TextToInteger(const std::string& text);
int64_t TextToLargeInt(const std::string& text);
double TextToFloat(const std::string& text);
// The file name of a path without the directory and without the extension.
std::string ExtractFileBaseName(const std::string& path, const std::string& extension);

}  // namespace korvex::expr_values
