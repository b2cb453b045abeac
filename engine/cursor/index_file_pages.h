// The pages of one index of a table's index file as the B-tree sees them:
// fetched pinned through the index file's cache (a fetch reports a change made
// by another user), the slot's root in the index header, the file's free-page
// chain. Each fetched page is wrapped for TIndexTree and released exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/index_file.h"
#include "engine/cursor/index_tree.h"

namespace korvex {

class TIndexFilePages final : public TIndexPageStore {
 public:
  TIndexFilePages(TIndexFile& file, TBufferCursor* cursor, int32_t slot);
  ~TIndexFilePages() override;

  TIndexPage* GetIndexPage(uint32_t number) override;
  void ReleaseIndexPage(TIndexPage* page) override;
  uint32_t GetRootPage() const override { return file_.GetRootPage(slot_); }
  void SetRootPage(uint32_t page) override { file_.SetRootPage(slot_, page); }
  uint32_t GetFreeIndexPage() const override { return file_.GetFreePage(); }
  uint64_t ChangeStamp() const override { return file_.ChangeStamp(); }
  void SetFreeIndexPage(uint32_t page) override { file_.SetFreePage(page); }
  uint32_t GetLastPageNumber() const override { return file_.GetUnitCount(); }
  [[noreturn]] void RaiseIndexError(uint16_t code) override;

 private:
  class PageView;

  TIndexFile& file_;
  TBufferCursor* cursor_;
  int32_t slot_;
  // Every view made; a fetched one holds its page until it is released,
  // then waits in spare_ for the next fetch.
  std::vector<std::unique_ptr<PageView>> views_;
  std::vector<PageView*> spare_;
};

}  // namespace korvex
