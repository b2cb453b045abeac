// A bit set over record numbers 1 to RecordCount: filters, expressions and
// queries mark the records that qualify, then walk them forwards and
// backwards.
//
// Record n is bit (n - 1) mod 32 of word (n - 1) div 32, bit 0 the least
// significant. Every bit beyond RecordCount is 0. The word array only grows
// (new bytes zero-filled) and is released when the size is set to 0 or the
// bitmap dies. Record numbers outside 1 to RecordCount are ignored (a test
// gives false). No locking: a bitmap belongs to one cursor or statement.
//
// The bitmap knows a span of words outside which every word is zero (set
// bits widen it, clearing the whole bitmap empties it): counts, searches,
// ANDs and clears of a bitmap that holds a few records close together touch
// only the words of that span, not the whole table's.
#pragma once

#include <bit>
#include <cstdint>

namespace korvex {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  ~TRecordsBitmap();
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  int32_t RecordCount() const { return recordCount_; }
  int32_t BitCapacity() const { return bitCapacity_; }
  int32_t Remainder() const { return remainder_; }
  int32_t WordCount() const { return wordCount_; }
  int32_t AllocatedBytes() const { return static_cast<int32_t>(allocatedBytes_); }
  const uint32_t* Bits() const { return bits_; }
  // Words that may hold set bits (the span's length).
  int32_t SpanWords() const { return highWord_ - lowWord_; }

  // Covers count records; records added are clear, records dropped lose their
  // bits. False (and nothing changed) when memory runs out.
  bool SetSize(int32_t count);
  // Grows the word array to at least bytes (zero-filled); 0 releases it.
  bool Reserve(int64_t bytes);

  // Inline: the steps of record locks and visible sets.
  bool IsSet(int32_t n) const {
    if (n < 1 || n > recordCount_) return false;
    const auto index = static_cast<uint32_t>(n - 1);
    return (bits_[index / 32] >> (index % 32)) & 1u;
  }
  void SetBit(int32_t n) {
    if (n < 1 || n > recordCount_) return;
    const auto index = static_cast<uint32_t>(n - 1);
    const auto word = static_cast<int32_t>(index / 32);
    bits_[word] |= 1u << (index % 32);
    if (lowWord_ == highWord_) {
      // An empty set (records locked one at a time): its only word.
      lowWord_ = word;
      highWord_ = word + 1;
    } else if (word < lowWord_ || word >= highWord_) {
      SetSpan(word, word + 1);
    }
  }
  void ClearBit(int32_t n) {
    if (n < 1 || n > recordCount_) return;
    const auto index = static_cast<uint32_t>(n - 1);
    const auto word = static_cast<int32_t>(index / 32);
    bits_[word] &= ~(1u << (index % 32));
    if (bits_[word] != 0 || (word != lowWord_ && word != highWord_ - 1)) return;
    if (highWord_ - lowWord_ == 1) {
      lowWord_ = highWord_ = 0;  // its only word: empty
    } else {
      ShrinkSpan();
    }
  }
  int32_t CountSet() const;

  // The k-th set record after n (before n); k of 1 or less finds the nearest.
  // On success n becomes its number; otherwise n is left alone.
  bool FindNext(int32_t& n, int32_t k = 1) const {
    if (k > 1) {
      if (AllSetAfter(n, k)) {
        n += k;
        return true;
      }
      return FindNthNext(n, k);
    }
    return FindNextSet(n);
  }
  // The nearest set record after n (FindNext of one step), the step of
  // every scan and walk: inline.
  bool FindNextSet(int32_t& n) const {
    if (n >= recordCount_) return false;
    int32_t word = 0;
    uint32_t value = WordFrom(n > 0 ? n : 0, word);
    while (value == 0) {
      if (++word >= highWord_) return false;
      value = bits_[word];
    }
    n = word * 32 + std::countr_zero(value) + 1;
    return true;
  }
  bool FindPrior(int32_t& n, int32_t k = 1) const;
  // Records n + 1 .. n + k all set, found within n's word and the next (a
  // walk's look ahead over every record visible); false when they are not
  // or lie further (1 < k < 32).
  bool AllSetAfter(int32_t n, int32_t k) const {
    if (n < 0 || k >= 32 || n > recordCount_ - k) return false;
    const auto at = static_cast<uint32_t>(n % 32);
    const auto word = static_cast<uint32_t>(n / 32);
    uint64_t window = bits_[word];
    if (at + static_cast<uint32_t>(k) > 32) window |= uint64_t{bits_[word + 1]} << 32;
    const uint64_t mask = ((uint64_t{1} << k) - 1) << at;
    return (window & mask) == mask;
  }

  // With a bitmap of the same record count, in place.
  void AndBitmap(const TRecordsBitmap& other);
  void OrBitmap(const TRecordsBitmap& other);
  void Invert();
  void SetAll();
  void ClearAll();
  // Takes the other bitmap's record count and bits.
  void Assign(const TRecordsBitmap& other);

 private:
  bool FindNthNext(int32_t& n, int32_t k) const;
  // The bits of the word holding bit `index` (from 0) at and above it, or of
  // the first word that may hold any when it lies below them; word is set to
  // that word.
  uint32_t WordFrom(int32_t index, int32_t& word) const {
    word = index / 32;
    if (word < lowWord_) {
      word = lowWord_;
      return word < highWord_ ? bits_[word] : 0;
    }
    return word < highWord_ ? bits_[word] & (0xFFFFFFFFu << (index % 32)) : 0;
  }
  uint32_t LastWordMask() const { return remainder_ == 0 ? 0xFFFFFFFFu : (1u << remainder_) - 1; }
  void ClearWords(int32_t from, int32_t to);
  void SetSpan(int32_t low, int32_t high);
  // An end word of the span fell clear: the span moves in past clear words.
  void ShrinkSpan();

  uint32_t* bits_ = nullptr;
  int64_t allocatedBytes_ = 0;
  int32_t recordCount_ = 0;
  int32_t bitCapacity_ = 0;
  int32_t remainder_ = 0;
  int32_t wordCount_ = 0;
  // Every word outside [lowWord_, highWord_) is zero (empty: both 0).
  int32_t lowWord_ = 0;
  int32_t highWord_ = 0;
};

}  // namespace korvex
