// The cursor's BLOB storage accessors and its text-index record hooks for
// the table-level operations.
#include <algorithm>

#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/open_table.h"

namespace korvex {

namespace {

// Fetches read ahead a fixed number of blocks.
class TBlocksAhead : public TBufferCursor {
 public:
  // A count below 1 is raised to 1, so a caller passing 0 or a negative number still asks for the
  // one block it wants.
  TBlocksAhead(TDataCursor& cursor, int32_t blocks) : cursor_(cursor), blocks_(std::max(blocks, 1)) {}
  // Change detection stays the real cursor's: this adapter replaces only the read-ahead count, so
  // a block fetch notices another user's write just as the cursor itself would.
  bool StrictChangeDetection() const override { return cursor_.StrictChangeDetection(); }
  bool TableChangedByOtherUser() override { return cursor_.TableChangedByOtherUser(); }
  int32_t UnitsAhead(int) override { return blocks_; }

 private:
  TDataCursor& cursor_;
  int32_t blocks_;
};

}  // namespace

uint32_t TCursorBlobFile::GetFreeBlock() const { return table_.Open().BlobFile().GetFreeBlock(); }

void TCursorBlobFile::SetFreeBlock(uint32_t block) { table_.Open().BlobFile().SetFreeBlock(block); }

uint32_t TCursorBlobFile::IncBlobCounter() { return table_.Open().IncBlobStamp(); }

bool TCursorBlobFile::ReadBlock(uint32_t n, int32_t readAhead, TBlock*& block) {
  TDataCursor& cursor = OwningCursor(*this);
  // The adapter lives on the stack for this one call. With readAhead 8 it answers 8 and the last
  // argument below is true; with 0 or 1 it answers 1 and that argument is false.
  TBlocksAhead ahead(cursor, readAhead);
  return table_.Open().BlobFile().GetBlock(&ahead, n, block, readAhead > 1);
}

void TCursorBlobFile::ReleaseBlock(TBlock* block) {
  if (block != nullptr) table_.Open().BlobFile().ReleaseBuffer(block);
}

TBlock* TCursorBlobFile::TakeBlock() {
  TBlock* block = table_.Open().BlobFile().TakeFreeBlock(nullptr);
  // A null block is raised as an error here, so callers may use the result without testing it.
  if (block == nullptr) errors_.RaiseFieldError(KORVEX_MEMOCORRUPT, {});
  return block;
}

void TCursorBlobFile::ReturnBlock(TBlock& block) { table_.Open().BlobFile().FreeBlock(block); }

void TCursorBlobFile::OpenAllBlobs(uint8_t* record, bool physical) {
  // The refusal comes first, so a remote cursor never reaches the handles.
  OwningCursor(*this).RefuseRemote();
  blobs_->OpenAll(record, physical);
}

TBlobHandles& TCursorBlobFile::BlobHandles() { return *blobs_; }

// The result refers to the cursor's single scratch buffer, which the next call overwrites. Copy
// the first value before reading a second one.
const std::vector<uint8_t>& TDataCursor::ReadBlobValue(const TFieldDefinition& field, const uint8_t* record) {
  std::vector<uint8_t>& content = BlobScratch();
  BlobHandles().ReadValue(field, record, content);
  return content;
}

TTextIndexWords& TCursorTextIndex::TextWords() { return *words_; }

bool TDataCursor::HasTextIndex() const {
  // A first field number of 0 marks the text index slot as unused. A cursor without a table
  // answers false as well, which turns the record hooks below into no-ops.
  return table_ != nullptr && table_->GetIndexDefinition(kFullTextSlot).FieldNumbers[0] != 0;
}

void TCursorTextIndex::SplitTextWords(const std::string& fieldName, const std::string& text, TLocaleStringList& list,
                                      bool counting, bool wildcard) {
  words_->SplitWords(fieldName, text, list, counting, wildcard, true);
}

bool TCursorTextIndex::TextSearch(const std::string& fieldName, const std::string& search, const std::string& text) {
  return words_->TextSearch(fieldName, search, text);
}

int32_t TCursorTextIndex::TextOccurs(const std::string& fieldName, const std::string& search, const std::string& text) {
  return words_->TextOccurs(fieldName, search, text);
}

void TCursorTextIndex::ReAddTextIndexKeys(const uint8_t* record, int32_t recordNumber) {
  TDataCursor& cursor = OwningCursor(*this);
  if (cursor.HasTextIndex())
    words_->ReAddRecordKeys(writer_->IndexTree(kFullTextSlot), record, recordNumber);
}

void TCursorTextIndex::RemoveTextIndexKeys(const uint8_t* record) {
  TDataCursor& cursor = OwningCursor(*this);
  if (cursor.HasTextIndex()) words_->RemoveRecordKeys(writer_->IndexTree(kFullTextSlot), record);
}

bool TCursorTextIndex::CheckTextIndexKeys(const uint8_t* record, int64_t* keys) {
  TDataCursor& cursor = OwningCursor(*this);
  // Without a text index the check passes and *keys is left untouched, so the caller must have set
  // it beforehand.
  return !cursor.HasTextIndex() ||
         words_->CheckRecordKeys(writer_->IndexTree(kFullTextSlot), record, keys);
}

bool TCursorTextIndex::VerifyTextIndex(int64_t keys) {
  TDataCursor& cursor = OwningCursor(*this);
  if (!cursor.HasTextIndex()) return true;
  TIndexTree& tree = writer_->IndexTree(kFullTextSlot);
  // The keys are counted only once the tree's structure has verified. The count is 32-bit and is
  // widened for the comparison: a tree holding 12 keys passes only when `keys` is 12, and one key
  // more or less fails it.
  int32_t count = 0;
  return tree.VerifyTree(static_cast<int32_t>(cursor.GetPhysicalRecordCount())) && tree.CountKeys(count) &&
         count == keys;
}

}  // namespace korvex
