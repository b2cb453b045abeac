// Whole-buffer compression with zlib.
//
// The compressed form is a complete zlib stream (header, deflate data,
// Adler-32 trailer) that any zlib reader can decompress. Output buffers are
// allocated here with malloc and belong to the caller, who frees them with
// std::free (or platform::os::FreeAndNilMem). Failures raise
// platform::Exception with "Compression error: " or "Decompression error: "
// followed by zlib's text for the error; the caller then holds no buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

// Output past this size is refused unless the caller allows more.
inline constexpr size_t kDefaultDecompressLimit = size_t{1} << 30;

// Compresses inputLength bytes at a zlib level (0 to 9).
void CompressBuffer(const void* input, size_t inputLength, int level, void*& output, size_t& outputLength);

// Decompresses one complete zlib stream. A stream that is cut short or damaged
// fails; so does one whose content would exceed maxOutputLength bytes. An empty
// content gives a null output and length 0.
void DecompressBuffer(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                      size_t maxOutputLength = kDefaultDecompressLimit);

}  // namespace korvex
