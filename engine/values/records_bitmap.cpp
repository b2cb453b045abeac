#include "engine/values/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "engine/values/bit_count.h"
#include "platform/os/buffers.h"

namespace korvex {

TRecordsBitmap::~TRecordsBitmap() { Reserve(0); }

bool TRecordsBitmap::Reserve(int64_t bytes) {
  void* buffer = bits_;
  bool done = platform::os::ResizeBuffer(bytes, buffer, allocatedBytes_, false);
  bits_ = static_cast<uint32_t*>(buffer);
  if (bits_ == nullptr) lowWord_ = highWord_ = 0;
  return done;
}

void TRecordsBitmap::ClearWords(int32_t from, int32_t to) {
  if (to > from) std::memset(bits_ + from, 0, static_cast<size_t>(to - from) * 4);
}

void TRecordsBitmap::SetSpan(int32_t low, int32_t high) {
  if (low >= high) return;
  if (lowWord_ == highWord_) {
    lowWord_ = low;
    highWord_ = high;
    return;
  }
  lowWord_ = std::min(lowWord_, low);
  highWord_ = std::max(highWord_, high);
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
  recordCount_ = count;
  remainder_ = remainder;
  bitCapacity_ = capacity;
  wordCount_ = words;
  if (count > 0 && words <= highWord_) {
    // Shrunk: clear the bits of the records dropped.
    ClearWords(std::max(words, lowWord_), highWord_);
    highWord_ = words;
    if (lowWord_ >= highWord_) lowWord_ = highWord_ = 0;
  }
  if (count > 0) bits_[words - 1] &= LastWordMask();
  return true;
}

void TRecordsBitmap::ShrinkSpan() {
  // The span moves in past the clear words, so a set that empties again
  // (records locked one at a time) is not searched over its old extent.
  while (lowWord_ < highWord_ && bits_[lowWord_] == 0) ++lowWord_;
  while (highWord_ > lowWord_ && bits_[highWord_ - 1] == 0) --highWord_;
  if (lowWord_ == highWord_) lowWord_ = highWord_ = 0;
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

int32_t TRecordsBitmap::CountSet() const { return CountBits(bits_ + lowWord_, highWord_ - lowWord_); }

namespace {

// The k-th lowest (highest) set bit of a non-zero word, or -1 with k less
// the word's set bits when it has fewer.
int32_t NthLowestBit(uint32_t value, int32_t& k) {
  if (k > 1) {
    const int count = CountOnes(value);
    if (count < k) {
      k -= count;
      return -1;
    }
    while (--k > 0) value &= value - 1;
  }
  return std::countr_zero(value);
}

int32_t NthHighestBit(uint32_t value, int32_t& k) {
  if (k > 1) {
    const int count = CountOnes(value);
    if (count < k) {
      k -= count;
      return -1;
    }
    while (--k > 0) value &= ~(0x80000000u >> std::countl_zero(value));
  }
  return 31 - std::countl_zero(value);
}

}  // namespace

bool TRecordsBitmap::FindNthNext(int32_t& n, int32_t k) const {
  int32_t remaining = std::max(k, 1);
  const int64_t start = std::max<int64_t>(static_cast<int64_t>(n) + 1, 1);
  if (start > recordCount_) return false;
  int32_t word = 0;
  uint32_t value = WordFrom(static_cast<int32_t>(start - 1), word);
  // The start's word set from the start to the k-th (every record
  // visible, as in most scans): no bits to count.
  const auto first = static_cast<int32_t>((start - 1) % 32);
  if (word == (start - 1) / 32 && std::countr_one(value >> first) >= remaining) {
    n = static_cast<int32_t>(start) + remaining - 1;
    return true;
  }
  for (; word < highWord_; value = ++word < highWord_ ? bits_[word] : 0) {
    if (value == 0) continue;
    const int32_t bit = NthLowestBit(value, remaining);
    if (bit < 0) continue;
    n = word * 32 + bit + 1;
    return true;
  }
  return false;
}

bool TRecordsBitmap::FindPrior(int32_t& n, int32_t k) const {
  int32_t remaining = std::max(k, 1);
  const int64_t start = std::min<int64_t>(static_cast<int64_t>(n) - 1, recordCount_);
  if (start < 1) return false;
  const auto index = static_cast<int32_t>(start - 1);
  int32_t word = index / 32;
  uint32_t value = 0;
  if (word >= highWord_) {
    word = highWord_ - 1;
    if (word >= lowWord_) value = bits_[word];
  } else if (word >= lowWord_) {
    value = bits_[word] & (0xFFFFFFFFu >> (31 - index % 32));
  }
  for (; word >= lowWord_ && word >= 0; value = --word >= lowWord_ && word >= 0 ? bits_[word] : 0) {
    if (value == 0) continue;
    const int32_t bit = NthHighestBit(value, remaining);
    if (bit < 0) continue;
    n = word * 32 + bit + 1;
    return true;
  }
  return false;
}

void TRecordsBitmap::AndBitmap(const TRecordsBitmap& other) {
  const int32_t words = std::min(wordCount_, other.wordCount_);
  const int32_t low = std::max(lowWord_, other.lowWord_);
  const int32_t high = std::min({highWord_, other.highWord_, words});
  if (low >= high) {
    ClearAll();
    return;
  }
  ClearWords(lowWord_, low);
  ClearWords(high, highWord_);
  lowWord_ = low;
  highWord_ = high;
  uint32_t* bits = bits_;
  const uint32_t* with = other.bits_;
  int32_t i = low;
  // Eight words a step, as four 64-bit words: the plain build vectorises
  // no loop that needs an overlap check.
  for (; i + 8 <= high; i += 8) {
    uint64_t a[4], b[4];
    std::memcpy(a, bits + i, 32);
    std::memcpy(b, with + i, 32);
    for (int k = 0; k < 4; ++k) a[k] &= b[k];
    std::memcpy(bits + i, a, 32);
  }
  for (; i < high; ++i) bits[i] &= with[i];
  if (high == wordCount_) bits_[wordCount_ - 1] &= LastWordMask();
}

void TRecordsBitmap::OrBitmap(const TRecordsBitmap& other) {
  const int32_t low = other.lowWord_;
  const int32_t high = std::min({other.highWord_, wordCount_, other.wordCount_});
  if (low >= high) return;
  for (int32_t i = low; i < high; ++i) bits_[i] |= other.bits_[i];
  if (high == wordCount_) bits_[wordCount_ - 1] &= LastWordMask();
  SetSpan(low, high);
}

void TRecordsBitmap::Invert() {
  for (int32_t i = 0; i < wordCount_; ++i) bits_[i] = ~bits_[i];
  if (wordCount_ > 0) bits_[wordCount_ - 1] &= LastWordMask();
  lowWord_ = 0;
  highWord_ = wordCount_;
}

void TRecordsBitmap::SetAll() {
  if (wordCount_ == 0) return;
  std::memset(bits_, 0xFF, static_cast<size_t>(wordCount_) * 4);
  bits_[wordCount_ - 1] &= LastWordMask();
  lowWord_ = 0;
  highWord_ = wordCount_;
}

void TRecordsBitmap::ClearAll() {
  ClearWords(lowWord_, highWord_);
  lowWord_ = highWord_ = 0;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  if (const int64_t needed = static_cast<int64_t>(other.wordCount_) * 4; needed > allocatedBytes_) {
    // A larger array (a new cursor's copy of a table's set): every word is
    // written below, so it takes no zero fill first.
    void* fresh = std::malloc(static_cast<size_t>(needed));
    if (fresh == nullptr) return;
    Reserve(0);
    bits_ = static_cast<uint32_t*>(fresh);
    allocatedBytes_ = needed;
    recordCount_ = other.recordCount_;
    remainder_ = other.remainder_;
    bitCapacity_ = other.bitCapacity_;
    wordCount_ = other.wordCount_;
    lowWord_ = std::min(other.lowWord_, other.highWord_);
    highWord_ = other.highWord_;
    ClearWords(0, lowWord_);
    ClearWords(highWord_, wordCount_);
    std::memcpy(bits_ + lowWord_, other.bits_ + lowWord_, static_cast<size_t>(highWord_ - lowWord_) * 4);
    return;
  }
  if (!SetSize(other.recordCount_)) return;
  const int32_t low = other.lowWord_;
  const int32_t high = std::min(other.highWord_, wordCount_);
  if (low >= high) {
    ClearAll();
    return;
  }
  // Only the words the copy does not cover are cleared (a table's set is
  // copied whole on every open).
  ClearWords(lowWord_, std::min(highWord_, low));
  ClearWords(std::max(lowWord_, high), highWord_);
  std::memcpy(bits_ + low, other.bits_ + low, static_cast<size_t>(high - low) * 4);
  lowWord_ = low;
  highWord_ = high;
}

}  // namespace korvex
