// The text-index parameters a cursor keeps for its table: a stream over a
// chain of parameter pages of the index file, headed by the second root of
// the text index slot. The stream holds the stop-word count, each word as
// length and characters, then the space and include sets as length and 32
// bytes (bit c % 8 of byte c / 8 for character c).
#include <algorithm>
#include <cstring>

#include "engine/values/byte_order.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/remote_cursor.h"

namespace korvex {

namespace {

// Loads, keeps and writes the stop words and the two character sets of a cursor's text index.
// LoadTextIndexParams fills the fields once, from the page chain when the index file has one and
// otherwise from the engine's defaults; the getters call it first. SetTextIndexParams replaces the
// fields in memory and marks them changed, and WriteTextIndexParamsToFile puts them into the file.
// TParamChain serves both directions, so reader and writer must ask for the same sizes in the same
// order: the page breaks follow from the sizes alone.
constexpr int kMaxPageFetches = 1000;
constexpr uint32_t kCharSetBytes = 32;

// The parameter stream over the chain of type-4 pages: a value that does not
// fit in the rest of a page starts at offset 0 of the next page.
class TParamChain {
 public:
  TParamChain(TIndexFile& file, bool writing) : file_(file), writing_(writing), page_(file, nullptr) {}
  TParamChain(const TParamChain&) = delete;
  TParamChain& operator=(const TParamChain&) = delete;

  uint32_t AreaSize() const { return file_.PageSize() - kPageHeaderSize; }

  // A page of the chain that is not a parameter page is never read or
  // overwritten.
  void Start(uint32_t first) {
    if (!file_.IsValidPage(first)) file_.RaiseBuffersCorrupt();
    page_.Reset(Fetch(first));
    pos_ = 0;
    if (page_->GetPageType() != ptParams) file_.RaiseBuffersCorrupt();
    if (writing_) {
      // The link is read before ResetSize and set again after it, so a rewrite continues over the
      // pages the chain already has. Pages behind the end of a shorter stream stay linked; the
      // counts and lengths in the stream tell a reader where to stop.
      const uint32_t next = page_->GetNextPage();
      page_->ResetSize();
      page_->SetNextPage(next);
      page_->MarkDirty();
    }
  }

  // A page for a new chain link: the head of the free chain or a new page.
  uint32_t Take() {
    const uint32_t head = file_.GetFreePage();
    // A head beyond the unit count is a new page, so there is no free chain link to follow. For a
    // page from the free chain the next link must be read before Prepare sets it to 0.
    const bool appended = head > file_.GetUnitCount();
    TPinnedBuffer<TPage> page(file_, Fetch(head));
    if (!appended) file_.SetFreePage(page->GetNextPage());
    Prepare(*page);
    return head;
  }

  void PutInt(uint32_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, value);
    PutBytes(bytes, 4);
  }
  void PutBytes(const void* bytes, uint32_t n) {
    Fit(n);
    std::memcpy(page_->Data.data() + pos_, bytes, n);
    pos_ += n;
    page_->MarkDirty();
  }
  uint32_t GetInt() {
    uint8_t bytes[4];
    GetBytes(bytes, 4);
    return LoadU32(bytes);
  }
  void GetBytes(void* bytes, uint32_t n) {
    Fit(n);
    std::memcpy(bytes, page_->Data.data() + pos_, n);
    pos_ += n;
  }

 private:
  TPage* Fetch(uint32_t number) {
    if (number == 0) file_.RaiseBuffersCorrupt();
    TPage* page = nullptr;
    // A false result is tried again; the 1001st failure in a row counts as a corrupt file.
    for (int tries = 0; !file_.GetPage(nullptr, kFullTextSlot, number, page); ++tries) {
      if (tries >= kMaxPageFetches) file_.RaiseBuffersCorrupt();
    }
    return page;
  }

  static void Prepare(TPage& page) {
    const uint32_t number = page.Number;
    page.Clear(kFullTextSlot);
    page.Number = number;
    page.SetPageType(ptParams);
    page.ResetSize();
    page.SetNextPage(0);
    page.MarkDirty();
  }

  // Makes room for n bytes in one piece. With an area of 1000 bytes and pos_ at 998, a 4-byte
  // integer leaves the last 2 bytes unused and starts the next page. A value larger than a whole
  // area raises, and so does reading past the last page; a writer there takes a new page and links
  // it.
  void Fit(uint32_t n) {
    if (n > AreaSize()) file_.RaiseBuffersCorrupt();
    if (pos_ + n <= AreaSize()) return;
    uint32_t next = page_->GetNextPage();
    if (next == 0) {
      if (!writing_) file_.RaiseBuffersCorrupt();
      next = Take();
      page_->SetNextPage(next);
      page_->MarkDirty();
    }
    page_.Reset();
    Start(next);
  }

  TIndexFile& file_;
  bool writing_;
  TPinnedBuffer<TPage> page_;
  uint32_t pos_ = 0;
};

std::string SetBytes(const TCharSet& set) {
  std::string bytes(kCharSetBytes, '\0');
  for (size_t c = 0; c < set.size(); ++c) {
    // Character 65 goes to byte 8, bit 1, so that byte is ORed with 0x02.
    if (set.test(c)) bytes[c / 8] = static_cast<char>(static_cast<uint8_t>(bytes[c / 8]) | (1u << (c % 8)));
  }
  return bytes;
}

TCharSet SetFromBytes(const std::string& bytes) {
  TCharSet set;
  // A shorter string leaves the remaining characters out of the set; bits beyond the set's size
  // are ignored.
  for (size_t c = 0; c < bytes.size() * 8 && c < set.size(); ++c) {
    if ((static_cast<uint8_t>(bytes[c / 8]) >> (c % 8)) & 1u) set.set(c);
  }
  return set;
}

}  // namespace

