// The cursor's BLOB storage accessors and its text-index record hooks for
// the table-level operations.
#include <algorithm>

#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_tree.h"

namespace korvex {

namespace {

// Fetches read ahead a fixed number of blocks.
class TBlocksAhead : public TBufferCursor {
 public:
  TBlocksAhead(TDataCursor& cursor, int32_t blocks) : cursor_(cursor), blocks_(std::max(blocks, 1)) {}
  bool StrictChangeDetection() const override { return cursor_.StrictChangeDetection(); }
  bool TableChangedByOtherUser() override { return cursor_.TableChangedByOtherUser(); }
  int32_t UnitsAhead(int) override { return blocks_; }

 private:
  TDataCursor& cursor_;
  int32_t blocks_;
};

}  // namespace

uint32_t TDataCursor::GetFreeBlock() const { return OpenTable().BlobFile().GetFreeBlock(); }

void TDataCursor::SetFreeBlock(uint32_t block) { OpenTable().BlobFile().SetFreeBlock(block); }

uint32_t TDataCursor::IncBlobCounter() { return OpenTable().IncBlobStamp(); }

bool TDataCursor::ReadBlock(uint32_t n, int32_t readAhead, TBlock*& block) {
  TBlocksAhead ahead(*this, readAhead);
  return OpenTable().BlobFile().GetBlock(&ahead, n, block, readAhead > 1);
}

void TDataCursor::ReleaseBlock(TBlock* block) {
  if (block != nullptr) OpenTable().BlobFile().ReleaseBuffer(block);
}

TBlock* TDataCursor::TakeBlock() {
  TBlock* block = OpenTable().BlobFile().TakeFreeBlock(nullptr);
  if (block == nullptr) RaiseFieldError(KORVEX_MEMOCORRUPT, {});
  return block;
}

void TDataCursor::ReturnBlock(TBlock& block) { OpenTable().BlobFile().FreeBlock(block); }

bool TDataCursor::HasTextIndex() const {
  return table_ != nullptr && table_->GetIndexDefinition(kFullTextSlot).FieldNumbers[0] != 0;
}

void TDataCursor::ReAddTextIndexKeys(const uint8_t* record, int32_t recordNumber) {
  if (HasTextIndex()) words_->ReAddRecordKeys(writer_->IndexTree(kFullTextSlot), record, recordNumber);
}

void TDataCursor::RemoveTextIndexKeys(const uint8_t* record) {
  if (HasTextIndex()) words_->RemoveRecordKeys(writer_->IndexTree(kFullTextSlot), record);
}

bool TDataCursor::CheckTextIndexKeys(const uint8_t* record, int64_t* keys) {
  return !HasTextIndex() || words_->CheckRecordKeys(writer_->IndexTree(kFullTextSlot), record, keys);
}

bool TDataCursor::VerifyTextIndex(int64_t keys) {
  if (!HasTextIndex()) return true;
  TIndexTree& tree = writer_->IndexTree(kFullTextSlot);
  int32_t count = 0;
  return tree.VerifyTree(static_cast<int32_t>(GetPhysicalRecordCount())) && tree.CountKeys(count) && count == keys;
}

}  // namespace korvex
