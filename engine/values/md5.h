// The MD5 digest (RFC 1321) of the engine.
//
// The engine signature that marks table files, backup files and remote frames,
// the tag of compressed copies, the check of table passwords and the key made
// from a password are all MD5 digests. The context is a plain value; nothing
// is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

using MD5Digest = std::array<uint8_t, 16>;

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits fed so far, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* bytes, size_t count);
// Writes the digest and wipes the context.
void MD5Final(MD5Context& context, MD5Digest& digest);

// The digest of the text's characters, without any terminator.
void MD5OfString(std::string_view text, MD5Digest& digest);
void MD5OfBuffer(const void* bytes, size_t count, MD5Digest& digest);
// The same for bytes that hold no secret: the copy of their tail is not
// wiped afterwards.
void MD5OfPlainBuffer(const void* bytes, size_t count, MD5Digest& digest);
MD5Digest MD5OfString(std::string_view text);

// Compares in constant time.
bool DigestsEqual(const MD5Digest& a, const MD5Digest& b);

}  // namespace korvex