uint32_t TCursorTextIndex::GetTextIndexParamPage() const {
  return table_.Open().IndexFile().GetSecondRoot(kFullTextSlot);
}

void TCursorTextIndex::SetTextIndexParamPage(uint32_t page) {
  table_.Open().IndexFile().SetSecondRoot(kFullTextSlot, page);
}

void TLocalCursor::GetTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceChars,
                                      TCharSet& includeChars) {
  // Without an open table, or with a root of 0, the defaults fill all three arguments. Otherwise
  // only stopWords comes back through its argument, as ReadTextIndexParams puts the sets into the
  // cursor's own fields.
  const uint32_t first = table_.Get() != nullptr ? cursor_.GetTextIndexParamPage() : 0;
  if (first != 0)
    cursor_.ReadTextIndexParams(first, stopWords);
  else
    GetDataEngine()->GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
}

void TCursorTextIndex::LoadTextIndexParams() {
  TDataCursor& cursor = OwningCursor(*this);
  // Values given to SetTextIndexParams also count as loaded, so they are not overwritten from the
  // file here.
  if (textParamsLoaded_) return;
  stopWords_.Clear();
  stopWords_.SetLocale(cursor.Locale());
  spaceChars_.reset();
  includeChars_.reset();
  std::vector<std::string> words;
  CursorSide().GetTextIndexParams(words, spaceChars_, includeChars_);
  for (const std::string& word : words) stopWords_.Add(word);
  textParamsChanged_ = false;
  // Set last, so that a load that raises is started afresh by the next call.
  textParamsLoaded_ = true;
}

void TCursorTextIndex::ReadTextIndexParams(uint32_t first, std::vector<std::string>& words) {
  TIndexFile& file = table_.Open().IndexFile();
  TParamChain chain(file, false);
  chain.Start(first);
  const int32_t count = static_cast<int32_t>(chain.GetInt());
  if (count < 0) file.RaiseBuffersCorrupt();
  for (int32_t i = 0; i < count; ++i) {
    std::string word(chain.GetInt(), '\0');
    chain.GetBytes(word.data(), static_cast<uint32_t>(word.size()));
    words.push_back(std::move(word));
  }
  for (TCharSet* set : {&spaceChars_, &includeChars_}) {
    std::string bytes(chain.GetInt(), '\0');
    chain.GetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    *set = SetFromBytes(bytes);
  }
}

void TCursorTextIndex::WriteTextIndexParamsToFile() {
  TIndexFile& file = table_.Open().IndexFile();
  TParamChain chain(file, true);
  uint32_t first = GetTextIndexParamPage();
  // The first write has no chain yet. Take gives the page the type that Start insists on, and the
  // root must point to it, or a later load would find 0 and use the defaults.
  if (first == 0) {
    first = chain.Take();
    SetTextIndexParamPage(first);
  }
  chain.Start(first);
  const uint32_t area = chain.AreaSize();
  chain.PutInt(static_cast<uint32_t>(stopWords_.Count()));
  for (int i = 0; i < stopWords_.Count(); ++i) {
    const std::string& word = stopWords_[i];
    // A word longer than a page area is cut, since Fit would raise for it. The length stored is
    // the cut one, so the reader asks for the same bytes.
    const uint32_t length = std::min(static_cast<uint32_t>(word.size()), area);
    chain.PutInt(length);
    chain.PutBytes(word.data(), length);
  }
  for (const TCharSet* set : {&spaceChars_, &includeChars_}) {
    const std::string bytes = SetBytes(*set);
    const uint32_t length = std::min(static_cast<uint32_t>(bytes.size()), area);
    chain.PutInt(length);
    chain.PutBytes(bytes.data(), length);
  }
}

const TLocaleStringList& TCursorTextIndex::GetTextIndexStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

TCharSet TCursorTextIndex::GetTextIndexSpaceChars() {
  LoadTextIndexParams();
  return spaceChars_;
}

TCharSet TCursorTextIndex::GetTextIndexIncludeChars() {
  LoadTextIndexParams();
  return includeChars_;
}

void TCursorTextIndex::SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                          const TCharSet& includeChars) {
  TDataCursor& cursor = OwningCursor(*this);
  // A remote table's parameters change with the table's definition only.
  cursor.RefuseRemote();
  // Only the fields change here, not the file. A null stopWords leaves the list empty.
  stopWords_.Clear();
  stopWords_.SetLocale(cursor.Locale());
  if (stopWords != nullptr) {
    for (const std::string& word : *stopWords) stopWords_.Add(word);
  }
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  textParamsLoaded_ = true;
  textParamsChanged_ = true;
}

void TCursorTextIndex::SetNewTableTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                                  const TCharSet& includeChars) {
  std::vector<std::string> words;
  TCharSet space;
  TCharSet include;
  GetDataEngine()->GetDefaultTextIndexParams(words, space, include);
  // A null list or an empty set keeps the default, but a list that is given and empty replaces the
  // default words with none.
  if (stopWords != nullptr) words = *stopWords;
  if (spaceChars.any()) space = spaceChars;
  if (includeChars.any()) include = includeChars;
  SetTextIndexParams(&words, space, include);
}

}  // namespace korvex
