/*
 * Lets the B-tree code work on the pages of an index file through the TIndexPage interface. A
 * fetch asks the file for a page, which stays held, and hands it out behind a PageView that
 * forwards calls to the page. A release gives the page back to the file and parks the view in
 * spare_ for the next fetch. views_ owns the views for the life of the store, so a pointer in
 * spare_ stays valid. Pages still held when the store goes are released by its destructor.
 */
#include "engine/cursor/index_file_pages.h"

#include <algorithm>

#include "engine/session/data_engine.h"

namespace korvex {

// One page as the tree sees it. The view owns neither the store nor the page: page_ is null
// between a release and the next fetch, and the forwarding methods use it without a test, so they
// need a held view.
class TIndexFilePages::PageView final : public TIndexPage {
 public:
  PageView(const TIndexFilePages& owner, TPage& page, int32_t slot) : owner_(&owner), page_(&page), slot_(slot) {}
  const TIndexFilePages* Owner() const { return owner_; }
  TPage& Page() const { return *page_; }
  void Reset(TPage& page) { page_ = &page; }
  // Whether the view holds a fetched page (not yet released).
  bool Held() const { return page_ != nullptr; }
  void Drop() { page_ = nullptr; }

  uint32_t GetPageNumber() const override { return page_->Number; }
  uint8_t GetPageType() const override { return page_->GetPageType(); }
  void SetPageType(uint8_t type) override { page_->SetPageType(type); }
  int32_t GetKeyCount() const override { return page_->GetKeyCount(); }
  uint32_t GetPriorPage() const override { return page_->GetPriorPage(); }
  void SetPriorPage(uint32_t page) override { page_->SetPriorPage(page); }
  uint32_t GetNextPage() const override { return page_->GetNextPage(); }
  void SetNextPage(uint32_t page) override { page_->SetNextPage(page); }
  const uint8_t* GetKey(int32_t n) const override { return page_->GetKey(n); }
  void PutKey(int32_t n, const uint8_t* key) override { page_->PutKey(key, n); }
  int32_t GetKeyRecord(int32_t n) const override { return static_cast<int32_t>(page_->GetKeyRecord(n)); }
  void SetKeyRecord(int32_t n, int32_t value) override { page_->SetKeyRecord(n, static_cast<uint32_t>(value)); }
  int32_t GetKeySubCount(int32_t n) const override { return static_cast<int32_t>(page_->GetKeySubCount(n)); }
  void SetKeySubCount(int32_t n, int32_t count) override { page_->SetKeySubCount(n, static_cast<uint32_t>(count)); }
  void AddToKeySubCount(int32_t n, int32_t delta) override { page_->AddToKeySubCount(n, delta); }
  int32_t SubCountsBefore(int32_t n) const override { return static_cast<int32_t>(page_->GetCountBefore(n)); }
  int32_t SubCountsFrom(int32_t n) const override { return static_cast<int32_t>(page_->GetCountFrom(n)); }
  int32_t InsertKey(const uint8_t* key, int32_t position) override {
    page_->InsertKey(key, position);
    return position;
  }
  void DeleteKey(int32_t n) override { page_->DeleteKey(n); }
  int32_t MoveKey(int32_t from, const uint8_t* key, int32_t position) override {
    page_->MoveKey(from, key, position);
    return position;
  }
  void CompressKeys(int32_t n, bool inserted) override { page_->CompressKeys(n, inserted); }
  // False tells the tree that the entry could not take the new key in place; ReplaceKey then goes
  // on to its slower ways.
  bool ReplaceEntry(int32_t n, const uint8_t* key, const uint8_t* oldKey, int32_t number) override {
    return page_->ReplaceEntry(n, key, oldKey, static_cast<uint32_t>(number));
  }
  bool AppendLeafKey(const uint8_t* key, int32_t record) override {
    return page_->AppendLeafKey(key, static_cast<uint32_t>(record));
  }
  int32_t AppendLeafKeys(const uint8_t* keys, size_t keyLength, const uint32_t* order, const int32_t* records,
                         int32_t count) override {
    return page_->AppendLeafKeys(keys, keyLength, order, records, count);
  }
  const uint8_t* EntryBlock(int32_t count, int32_t& stride, int32_t& numberOffset) const override {
    return page_->EntryBlock(count, stride, numberOffset);
  }
  // The count is filled in even when the page has no entry block and the result is null, because
  // KeyReader takes its entry count from here in both cases.
  const uint8_t* CountedEntryBlock(int32_t& count, int32_t& stride, int32_t& numberOffset) const override {
    count = page_->GetKeyCount();
    return page_->EntryBlock(count, stride, numberOffset);
  }
  void MoveTailTo(int32_t first, TIndexPage& to) override {
    // The page's own bulk move needs another TPage as its target. With a different kind of target,
    // or when the page declines, the base class does the move from the same first entry, so a
    // false from the page has to mean that its entries are still in place.
    auto* other = dynamic_cast<PageView*>(&to);
    if (other == nullptr || !page_->MoveTailTo(first, other->Page())) TIndexPage::MoveTailTo(first, to);
  }
  void ComputeUsedBytes() override { page_->ComputeUsedBytes(); }
  int32_t GetUsedBytes() const override { return page_->GetUsedBytes(); }
  int32_t GetMaxKeys() const override { return page_->GetMaxKeys(); }
  bool IsFull() const override { return page_->IsFull(); }
  void ResetForIndex() override {
    // The number is kept across Clear and put back, since ReturnIndexPage reads it after the reset
    // to make this page the head of the free chain.
    const uint32_t number = page_->Number;
    page_->Clear(slot_);
    page_->Number = number;
    page_->MarkDirty();
  }

