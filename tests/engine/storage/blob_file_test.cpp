/*
 * Stores blob values as chains of 512-byte blocks and checks them twice: through the blob file
 * object and in the raw bytes on disk. A value is found again by a reference, its first block plus
 * a stamp. The blob file is built on a data file, which hands out the stamps, so the fixture
 * creates that one first. Blocks and header are cached, so a test must flush before it looks at
 * the raw file. The damage tests close the file, rewrite its bytes and open it through a new
 * object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/storage/blob_file.h"
#include "engine/values/byte_order.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

using namespace table_test;

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.Activate("korvex.lck");
    TFieldDefinition memo;
    memo.FieldNumber = 1;
    memo.Name = "Notas";
    memo.DataType = dtBlob;
    memo.SubType = stMemo;
    SetFieldPhysicalSize(memo);
    memo.Offset = kRecordSystemSize;
    MD5Digest check{};
    // The digest is needed by SetTableOptions below, so the password has to be registered first.
    if (encrypted) check = owner.UsePassword("clave");
    data = std::make_unique<TDataFile>(owner, &engine);
    data->FileName = folder / "t.dat";
    data->CreateFile();
    data->SetTableOptions(0, 0, 0, encrypted, check, "", 1024, 512, 0);
    data->SetFieldDefinitions({memo});
    data->WriteHeader(true);
    data->WriteFieldDefinitions();
    blob = NewBlob();
    blob->CreateFile();
    blob->WriteHeader(true);
    blob->ResetCache();
  }

  // Gives an unopened object on the same path. Reopening through a new one ensures that reads come
  // from the disk and not from blocks the old object had cached.
  std::unique_ptr<TBlobFile> NewBlob() {
    auto file = std::make_unique<TBlobFile>(owner, *data, &engine);
    file->FileName = path;
    return file;
  }

  // Puts the cached blocks and then the header on disk; ReadRaw sees nothing that has not been
  // through here.
  void Flush() {
    blob->FlushDirty(false);
    blob->WriteHeader(false);
  }

  std::vector<uint8_t> Value(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> value(length);
    for (uint32_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(seed + i * 7);
    return value;
  }

  // Read by SetUp, so a derived fixture has to set it before calling the base version.
  bool encrypted = false;
  TDataEngine engine;
  TempFolder folder;
  std::string path = folder / "t.blb";
  // Declared before the two files that refer to it: members are destroyed in reverse order, so
  // blob goes first, then data, then owner.
  TestTable owner{engine};
  std::unique_ptr<TDataFile> data;
  std::unique_ptr<TBlobFile> blob;
};

TEST_F(BlobFileTest, ThousandBytesTakeThreeBlocks) {
  const auto value = Value(1000, 1);
  const uint32_t stamp = data->IncLastBlobStamp();
  // A block has an 18-byte header and so carries 512 - 18 = 494 bytes: 1000 = 494 + 494 + 12,
  // three blocks.
  TBlobReference ref = WriteBlobValue(*blob, nullptr, {}, stamp, value.data(), 1000);
  EXPECT_EQ(ref.FirstBlock, 1u);
  Flush();
  auto raw = ReadRaw(path);
  ASSERT_EQ(raw.size(), 512u + 3 * 512);
  EXPECT_EQ(raw[8], 6);
  EXPECT_EQ(LoadI32(&raw[29]), 4);  // next block number
  // The total length stands in the first block alone, and 0 marks either end of the chain.
  struct Expected {
    uint32_t prior, next, used, total;
  } blocks[] = {{0, 2, 494, 1000}, {1, 3, 494, 0}, {2, 0, 12, 0}};
  for (int i = 0; i < 3; ++i) {
    const TBlockHeader h = LoadBlockHeader(&raw[512 + i * 512]);
    EXPECT_EQ(h.PriorBlock, blocks[i].prior) << i;
    EXPECT_EQ(h.NextBlock, blocks[i].next) << i;
    EXPECT_EQ(h.BytesUsed, blocks[i].used) << i;
    EXPECT_EQ(h.Stamp, stamp) << i;
    EXPECT_EQ(h.TotalLength, blocks[i].total) << i;
  }
  // The third block starts at 512 + 2 * 512 and its data follows the 18-byte header; the two
  // blocks before it took 2 * 494 = 988 bytes.
  EXPECT_EQ(0, std::memcmp(&raw[512 + 2 * 512 + 18], value.data() + 988, 12));

  blob->Close();
  blob = NewBlob();
  blob->Open();
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadBlobValue(*blob, nullptr, ref, back));
  EXPECT_EQ(back, value);
  EXPECT_FALSE(ReadBlobValue(*blob, nullptr, {ref.FirstBlock, stamp + 1}, back));  // replaced meanwhile
}

TEST_F(BlobFileTest, BlockBoundary) {
  // 494 bytes fill one block exactly; 495 need a second block for a single byte.
  for (uint32_t length : {494u, 495u}) {
    const auto value = Value(length, 3);
    TBlobReference ref = WriteBlobValue(*blob, nullptr, {}, data->IncLastBlobStamp(), value.data(), length);
    TBlock* block = nullptr;
    ASSERT_TRUE(blob->GetBlock(nullptr, ref.FirstBlock, block));
    EXPECT_EQ(block->GetNextBlock() == 0, length == 494) << length;
    blob->ReleaseBuffer(block);
    std::vector<uint8_t> back;
    ASSERT_TRUE(ReadBlobValue(*blob, nullptr, ref, back));
    EXPECT_EQ(back, value);
  }
}

TEST_F(BlobFileTest, ShorterValueReturnsBlocksToTheFreeChain) {
  const auto big = Value(1000, 5);
  TBlobReference ref = WriteBlobValue(*blob, nullptr, {}, data->IncLastBlobStamp(), big.data(), 1000);
  const auto small = Value(100, 9);
  ref = WriteBlobValue(*blob, nullptr, ref, data->IncLastBlobStamp(), small.data(), 100);
  EXPECT_EQ(ref.FirstBlock, 1u);
  // The value keeps block 1 and frees 2, then 3. Each freed block becomes the head of the free
  // chain, which now reads 3, 2, 0.
  EXPECT_EQ(blob->Header().FirstFreeBlock(), 3u);
  Flush();
  auto raw = ReadRaw(path);
  EXPECT_EQ(LoadU32(&raw[25]), 3u);
  EXPECT_EQ(LoadBlockHeader(&raw[512]).NextBlock, 0u);
  EXPECT_EQ(LoadBlockHeader(&raw[512]).TotalLength, 100u);
  EXPECT_EQ(LoadBlockHeader(&raw[512 + 2 * 512]).NextBlock, 2u);
  EXPECT_EQ(LoadBlockHeader(&raw[512 + 512]).NextBlock, 0u);
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadBlobValue(*blob, nullptr, ref, back));
  EXPECT_EQ(back, small);
  // The next value takes the last freed block first, then the one before.
  TBlobReference other = WriteBlobValue(*blob, nullptr, {}, data->IncLastBlobStamp(), big.data(), 600);
  EXPECT_EQ(other.FirstBlock, 3u);
  TBlock* block = nullptr;
  ASSERT_TRUE(blob->GetBlock(nullptr, 3, block));
  EXPECT_EQ(block->GetNextBlock(), 2u);
  blob->ReleaseBuffer(block);
  EXPECT_EQ(blob->GetFreeBlock(), 4u);  // chain empty: a new block next
  // Also clears the caller's reference, so that it no longer names blocks which are free.
  FreeBlobValue(*blob, nullptr, other);
  EXPECT_EQ(other.FirstBlock, 0u);
  EXPECT_EQ(blob->Header().FirstFreeBlock(), 2u);  // first block freed first
}

TEST_F(BlobFileTest, OpenRefusesOtherFormatsAndSignatures) {
  Flush();
  blob->Close();
  const auto good = ReadRaw(path);
  const std::pair<std::function<void(std::vector<uint8_t>&)>, uint16_t> cases[] = {
      {[](auto& b) { b[8] = 5; }, KORVEX_OLDVERSION},
      {[](auto& b) { b[8] = 7; }, KORVEX_BADSIGNATURE},
      {[](auto& b) { b[20] ^= 0x10; }, KORVEX_BADSIGNATURE},
  };
  // Each round damages a copy of the intact bytes, so the cases don't add up.
  for (const auto& [damage, expected] : cases) {
    auto bytes = good;
    damage(bytes);
    WriteRaw(path, bytes);
    blob = NewBlob();
    EXPECT_EQ(ErrorOf([&] { blob->Open(); }), expected);
    blob->Close();
  }
}

TEST_F(BlobFileTest, VerifyCutsAPartialBlock) {
  const auto value = Value(1000, 1);
  WriteBlobValue(*blob, nullptr, {}, 1, value.data(), 1000);
  Flush();
  blob->Close();
  auto raw = ReadRaw(path);
  // Leaves the header, two whole blocks and half of the third.
  raw.resize(512 + 2 * 512 + 256);
  StoreU32(&raw[25], 9);  // free pointer beyond the file
  WriteRaw(path, raw);
  blob = NewBlob();
  blob->Open();
  // CheckHeader raises on the first sign of damage, while VerifyHeader below logs what it finds
  // and goes on.
  EXPECT_EQ(ErrorOf([&] { blob->CheckHeader(); }), KORVEX_HEADERCORRUPT);
  struct Log : TVerifyLog {
    void LogMessage(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
  } report, repair;
  // With true the damage is reported and left in place, which is why the second run still finds
  // it. Both runs return false, the repairing one too, because errors were found.
  EXPECT_FALSE(blob->VerifyHeader(report, true));
  EXPECT_EQ(report.lines, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                                    "Physical BLOB block count not correct",
                                                    "Invalid free BLOB block pointer in header"}));
  EXPECT_FALSE(blob->VerifyHeader(repair, false));
  EXPECT_EQ(repair.lines[0], "BLOB blocks not aligned on even block size boundaries, error fixed");
  // Two whole blocks are left, so the next new block is number 3 and the partial one is cut from
  // the file.
  EXPECT_EQ(blob->Header().NextBlock(), 3);
  EXPECT_EQ(ReadRaw(path).size(), 512u + 2 * 512);
  // The value's chain now ends early.
  std::vector<uint8_t> back;
  // Block 2 still points to block 3, which is gone, so reading the value raises an error instead
  // of returning a shortened one.
  EXPECT_EQ(ErrorOf([&] { ReadBlobValue(*blob, nullptr, {1, 1}, back); }), KORVEX_ENDOFBLOB);
}

TEST_F(BlobFileTest, BlockTransfersAreBounded) {
  TBlock* block = blob->TakeFreeBlock(nullptr);
  ASSERT_NE(block, nullptr);
  uint8_t bytes[600] = {};
  // One byte more than the 494 a block can hold.
  EXPECT_EQ(ErrorOf([&] { block->WriteData(0, 495, bytes); }), KORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(ErrorOf([&] { block->ReadData(0, 495, bytes); }), KORVEX_INVALIDBLOBLEN);
  block->WriteData(0, 10, bytes);
  // A read returns no more than the bytes in use: 494 asked for, 10 given.
  EXPECT_EQ(block->ReadData(0, 494, bytes), 10);
  blob->ReleaseBuffer(block);
}

TEST_F(BlobFileTest, RandomBlocksFailWithEngineErrors) {
  const auto value = Value(3000, 1);
  TBlobReference ref = WriteBlobValue(*blob, nullptr, {}, 1, value.data(), 3000);
  Flush();
  blob->Close();
  auto raw = ReadRaw(path);
  // A fixed seed repeats the same damage in every run, so a failing round can be reproduced.
  std::mt19937 random(9);
  for (int round = 0; round < 300; ++round) {
    auto bytes = raw;
    // Offsets start at 512 to leave the header intact; otherwise Open would refuse the file before
    // a chain is followed.
    for (int i = 0; i < 30; ++i) bytes[512 + random() % (bytes.size() - 512)] = static_cast<uint8_t>(random());
    // Small numbers make believable pointers. The value takes 7 blocks (6 * 494 = 2964, then 36
    // bytes), so 0 to 11 covers early ends, loops and blocks that don't exist.
    if (round % 4 == 0) StoreU32(&bytes[512 + 4], static_cast<uint32_t>(random() % 12));  // chain pointers
    WriteRaw(path, bytes);
    blob = NewBlob();
    blob->Open();
    std::vector<uint8_t> back;
    const uint16_t code = ErrorOf([&] {
      if (ReadBlobValue(*blob, nullptr, ref, back)) {
        TBlobReference again = ref;
        // Writing over a value that was still readable makes the write path follow and free a
        // damaged chain as well.
        WriteBlobValue(*blob, nullptr, again, 2, value.data(), 2000);
      }
    });
    EXPECT_TRUE(code == 0 || code == KORVEX_ENDOFBLOB || code == KORVEX_MEMOCORRUPT) << code;
    blob->Close();
  }
}

TEST_F(BlobFileTest, BlobBufferCompressesAtTheFieldsLevel) {
  TBlobBuffer buffer(&engine);
  EXPECT_TRUE(TSafeObject::IsValid(&buffer));
  buffer.Field.Compression = 6;
  buffer.SetSize(5000);
  EXPECT_TRUE(buffer.Modified);
  buffer.SaveOriginal();
  buffer.Compress();
  EXPECT_LT(buffer.Data.size(), 5000u);
  buffer.Decompress();
  // The copy saved before compression shows that the round trip gives back the same bytes.
  EXPECT_EQ(buffer.Data, buffer.Original);
  buffer.ReleaseReference();
  EXPECT_EQ(buffer.ReferenceCount, 0);
}

class EncryptedBlobFileTest : public BlobFileTest {
 protected:
  // The flag comes first because the base SetUp creates the files according to it.
  void SetUp() override {
    encrypted = true;
    BlobFileTest::SetUp();
  }
};

TEST_F(EncryptedBlobFileTest, HeaderAndBlocksAreEnciphered) {
  const auto value = Value(700, 2);
  TBlobReference ref = WriteBlobValue(*blob, nullptr, {}, 5, value.data(), 700);
  Flush();
  auto raw = ReadRaw(path);
  std::vector<uint8_t> header(raw.begin(), raw.begin() + 512);
  EXPECT_NE(header[8], 6);
  engine.DecryptBuffer(*owner.password->Key(), header.data(), 512);
  EXPECT_EQ(header[8], 6);
  // The first block is deciphered by itself, without the header before it, so each block can be
  // read independently.
  std::vector<uint8_t> block(raw.begin() + 512, raw.begin() + 1024);
  engine.DecryptBuffer(*owner.password->Key(), block.data(), 512);
  EXPECT_EQ(LoadBlockHeader(block.data()).TotalLength, 700u);
  blob->Close();
  blob = NewBlob();
  blob->Open();
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadBlobValue(*blob, nullptr, ref, back));
  EXPECT_EQ(back, value);
}

}  // namespace
}  // namespace korvex
