// Windows-1252, the single-byte code page of every engine text, and its
// conversion to and from UTF-8. Characters outside the code page become '?'.
#pragma once

#include <string>
#include <string_view>

namespace platform::os {

// The Unicode code point of a Windows-1252 byte. The five bytes the code page
// leaves undefined map to the C1 control of the same value.
char32_t Cp1252ToCodePoint(unsigned char byte);

// The Windows-1252 byte of a code point, or '?' when the code page lacks it.
unsigned char CodePointToCp1252(char32_t codePoint);

std::string Cp1252ToUtf8(std::string_view text);

// Malformed UTF-8 sequences become '?' as well.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace platform::os
