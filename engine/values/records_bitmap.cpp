#include "engine/values/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/os/buffers.h"

namespace korvex {

TRecordsBitmap::~TRecordsBitmap() { Reserve(0); }

bool TRecordsBitmap::Reserve(int64_t bytes) {
  void* buffer = bits_;
  bool done = platform::os::ResizeBuffer(bytes, buffer, allocatedBytes_, false);
  bits_ = static_cast<uint32_t*>(buffer);
  return done;
}

bool TRecordsBitmap::SetSize(int32_t count) {
  if (count < 0) count = 0;
  if (count == recordCount_) return true;
  int32_t remainder = count % 32;
  int32_t capacity = remainder == 0 ? count : (count / 32) * 32 + 32;
  int32_t words = capacity / 32;
  if (count == 0) {
    Reserve(0);
  } else if (!Reserve(static_cast<int64_t>(words) * 4)) {
    return false;
  }
  int32_t oldWords = wordCount_;
  recordCount_ = count;
  remainder_ = remainder;
  bitCapacity_ = capacity;
  wordCount_ = words;
  if (count > 0 && words <= oldWords) {
    // Shrunk (or kept its words): clear the bits of the records dropped.
    bits_[words - 1] &= LastWordMask();
    std::memset(bits_ + words, 0, static_cast<size_t>(oldWords - words) * 4);
  }
  return true;
}

bool TRecordsBitmap::IsSet(int32_t n) const {
  if (n < 1 || n > recordCount_) return false;
  uint32_t index = static_cast<uint32_t>(n - 1);
  return (bits_[index / 32] >> (index % 32)) & 1u;
}

void TRecordsBitmap::SetBit(int32_t n) {
  if (n < 1 || n > recordCount_) return;
  uint32_t index = static_cast<uint32_t>(n - 1);
  bits_[index / 32] |= 1u << (index % 32);
}

void TRecordsBitmap::ClearBit(int32_t n) {
  if (n < 1 || n > recordCount_) return;
  uint32_t index = static_cast<uint32_t>(n - 1);
  bits_[index / 32] &= ~(1u << (index % 32));
}

namespace {

// Set bits of `words` 32-bit words, two at a time; the processor's own
// population count where it has one (the plain build calls a library
// routine per word). Not under the thread sanitizer: the clone's resolver
// runs before the sanitizer is set up and the program dies before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
int32_t CountBits(const uint32_t* bits, int32_t words) {
  int64_t count = 0;
  int32_t i = 0;
  for (; i + 1 < words; i += 2) {
    uint64_t pair;
    std::memcpy(&pair, bits + i, 8);
    count += std::popcount(pair);
  }
  if (i < words) count += std::popcount(bits[i]);
  return static_cast<int32_t>(count);
}

}  // namespace

int32_t TRecordsBitmap::CountSet() const { return CountBits(bits_, wordCount_); }

bool TRecordsBitmap::FindNext(int32_t& n, int32_t k) const {
  int32_t remaining = std::max(k, 1);
  int64_t start = std::max<int64_t>(static_cast<int64_t>(n) + 1, 1);
  if (start > recordCount_) return false;
  int32_t index = static_cast<int32_t>(start - 1);
  int32_t word = index / 32;
  int32_t bit = index % 32;
  if (bit != 0) {
    for (; bit < 32; ++bit)
      if (((bits_[word] >> bit) & 1u) && --remaining == 0) {
        n = word * 32 + bit + 1;
        return true;
      }
    ++word;
  }
  for (; word < wordCount_; ++word) {
    uint32_t value = bits_[word];
    if (value == 0) continue;
    if (value == 0xFFFFFFFFu) {
      if (remaining <= 32) {
        n = word * 32 + remaining;
        return true;
      }
      remaining -= 32;
      continue;
    }
    for (bit = 0; bit < 32; ++bit)
      if (((value >> bit) & 1u) && --remaining == 0) {
        n = word * 32 + bit + 1;
        return true;
      }
  }
  return false;
}

bool TRecordsBitmap::FindPrior(int32_t& n, int32_t k) const {
  int32_t remaining = std::max(k, 1);
  int64_t start = std::min<int64_t>(static_cast<int64_t>(n) - 1, recordCount_);
  if (start < 1) return false;
  int32_t index = static_cast<int32_t>(start - 1);
  int32_t word = index / 32;
  int32_t bit = index % 32;
  if (bit != 31) {
    for (; bit >= 0; --bit)
      if (((bits_[word] >> bit) & 1u) && --remaining == 0) {
        n = word * 32 + bit + 1;
        return true;
      }
    --word;
  }
  for (; word >= 0; --word) {
    uint32_t value = bits_[word];
    if (value == 0) continue;
    if (value == 0xFFFFFFFFu) {
      if (remaining <= 32) {
        n = word * 32 + (32 - remaining) + 1;
        return true;
      }
      remaining -= 32;
      continue;
    }
    for (bit = 31; bit >= 0; --bit)
      if (((value >> bit) & 1u) && --remaining == 0) {
        n = word * 32 + bit + 1;
        return true;
      }
  }
  return false;
}

void TRecordsBitmap::AndBitmap(const TRecordsBitmap& other) {
  const int32_t words = std::min(wordCount_, other.wordCount_);
  uint32_t* bits = bits_;
  const uint32_t* with = other.bits_;
  int32_t i = 0;
  // Eight words a step, as four 64-bit words: the plain build vectorises
  // no loop that needs an overlap check.
  for (; i + 8 <= words; i += 8) {
    uint64_t a[4], b[4];
    std::memcpy(a, bits + i, 32);
    std::memcpy(b, with + i, 32);
    for (int k = 0; k < 4; ++k) a[k] &= b[k];
    std::memcpy(bits + i, a, 32);
  }
  for (; i < words; ++i) bits[i] &= with[i];
  if (words < wordCount_) std::memset(bits + words, 0, static_cast<size_t>(wordCount_ - words) * 4);
  if (wordCount_ > 0) bits_[wordCount_ - 1] &= LastWordMask();
}

void TRecordsBitmap::OrBitmap(const TRecordsBitmap& other) {
  int32_t words = std::min(wordCount_, other.wordCount_);
  for (int32_t i = 0; i < words; ++i) bits_[i] |= other.bits_[i];
  if (wordCount_ > 0) bits_[wordCount_ - 1] &= LastWordMask();
}

void TRecordsBitmap::Invert() {
  for (int32_t i = 0; i < wordCount_; ++i) bits_[i] = ~bits_[i];
  if (wordCount_ > 0) bits_[wordCount_ - 1] &= LastWordMask();
}

void TRecordsBitmap::SetAll() {
  if (wordCount_ > 0) std::memset(bits_, 0xFF, static_cast<size_t>(wordCount_) * 4);
  if (wordCount_ > 0) bits_[wordCount_ - 1] &= LastWordMask();
}

void TRecordsBitmap::ClearAll() {
  if (wordCount_ > 0) std::memset(bits_, 0, static_cast<size_t>(wordCount_) * 4);
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  if (!SetSize(other.recordCount_)) return;
  int32_t words = std::min(wordCount_, other.wordCount_);
  if (words > 0) std::memcpy(bits_, other.bits_, static_cast<size_t>(words) * 4);
}

}  // namespace korvex
