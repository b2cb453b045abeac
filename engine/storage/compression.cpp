#include "engine/storage/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/exceptions.h"

namespace korvex {
namespace {

size_t RoundUp256(size_t value) { return (value + 255) / 256 * 256; }

// The output buffer while a routine runs: freed unless handed to the caller.
class OutputBuffer {
 public:
  ~OutputBuffer() { std::free(data_); }

  bool Resize(size_t size) {
    if (size == 0) {
      std::free(data_);
      data_ = nullptr;
      size_ = 0;
      return true;
    }
    void* resized = std::realloc(data_, size);
    if (resized == nullptr) return false;
    data_ = static_cast<unsigned char*>(resized);
    size_ = size;
    return true;
  }

  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

  void HandOver(TMallocBlock& output, size_t& outputLength, size_t produced) {
    if (produced < size_) Resize(produced);
    output.reset(data_);
    outputLength = produced;
    data_ = nullptr;
    size_ = 0;
  }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

[[noreturn]] void Raise(const char* prefix, int code) { throw platform::Exception(std::string(prefix) + zError(code)); }

constexpr char kCompressionError[] = "Compression error: ";
constexpr char kDecompressionError[] = "Decompression error: ";

// zlib counts in 32 bits; longer buffers are fed in pieces.
uInt Piece(size_t remaining) { return static_cast<uInt>(std::min<size_t>(remaining, UINT_MAX)); }

}  // namespace

void CompressBuffer(const void* input, size_t inputLength, int level, TMallocBlock& output, size_t& outputLength) {
  OutputBuffer buffer;
  if (!buffer.Resize(RoundUp256(inputLength + inputLength / 10 + 12))) Raise(kCompressionError, Z_MEM_ERROR);

  z_stream stream{};
  int result = deflateInit(&stream, level);
  if (result < 0) Raise(kCompressionError, result);
  const auto* next = static_cast<const Bytef*>(input);
  size_t inputLeft = inputLength;
  size_t produced = 0;
  do {
    if (produced == buffer.size() && !buffer.Resize(buffer.size() + 256)) {
      result = Z_MEM_ERROR;
      break;
    }
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = Piece(inputLeft);
    stream.next_out = buffer.data() + produced;
    stream.avail_out = Piece(buffer.size() - produced);
    uInt offered = stream.avail_in, room = stream.avail_out;
    result = deflate(&stream, stream.avail_in == inputLeft ? Z_FINISH : Z_NO_FLUSH);
    next += offered - stream.avail_in;
    inputLeft -= offered - stream.avail_in;
    produced += room - stream.avail_out;
  } while (result == Z_OK || result == Z_BUF_ERROR);
  int ended = deflateEnd(&stream);
  if (result != Z_STREAM_END) Raise(kCompressionError, result);
  if (ended < 0) Raise(kCompressionError, ended);
  buffer.HandOver(output, outputLength, produced);
}

namespace {

// The end of a vector as an output buffer: it holds `base` bytes the caller
// put there first. Its capacity is reserved once for the most the stream may
// give, so growing never moves it; only the bytes produced are touched.
class VectorTail {
 public:
  VectorTail(std::vector<uint8_t>& vector, size_t most) : vector_(vector), base_(vector.size()) {
    vector_.reserve(base_ + most);
  }
  bool Resize(size_t size) {
    vector_.resize(base_ + size);
    return true;
  }
  unsigned char* data() const { return vector_.data() + base_; }
  size_t size() const { return vector_.size() - base_; }
  // Grows by at least the step, a megabyte at a time for large outputs.
  static size_t Grown(size_t size, size_t step) { return size + std::max<size_t>(step, size_t{1} << 20); }

 private:
  std::vector<uint8_t>& vector_;
  size_t base_;
};

size_t DoubledSize(size_t size, size_t step) { return size + std::max(step, size); }

// Inflates one zlib stream into `buffer`; the number of bytes produced.
template <typename Buffer, typename Growth>
size_t Inflate(const void* input, size_t inputLength, size_t maxOutputLength, Buffer& buffer, Growth grown) {
  size_t step = std::max<size_t>(RoundUp256(inputLength), 256);
  if (!buffer.Resize(std::min(step, maxOutputLength))) Raise(kDecompressionError, Z_MEM_ERROR);

  z_stream stream{};
  int result = inflateInit(&stream);
  if (result < 0) Raise(kDecompressionError, result);
  const auto* next = static_cast<const Bytef*>(input);
  size_t inputLeft = inputLength;
  size_t produced = 0;
  bool tooLarge = false;
  for (;;) {
    unsigned char probe;
    bool probing = false;
    if (produced == buffer.size()) {
      if (buffer.size() >= maxOutputLength) {
        // At the limit: room for one byte more tells a stream that ends here
        // from one that goes on.
        probing = true;
      } else if (!buffer.Resize(std::min(grown(buffer.size(), step), maxOutputLength))) {
        result = Z_MEM_ERROR;
        break;
      }
    }
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = Piece(inputLeft);
    stream.next_out = probing ? &probe : buffer.data() + produced;
    stream.avail_out = probing ? 1 : Piece(buffer.size() - produced);
    uInt offered = stream.avail_in, room = stream.avail_out;
    result = inflate(&stream, Z_NO_FLUSH);
    next += offered - stream.avail_in;
    inputLeft -= offered - stream.avail_in;
    if (probing && stream.avail_out == 0) {
      tooLarge = true;
      break;
    }
    if (!probing) produced += room - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (result == Z_NEED_DICT || (result < 0 && result != Z_BUF_ERROR)) break;
    if (result == Z_BUF_ERROR || (stream.avail_out > 0 && inputLeft == 0)) {
      // No progress possible: the stream is cut short.
      result = Z_BUF_ERROR;
      break;
    }
  }
  int ended = inflateEnd(&stream);
  if (tooLarge) throw platform::Exception(std::string(kDecompressionError) + "output too large");
  if (result != Z_STREAM_END) Raise(kDecompressionError, result);
  if (ended < 0) Raise(kDecompressionError, ended);
  return produced;
}

}  // namespace

void DecompressBuffer(const void* input, size_t inputLength, TMallocBlock& output, size_t& outputLength,
                      size_t maxOutputLength) {
  OutputBuffer buffer;
  // Doubling: realloc moves pages without touching them.
  const size_t produced = Inflate(input, inputLength, maxOutputLength, buffer, DoubledSize);
  buffer.HandOver(output, outputLength, produced);
}

void DecompressAppend(const void* input, size_t inputLength, std::vector<uint8_t>& output, size_t maxOutputLength) {
  const size_t base = output.size();
  // zlib inflates at most about 1032 bytes from one.
  VectorTail buffer(output, std::min(maxOutputLength, inputLength * 1032 + 1024));
  try {
    const size_t produced = Inflate(input, inputLength, maxOutputLength, buffer, VectorTail::Grown);
    output.resize(base + produced);
  } catch (...) {
    output.resize(base);
    throw;
  }
}


}  // namespace korvex
