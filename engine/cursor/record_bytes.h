// Blocks of rows: the bytes of held records, and rows a walk reads in
// order from a block it may share with the answer its rows go to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/os/large_blocks.h"

namespace korvex {

// Bytes of held records: a large block grown in place or by moving its
// pages, never filled before use (a row is built in place before it counts).
class TRecordBytes {
 public:
  TRecordBytes() = default;
  TRecordBytes(TRecordBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  TRecordBytes& operator=(TRecordBytes&& other) noexcept {
    if (this != &other) {
      platform::os::FreeBlock(data_, capacity_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  TRecordBytes(const TRecordBytes&) = delete;
  TRecordBytes& operator=(const TRecordBytes&) = delete;
  ~TRecordBytes() { platform::os::FreeBlock(data_, capacity_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // Room for `bytes` in all (std::bad_alloc when there is none); the bytes
  // past size() keep whatever they hold.
  void Reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    void* grown = platform::os::ResizeBlock(data_, capacity_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = bytes;
  }
  // The first `bytes` (at most the room reserved) are the content.
  void SetSize(size_t bytes) { size_ = std::min(bytes, capacity_); }
  // The memory of the first `used` bytes goes back to the system where it
  // can (they read as zero then): bytes already copied elsewhere.
  void GiveBackFront(size_t used) { platform::os::GiveBackFront(data_, capacity_, used); }
  void Release() { *this = TRecordBytes(); }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Rows a walk reads in order, RowBytes each, from a block it shares: the
// first Walked rows are read, and their bytes may be written over (by the
// held answer the rows go to, TAnswerBulkAppend::BorrowRows). The walk
// reads nothing before Walked again; it drops its share when it ends.
struct TLentRows {
  TRecordBytes Block;
  size_t RowBytes = 0;
  size_t Walked = 0;
};

}  // namespace korvex
