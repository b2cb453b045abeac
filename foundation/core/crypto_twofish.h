// Twofish (128-bit block, 16 rounds, keys of 128, 192 or 256 bits) driven in
// 8-bit cipher feedback, the program's cipher for its own data outside the
// engine's tables.
//
// Every call sets the key up from scratch, derives the initial vector by
// encrypting sixteen 0xFF bytes under the key, runs CFB-8 over the input and
// burns its context before returning. So the same key and text always give
// the same bytes, the result is exactly as long as the input, and byte k of
// a cipher text depends only on the key and plain-text bytes 0 to k. Keys
// shorter than a key size are padded with zero bytes.
//
// Callers in the program go through the key-checking routines of seguridad.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrv {

// Key: 1 to 32 bytes; anything else raises platform::Exception.
std::string TwofishEncryptString(std::string_view text, std::string_view key);
std::string TwofishDecryptString(std::string_view text, std::string_view key);
std::string TwofishEncryptBuffer(const void* data, std::size_t size, std::string_view key);
std::string TwofishDecryptBuffer(const void* data, std::size_t size, std::string_view key);

namespace twofish {

using Block = std::array<std::uint8_t, 16>;

// The raw block cipher in the encrypting direction, for checks against the
// published vectors. Key: 1 to 32 bytes, zero-padded to the next key size.
Block EncryptBlock(std::string_view key, const Block& plain);

}  // namespace twofish
}  // namespace nrv
