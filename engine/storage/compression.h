// Whole-buffer compression with zlib.
//
// The compressed form is a complete zlib stream (header, deflate data,
// Adler-32 trailer) that any zlib reader can decompress. Output buffers are
// allocated here with malloc (they grow in place while zlib writes) and are
// handed to the caller in a TMallocBlock, which frees them. Failures raise
// platform::Exception with "Compression error: " or "Decompression error: "
// followed by zlib's text for the error; the caller then holds no buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace korvex {

// A block from malloc, freed with std::free when its owner goes.
struct TMallocFree {
  void operator()(void* block) const { std::free(block); }
};
using TMallocBlock = std::unique_ptr<uint8_t[], TMallocFree>;

// Output past this size is refused unless the caller allows more.
inline constexpr size_t kDefaultDecompressLimit = size_t{1} << 30;

// Compresses inputLength bytes at a zlib level (0 to 9).
void CompressBuffer(const void* input, size_t inputLength, int level, TMallocBlock& output, size_t& outputLength);

// Decompresses one complete zlib stream. A stream that is cut short or damaged
// fails; so does one whose content would exceed maxOutputLength bytes. An empty
// content gives a null output and length 0. On failure output is untouched.
void DecompressBuffer(const void* input, size_t inputLength, TMallocBlock& output, size_t& outputLength,
                      size_t maxOutputLength = kDefaultDecompressLimit);

// The same, appending the content to `output`, which grows only by what the
// stream gives and never moves while it grows. On failure `output` is as it was.
void DecompressAppend(const void* input, size_t inputLength, std::vector<uint8_t>& output,
                      size_t maxOutputLength = kDefaultDecompressLimit);

}  // namespace korvex
