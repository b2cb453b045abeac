// Index pages held in memory: one index's pages, root and free-page chain,
// with the capacity and leaf key compression bookkeeping of the page format
// (entry sizes: compression 1 K - lead + 5, 2 K - trail + 5, 3 K - lead -
// trail + 6). Serves temporary sorted sets, tests and benchmarks; errors go
// through the engine's raise routine with the given table name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/index_tree.h"

namespace korvex {

// One page with entries numbered from 1. Methods that take an entry number mostly ignore one out
// of range or return 0, but GetKey does not check it.
class TMemoryIndexPage final : public TIndexPage {
 public:
  TMemoryIndexPage(uint32_t number, const TKeyDescriptor& keys, int32_t pageSize);

  uint32_t GetPageNumber() const override { return number_; }
  uint8_t GetPageType() const override { return type_; }
  // used_ is not recomputed here; after a change to or from a leaf type, ComputeUsedBytes brings
  // it in line.
  void SetPageType(uint8_t type) override { type_ = type; }
  int32_t GetKeyCount() const override { return count_; }
  uint32_t GetPriorPage() const override { return prior_; }
  void SetPriorPage(uint32_t page) override { prior_ = page; }
  uint32_t GetNextPage() const override { return next_; }
  void SetNextPage(uint32_t page) override { next_ = page; }
  // Points into the page's own storage, so InsertKey, DeleteKey or ResetForIndex can invalidate
  // it.
  const uint8_t* GetKey(int32_t n) const override { return Entry(n); }
  void PutKey(int32_t n, const uint8_t* key) override;
  int32_t GetKeyRecord(int32_t n) const override;
  void SetKeyRecord(int32_t n, int32_t value) override;
  int32_t GetKeySubCount(int32_t n) const override;
  void SetKeySubCount(int32_t n, int32_t count) override;
  int32_t InsertKey(const uint8_t* key, int32_t position) override;
  void DeleteKey(int32_t n) override;
  void CompressKeys(int32_t n, bool inserted) override;
  void ComputeUsedBytes() override;
  int32_t GetUsedBytes() const override { return used_; }
  int32_t GetMaxKeys() const override;
  bool IsFull() const override;
  void ResetForIndex() override;

 private:
  // K key bytes, 4 for the record reference, 4 for the key count, then one byte each for lead and
  // trail. The layout is the same for all page types, unlike the packed sizes used for capacity.
  int32_t EntrySize() const { return keyLength_ + 10; }
  // n must lie in 1 to count_; with K = 20, entry 3 starts at byte 60.
  uint8_t* Entry(int32_t n) { return entries_.data() + static_cast<size_t>(n - 1) * EntrySize(); }
  const uint8_t* Entry(int32_t n) const { return entries_.data() + static_cast<size_t>(n - 1) * EntrySize(); }
  bool CompressedLeaf() const { return compression_ != 0 && (type_ == ptLeaf || type_ == ptRootLeaf); }
  int32_t PackedSize(int32_t n) const;
  void SetCounts(int32_t n, int32_t previous);

  uint32_t number_;
  int32_t keyLength_;
  bool unique_;
  bool noCounts_;
  uint8_t compression_;
  int32_t area_;  // page size - 13
  uint8_t type_ = ptRoot;
  int32_t count_ = 0;
  uint32_t prior_ = 0;
  uint32_t next_ = 0;
  // Packed bytes of a compressed leaf; CompressKeys and ComputeUsedBytes set it to 0 on other
  // pages.
  int32_t used_ = 0;
  std::vector<uint8_t> entries_;
};

class TMemoryIndexPages final : public TIndexPageStore {
 public:
  TMemoryIndexPages(const TKeyDescriptor& keys, int32_t pageSize, std::string tableName = "Memory");

  TIndexPage* GetIndexPage(uint32_t number) override;
  // Nothing to give back: pages stay in memory until the store is destroyed.
  void ReleaseIndexPage(TIndexPage*) override {}
  uint32_t GetRootPage() const override { return root_; }
  void SetRootPage(uint32_t page) override { root_ = page; }
  uint32_t GetFreeIndexPage() const override;
  void SetFreeIndexPage(uint32_t page) override { freeHead_ = page; }
  // Page numbers run from 1 without gaps, so the vector's size is the last number.
  uint32_t GetLastPageNumber() const override { return static_cast<uint32_t>(pages_.size()); }
  [[noreturn]] void RaiseIndexError(uint16_t code) override;

  // Pages on the free-page chain.
  int32_t CountFreePages() const;

 private:
  // Held by reference and read for each new page, so the descriptor must outlive the store.
  const TKeyDescriptor& keys_;
  int32_t pageSize_;
  std::string tableName_;
  // Separate allocations keep a returned page's pointer valid while the vector grows.
  std::vector<std::unique_ptr<TMemoryIndexPage>> pages_;
  uint32_t root_ = 0;
  // Head of the chain linked through the pages' next numbers; 0 means it is empty.
  uint32_t freeHead_ = 0;
};

}  // namespace korvex
