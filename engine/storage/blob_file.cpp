/*
 * Stores BLOB values as chains of fixed-size blocks and holds single values in memory. The value
 * functions walk a chain through Fetch, which moves a pin from block to block of the file's cache;
 * a block copies bytes in and out, tracks its own Dirty flag and converts itself to and from the
 * disk image, enciphered when the table has a key. Allocation rests on two header fields: the next
 * block number to append and the head of the free chain. The block size comes from the data file,
 * so it must be known there before this file is opened.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"

namespace korvex {

// ---- TBlock ---------------------------------------------------------------------

TBlock::TBlock(TBlobFile& file) : TByteBuffer(file), file_(file) {}

int32_t TBlock::Capacity() const { return static_cast<int32_t>(file_.BlockSize()) - kBlobBlockHeaderSize; }

// The block header and the damage flag exist only in TBlock, so they are copied just when other is
// a TBlock too; for another kind of buffer the base class part is all that is taken over.
void TBlock::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  if (const auto* block = dynamic_cast<const TBlock*>(&other)) {
    header_ = block->header_;
    damaged_ = block->damaged_;
    Data = block->Data;
  }
}

// Leaves Dirty false, so a caller that wants the emptied block written must mark it afterwards, as
// TakeFreeBlock does.
void TBlock::Clear(int32_t tag) {
  TByteBuffer::Clear(tag);
  header_ = TBlockHeader{};
  damaged_ = false;
  Data.assign(static_cast<size_t>(std::max(Capacity(), 0)), 0);
  Dirty = false;
}

void TBlock::LoadFromImage(const uint8_t* image) {
  const int32_t size = static_cast<int32_t>(file_.BlockSize());
  // Decryption works in place, so it runs on a copy and the caller's image stays as it was read.
  std::vector<uint8_t> copy(image, image + size);
  if (TCipherContext* key = file_.CipherKey()) file_.Engine().DecryptBuffer(*key, copy.data(), size);
  header_ = LoadBlockHeader(copy.data());
  // Data takes the whole data area whatever BytesUsed says. A count beyond the capacity is only
  // remembered here; GetBlock raises the error when the block is asked for.
  Data.assign(copy.begin() + kBlobBlockHeaderSize, copy.end());
  damaged_ = header_.BytesUsed > Capacity();
  Dirty = false;
}

void TBlock::SaveToImage(uint8_t* image) {
  const int32_t size = static_cast<int32_t>(file_.BlockSize());
  StoreBlockHeader(header_, image);
  // Data may be shorter than the data area after SetBytesUsed. The rest is filled with zeros, so
  // the image holds no leftover bytes, and this must precede encryption, which covers header and
  // data as one buffer.
  const size_t n = std::min(Data.size(), static_cast<size_t>(Capacity()));
  std::memcpy(image + kBlobBlockHeaderSize, Data.data(), n);
  std::memset(image + kBlobBlockHeaderSize + n, 0, static_cast<size_t>(Capacity()) - n);
  if (TCipherContext* key = file_.CipherKey()) file_.Engine().EncryptBuffer(*key, image, size);
  Dirty = false;
}

// Like the setters below, it leaves Dirty alone when the value is unchanged, so relinking a chain
// to the same neighbours does not by itself cause a write.
void TBlock::SetPriorBlock(uint32_t n) {
  if (header_.PriorBlock == n) return;
  header_.PriorBlock = n;
  Dirty = true;
}
void TBlock::SetNextBlock(uint32_t n) {
  if (header_.NextBlock == n) return;
  header_.NextBlock = n;
  Dirty = true;
}
void TBlock::SetStamp(uint32_t stamp) {
  if (header_.Stamp == stamp) return;
  header_.Stamp = stamp;
  Dirty = true;
}
void TBlock::SetTotalLength(uint32_t length) {
  if (header_.TotalLength == length) return;
  header_.TotalLength = length;
  Dirty = true;
}
void TBlock::SetBytesUsed(uint16_t n) {
  // Runs before the equality test because after a load or Clear Data spans the full capacity even
  // if the count already equals n.
  Data.resize(std::min<size_t>(n, static_cast<size_t>(std::max(Capacity(), 0))), 0);
  if (header_.BytesUsed == n) return;
  header_.BytesUsed = n;
  Dirty = true;
}

int32_t TBlock::ReadData(int32_t offset, int32_t count, uint8_t* destination) {
  if (count > Capacity() || count < 0 || offset < 0) file_.Engine().RaiseError(KORVEX_INVALIDBLOBLEN);
  const int32_t held = std::min<int32_t>(header_.BytesUsed, static_cast<int32_t>(Data.size()));
  // With 100 bytes held, offset 90 and count 20 give 10 bytes; offset 120 gives -20, raised to 0,
  // so nothing is copied.
  const int32_t n = std::clamp(std::min(count, held - offset), 0, count);
  if (n > 0) std::memcpy(destination, Data.data() + offset, static_cast<size_t>(n));
  return n;
}

int32_t TBlock::WriteData(int32_t offset, int32_t count, const uint8_t* source) {
  if (count > Capacity() || count < 0 || offset < 0 || offset + count > Capacity())
    file_.Engine().RaiseError(KORVEX_INVALIDBLOBLEN);
  // Sizes Data first, so the copy below has room. Bytes held beyond offset + count are dropped: a
  // write ends the block's content.
  SetBytesUsed(static_cast<uint16_t>(offset + count));
  if (count > 0) std::memcpy(Data.data() + offset, source, static_cast<size_t>(count));
  // SetBytesUsed sets the flag only when the count changes; new bytes of the same length need it
  // set here.
  Dirty = true;
  return count;
}

// ---- TBlobFile: open, create ---------------------------------------------------

TBlobFile::TBlobFile(TTableFileOwner& table, TDataFile& dataFile, TEngineCore* engine)
    : TTableHeaderFile(table, engine), dataFile_(dataFile) {}

void TBlobFile::RaiseError(uint16_t code) {
  Engine().RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = GetTableName()});
}


// The order matters: OpenUnread zeroes the header, ReadHeader fills it, and the signature check
// needs the fields just read.
void TBlobFile::Open() {
  OpenUnread();
  ReadHeader();
  CheckOpenedHeader();
}

void TBlobFile::OpenUnread() {
  TBufferedFile::Open();
  header_.Zero();
  // Checked before the cache is reset for this file, since buffer sizes are the block size minus
  // 18 and chain code divides values by that capacity.
  if (BlockSize() < kMinBlobBlockSize || BlockSize() > kMaxBlobBlockSize) RaiseError(KORVEX_HEADERCORRUPT);
  ResetCache();
}

void TBlobFile::CheckOpenedHeader() {
  if (uint16_t code = CheckTableSignature(Engine(), header_.FormatVersion(), header_.Signature())) RaiseError(code);
}

void TBlobFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_.Reset(Engine().SignatureDigest());
  // Blocks count from 1, so a next block of 1 means the file has none.
  header_.SetNextBlock(1);
  headerChanged_ = true;
}

// ---- cache slots -----------------------------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseError(KORVEX_MEMOCORRUPT); }

void TBlobFile::CheckCanGrow() {
  if (GetFileEnd() + BlockSize() > Engine().MaxFileSize()) RaiseError(KORVEX_TABLEFULL);
}

void TBlobFile::AddUnit() {
  header_.SetNextBlock(header_.NextBlock() + 1);
  ChangeHeader();
}

int32_t TBlobFile::GetMaxBufferCount() {
  const TEngineSettings& settings = Engine().Settings();
  return BudgetFromSettings(settings.MaxTableBlobBufferSize, settings.MaxTableBlobBufferCount,
                            static_cast<int32_t>(sizeof(TBlock)));
}

// The header stores the next number to append, one more than the count: 5 means blocks 1 to 4. A
// zeroed header (0) and an empty file (1) both give 0.
uint32_t TBlobFile::GetUnitCount() {
  const int32_t next = header_.NextBlock();
  return next > 1 ? static_cast<uint32_t>(next - 1) : 0;
}

int32_t TBlobFile::GetReadAheadCount(TBufferCursor* cursor, int direction) {
  if (cursor == nullptr) return 1;
  return std::clamp(cursor->UnitsAhead(direction), 1, ReadAheadLimit());
}

// ---- header ---------------------------------------------------------------------

void TBlobFile::Truncate() {
  TBufferedFile::Truncate();
  header_.SetFormatVersion(kTableFormatVersion);
  header_.SetChangeCount(0);
  // The next block and the free chain head are reset together; an old head would point past the
  // end of the emptied file.
  header_.SetNextBlock(1);
  header_.SetFirstFreeBlock(0);
  ChangeHeader();
}

// The result is either an existing free block or the number just past the last one, which GetBlock
// accepts as a request to append. The lower bound of 1 covers a header that is still zero.
uint32_t TBlobFile::GetFreeBlock() const {
  const uint32_t head = header_.FirstFreeBlock();
  return head != 0 ? head : static_cast<uint32_t>(std::max(header_.NextBlock(), 1));
}

void TBlobFile::SetFreeBlock(uint32_t n) {
  if (header_.FirstFreeBlock() == n) return;
  header_.SetFirstFreeBlock(n);
  ChangeHeader();
}

bool TBlobFile::IsValidBlock(uint32_t n) const {
  const int32_t next = header_.NextBlock();
  return n == 0 || (next > 1 && n <= static_cast<uint32_t>(next - 1));
}

void TBlobFile::CheckHeader() {
  if (!IsValidBlock(header_.FirstFreeBlock())) RaiseError(KORVEX_HEADERCORRUPT);
}

// The steps build on each other: the tail is cut to whole blocks, the count is set from what
// remains, and the free chain head is then tested against that count. With reportOnly nothing is
// corrected, so the head is tested against the count as stored.
bool TBlobFile::VerifyHeader(TVerifyLog& log, bool reportOnly) {
  bool ok = true;
  auto report = [&](const std::string& text) {
    ok = false;
    log.LogMessage(text + FixedEnding(reportOnly));
  };
  const int64_t size = BlockSize();
  int64_t blocks = GetSize() - kBlobBlocksOffset;
  if (blocks > 0 && blocks % size != 0) {
    report("BLOB blocks not aligned on even block size boundaries");
    if (!reportOnly) {
      // With blocks of 512 bytes, 1300 bytes after the header leave a remainder of 276; blocks
      // becomes 1024, which is 2 whole blocks, and the next block must be 3.
      blocks -= blocks % size;
      FreeAllBuffers();
      WriteImage(kBlobBlocksOffset + blocks, nullptr, 0);
      if (owner_.ForceBufferFlush()) FlushOSBuffers();
    }
  }
  const int64_t whole = blocks > 0 ? blocks / size : 0;
  if (header_.NextBlock() != whole + 1) {
    report("Physical BLOB block count not correct");
    if (!reportOnly) header_.SetNextBlock(static_cast<int32_t>(whole + 1));
  }
  if (!IsValidBlock(header_.FirstFreeBlock())) {
    report("Invalid free BLOB block pointer in header");
    if (!reportOnly) header_.SetFirstFreeBlock(0);
  }
  if (!reportOnly) {
    header_.SetFormatVersion(kTableFormatVersion);
    ChangeHeader();
  }
  return ok;
}

// ---- blocks and chains ------------------------------------------------------------

bool TBlobFile::GetBlock(TBufferCursor* cursor, uint32_t n, TBlock*& block, bool readAhead) {
  block = nullptr;
  // One number past the count is let through for appending; callers that follow stored pointers
  // must rule it out themselves, as Fetch does.
  if (n == 0 || n > GetUnitCount() + 1) RaiseBuffersCorrupt();
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, 0, buffer, readAhead ? kForward : kNoDirection, readAhead, n)) return false;
  // Held by a guard while the damage flag is tested; Release then hands the pin to the caller, who
  // has to give it back.
  TPinnedBuffer<TBlock> found(*this, static_cast<TBlock*>(buffer));
  if (found->Damaged()) RaiseBuffersCorrupt();
  block = found.Release();
  return true;
}

TBlock* TBlobFile::TakeFreeBlock(TBufferCursor* cursor) {
  const uint32_t n = GetFreeBlock();
  TBlock* taken = nullptr;
  if (!GetBlock(cursor, n, taken)) return nullptr;
  TPinnedBuffer<TBlock> block(*this, taken);
  // Only a block from the free chain carries a link. It is read and checked before Clear wipes it,
  // and becomes the new head.
  if (header_.FirstFreeBlock() != 0) {
    const uint32_t next = block->GetNextBlock();
    if (!IsValidBlock(next)) RaiseBuffersCorrupt();
    SetFreeBlock(next);
  }
  block->Clear(0);
  block->MarkDirty();
  return block.Release();
}

// Pushes onto the front: with head 7, freeing block 3 makes 3 point to 7 and the head 3. The
// block's old next pointer is lost, so callers walking a chain must read it first.
void TBlobFile::FreeBlock(TBlock& block) {
  block.SetNextBlock(header_.FirstFreeBlock());
  SetFreeBlock(block.Number);
}

namespace {

using TPinnedBlock = TPinnedBuffer<TBlock>;

// pin gives its block back and holds block n.
void Fetch(TBlobFile& file, TBufferCursor* cursor, uint32_t n, TPinnedBlock& pin) {
  pin.Reset();
  // Zero needs its own test because IsValidBlock accepts it as the end of a chain. The upper limit
  // excludes the append number, so a bad pointer cannot make the file grow.
  if (n == 0 || !file.IsValidBlock(n)) file.RaiseBuffersCorrupt();
  TBlock* block = nullptr;
  if (!file.GetBlock(cursor, n, block)) file.Engine().RaiseError(KORVEX_MEMOCORRUPT);
  pin.Reset(block);
}

}  // namespace

bool ReadBlobValue(TBlobFile& file, TBufferCursor* cursor, const TBlobReference& reference, std::vector<uint8_t>& value) {
  value.clear();
  if (reference.FirstBlock == 0) return true;
  const uint32_t capacity = file.BlockSize() - kBlobBlockHeaderSize;
  TPinnedBlock pin(file, nullptr);
  Fetch(file, cursor, reference.FirstBlock, pin);
  // Tested before any length is used: under another stamp the block belongs to a different value,
  // and the caller gets false with an empty vector.
  if (pin->GetStamp() != reference.Stamp) return false;
  const uint32_t total = pin->GetTotalLength();
  // A chain cannot hold more than the file's blocks.
  if (uint64_t{total} > uint64_t{file.GetUnitCount()} * capacity) file.Engine().RaiseError(KORVEX_ENDOFBLOB);
  value.resize(total);
  uint32_t done = 0;
  uint32_t visited = 0;
  while (true) {
    const uint32_t want = std::min(capacity, total - done);
    // Every block but the last must be full. With 512-byte blocks the capacity is 494, so 1000
    // bytes want 494, 494 and 12.
    if (pin->GetBytesUsed() < want) file.Engine().RaiseError(KORVEX_ENDOFBLOB);
    done += static_cast<uint32_t>(pin->ReadData(0, static_cast<int32_t>(want), value.data() + done));
    if (done >= total) break;
    const uint32_t next = pin->GetNextBlock();
    if (next == 0) file.Engine().RaiseError(KORVEX_ENDOFBLOB);
    if (++visited > file.GetUnitCount()) file.RaiseBuffersCorrupt();
    Fetch(file, cursor, next, pin);
  }
  return true;
}

// Overwrites the old chain in place, block by block, then either extends it with free blocks or
// frees what is left over. The first block number therefore stays the same when a chain is reused,
// and the new stamp is what tells readers of the old reference that the value changed.
TBlobReference WriteBlobValue(TBlobFile& file, TBufferCursor* cursor, const TBlobReference& reference,
                              uint32_t stamp, const uint8_t* data, uint32_t length) {
  TBlobReference result = reference;
  if (length == 0) {
    FreeBlobValue(file, cursor, result);
    return {0, stamp};
  }
  const uint32_t capacity = file.BlockSize() - kBlobBlockHeaderSize;
  TPinnedBlock pin(file, nullptr);
  uint32_t first;
  if (reference.FirstBlock != 0) {
    first = reference.FirstBlock;
    Fetch(file, cursor, first, pin);
  } else {
    pin.Reset(file.TakeFreeBlock(cursor));
    if (!pin) file.Engine().RaiseError(KORVEX_MEMOCORRUPT);
    first = pin->Number;
  }
  pin->SetPriorBlock(0);
  pin->SetTotalLength(length);
  uint32_t done = 0;
  uint32_t visited = 0;
  while (true) {
    const uint32_t piece = std::min(capacity, length - done);
    pin->SetStamp(stamp);
    pin->WriteData(0, static_cast<int32_t>(piece), data + done);
    done += piece;
    if (done >= length) break;
    const uint32_t next = pin->GetNextBlock();
    if (next != 0 && ++visited <= file.GetUnitCount() && file.IsValidBlock(next)) {
      // Fetch gives the current block back, so its number is saved for the back link first.
      const uint32_t before = pin->Number;
      Fetch(file, cursor, next, pin);
      pin->SetPriorBlock(before);
      // Only the first block carries the length; a reused block may not keep another one.
      pin->SetTotalLength(0);
    } else {
      // A next block of 0 is the normal end of the old chain. Any other value here failed the
      // range or circle test.
      if (next != 0) file.RaiseBuffersCorrupt();
      // The current block stays pinned while the new one is taken, because both need their links
      // set.
      TPinnedBlock fresh(file, file.TakeFreeBlock(cursor));
      if (!fresh) file.Engine().RaiseError(KORVEX_MEMOCORRUPT);
      pin->SetNextBlock(fresh->Number);
      fresh->SetPriorBlock(pin->Number);
      pin = std::move(fresh);
    }
  }
  // Blocks of the old chain the value no longer needs.
  uint32_t rest = pin->GetNextBlock();
  // The link is cut after rest has been read. If chain 5, 6, 7 shrinks to one block, 5 ends the
  // value, 6 and then 7 are freed, and the free chain starts 7, 6.
  pin->SetNextBlock(0);
  while (rest != 0) {
    // Goes on from the count of the write loop, so the old chain as a whole is limited to the
    // number of blocks in the file.
    if (++visited > file.GetUnitCount()) file.RaiseBuffersCorrupt();
    Fetch(file, cursor, rest, pin);
    rest = pin->GetNextBlock();
    pin->SetStamp(stamp);
    file.FreeBlock(*pin);
  }
  return {first, stamp};
}

void FreeBlobValue(TBlobFile& file, TBufferCursor* cursor, TBlobReference& reference) {
  uint32_t n = reference.FirstBlock;
  uint32_t visited = 0;
  TPinnedBlock pin(file, nullptr);
  while (n != 0) {
    if (++visited > file.GetUnitCount()) file.RaiseBuffersCorrupt();
    Fetch(file, cursor, n, pin);
    // Read before FreeBlock replaces the link with the free chain's head.
    n = pin->GetNextBlock();
    file.FreeBlock(*pin);
  }
  // Cleared only after the whole chain has been freed, so the reference no longer names blocks
  // that may be handed out again. The stamp is left as it was.
  reference.FirstBlock = 0;
}

// ---- TBlobBuffer ------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TEngineCore* engine)
    : TSafeObject(SafeObjectKind::kBlobBuffer), engine_(engine ? *engine : *GetEngineCore()) {}

void TBlobBuffer::SetSize(uint32_t n) {
  if (n == Data.size()) return;
  Data.resize(n, 0);
  Modified = true;
}

// Replaces Data by its compressed form without touching Modified. Nothing in the buffer records
// which form Data is in, so callers must pair this with Decompress.
void TBlobBuffer::Compress() {
  if (Field.Compression == 0 || Data.empty()) return;
  Data = engine_.CompressBuffer(Data.data(), static_cast<int32_t>(Data.size()), Field.Compression);
}

void TBlobBuffer::Decompress() {
  if (Field.Compression == 0 || Data.empty()) return;
  Data = engine_.DecompressBuffer(Data.data(), static_cast<int32_t>(Data.size()));
}

}  // namespace korvex