 private:
  const TIndexFilePages* owner_;
  TPage* page_;
  int32_t slot_;
};

TIndexFilePages::TIndexFilePages(TIndexFile& file, TBufferCursor* cursor, int32_t slot)
    : file_(file), cursor_(cursor), slot_(slot) {}

TIndexFilePages::~TIndexFilePages() {
  // Views waiting in spare_ are in views_ too, but hold no page, so the test keeps them from
  // releasing a page a second time.
  for (auto& view : views_) {
    if (view->Held()) file_.ReleaseBuffer(&view->Page());
  }
}

// Released views are kept for the next fetches: a descent allocates nothing.
TIndexPage* TIndexFilePages::GetIndexPage(uint32_t number) {
  TPage* page = nullptr;
  // A failed fetch is handed on as null before any view is touched, so spare_ and views_ stay as
  // they were.
  if (!file_.GetPage(cursor_, slot_, number, page)) return nullptr;
  PageView* view = nullptr;
  if (spare_.empty()) {
    views_.push_back(std::make_unique<PageView>(*this, *page, slot_));
    view = views_.back().get();
  } else {
    view = spare_.back();
    spare_.pop_back();
    view->Reset(*page);
  }
  return view;
}

void TIndexFilePages::ReleaseIndexPage(TIndexPage* page) {
  // Only a held view of this store lets its page go: every page the store
  // hands out is one of its views, and a view lets go once.
  if (page == nullptr) return;
  // The cast is unchecked: a pointer passed in has to come from GetIndexPage of a store of this
  // class.
  auto* view = static_cast<PageView*>(page);
  if (view->Owner() != this || !view->Held()) return;
  file_.ReleaseBuffer(&view->Page());
  // The view is emptied before it joins spare_. A second release then stops at the Held test;
  // without that the view would be listed twice and two later fetches would share it.
  view->Drop();
  spare_.push_back(view);
}

void TIndexFilePages::RaiseIndexError(uint16_t code) {
  // This code has the file's buffers reported corrupt first, then takes the same path as the other
  // codes, with the table's name in the error.
  if (code == 8965) file_.RaiseBuffersCorrupt();
  file_.Engine().RaiseError(code, TErrorNames{.TableName = file_.GetTableName()});
}

}  // namespace korvex
