/*
 * Exercises the whole-file copy calls of TEngineFile: to and from a named file, and to and from a
 * position inside a backup file already open. The fixture makes source and target files in memory,
 * each test runs copies between them, and results are checked by reading the bytes back or by the
 * error code raised. The expected sizes pin down the stored form: level 0 gives the bare bytes,
 * while other levels give a 16-byte tag, one level byte, then chunks that each follow a four-byte
 * length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/md5.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

// The sequence has a fixed seed, so equal sizes give equal bytes and a longer result begins with
// the shorter one. Every seventh byte is pseudo-random; the others hold i / 100 cut to a byte,
// giving long runs.
std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    bytes[i] = static_cast<uint8_t>(i % 7 == 0 ? x >> 16 : i / 100);  // compressible but not trivial
  }
  return bytes;
}

class CopyStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Activate("korvex.lck"); }

  // A new memory file holding the bytes, left open.
  std::unique_ptr<TEngineFile> MakeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto file = std::make_unique<TEngineFile>(&engine);
    file->FileName = name;
    file->InMemory = true;
    file->CreateFile();
    if (!bytes.empty()) file->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return file;
  }

  // Opens the file by name as a second handle, so the tests close a file from MakeFile before
  // reading it back here. The seek puts the read at the first byte whatever the open or size call
  // did.
  std::vector<uint8_t> ReadAll(const std::string& name) {
    TEngineFile file(&engine);
    file.FileName = name;
    file.InMemory = true;
    file.Open();
    std::vector<uint8_t> bytes(file.GetSize());
    file.Seek(kSeekFromStart, 0);
    if (!bytes.empty()) file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }

  uint16_t ErrorOf(const std::function<void()>& action) { return testing_support::ErrorOf(action); }

  // Files made in a test body are destroyed before this member, so the engine pointer they hold
  // stays valid for their whole life.
  TDataEngine engine;
};

TEST_F(CopyStreamsTest, EmptySourceGivesTagOnlyOrNothingAndCopiesBackEmpty) {
  auto source = MakeFile("\\m\\empty.dat", {});
  source->CopyToFile("\\m\\empty.cmp", 6, 10, nullptr);
  source->CopyToFile("\\m\\empty.pln", 0, 10, nullptr);
  std::vector<uint8_t> compressed = ReadAll("\\m\\empty.cmp");
  // 16 tag bytes plus the level byte; with no content there is no chunk, not even a zero length.
  ASSERT_EQ(compressed.size(), 17u);
  MD5Digest tag = MD5OfString("KORVEX_COMP");
  EXPECT_EQ(std::memcmp(compressed.data(), tag.data(), 16), 0);
  EXPECT_EQ(compressed[16], 6);
  EXPECT_TRUE(ReadAll("\\m\\empty.pln").empty());

  auto target = MakeFile("\\m\\target.dat", Content(1000));
  target->CopyFromFile("\\m\\empty.cmp", 10, nullptr);
  EXPECT_EQ(target->GetSize(), 0);
  // The copy before left the target empty, so it needs content again for the next one to prove
  // that old bytes are dropped.
  target->WriteBuffer("abc", 3);
  target->CopyFromFile("\\m\\empty.pln", 10, nullptr);
  EXPECT_EQ(target->GetSize(), 0);
}

TEST_F(CopyStreamsTest, RoundTripsAreByteIdentical) {
  // The sizes sit around the 65536-byte chunk: a single byte, one full chunk, one byte into a
  // second, and 300000, which is four full chunks and 37856 bytes.
  for (size_t size : {size_t{1}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, level " + std::to_string(level));
      std::vector<uint8_t> bytes = Content(size);
      auto source = MakeFile("\\m\\src.dat", bytes);
      source->CopyToFile("\\m\\copy.bak", level, 10, nullptr);
      if (level == 0) {
        EXPECT_EQ(ReadAll("\\m\\copy.bak"), bytes);
      }
      // Its first bytes equal the copy's, so the check really rests on the extra 5000 being cut
      // off.
      auto restored = MakeFile("\\m\\restored.dat", Content(size + 5000));  // longer than the copy
      restored->CopyFromFile("\\m\\copy.bak", 10, nullptr);
      restored->Close();
      EXPECT_EQ(ReadAll("\\m\\restored.dat"), bytes);
      source->Close();
      // Each pass reuses the three names, so the files are closed and removed before the next one
      // creates them.
      engine.DeleteFile("\\m\\src.dat", true);
      engine.DeleteFile("\\m\\copy.bak", true);
      engine.DeleteFile("\\m\\restored.dat", true);
    }
  }
}

TEST_F(CopyStreamsTest, OneFullChunkForExactly64KiB) {
  auto source = MakeFile("\\m\\src.dat", Content(65536));
  source->CopyToFile("\\m\\copy.bak", 6, 10, nullptr);
  std::vector<uint8_t> copy = ReadAll("\\m\\copy.bak");
  ASSERT_GT(copy.size(), 21u);
  // The length is stored low byte first, right after the 17 bytes of tag and level.
  int32_t length = copy[17] | copy[18] << 8 | copy[19] << 16 | copy[20] << 24;
  EXPECT_EQ(copy.size(), 21u + length);  // a single chunk
}

TEST_F(CopyStreamsTest, ProgressRisesByTheStep) {
  auto source = MakeFile("\\m\\big.dat", Content(1 << 20));
  std::vector<std::pair<std::string, int>> calls;
  source->CopyToFile("\\m\\big.bak", 0, 10, [&](const std::string& name, int percent) {
    calls.emplace_back(name, percent);
  });
  std::vector<int> percents;
  for (auto& call : calls) {
    EXPECT_EQ(call.first, "\\m\\big.dat");  // the table file, not the copy
    percents.push_back(call.second);
  }
  // 1 MiB is 16 chunks of 6.25 percent each. With a step of 10, the 6 after the first chunk is
  // held back and 12 is reported; 18 is below 22, so 25 comes next. The last 100 is a closing call
  // after the one the final chunk gives.
  EXPECT_EQ(percents, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100, 100}));
}

TEST_F(CopyStreamsTest, BackupStreamsRestoreAndSkipByContentSize) {
  std::vector<uint8_t> first = Content(100000);
  std::vector<uint8_t> second = Content(70000);
  std::vector<uint8_t> third = Content(20);
  auto a = MakeFile("\\m\\a.dat", first);
  auto b = MakeFile("\\m\\b.dat", second);
  auto c = MakeFile("\\m\\c.dat", third);
  // The three streams are written back to back from the backup's current position, with no seek
  // between them.
  auto backup = MakeFile("\\m\\db.bkp", {});
  a->CopyToEngineFile(*backup, 6, 10, nullptr);
  b->CopyToEngineFile(*backup, 0, 10, nullptr);
  c->CopyToEngineFile(*backup, 9, 10, nullptr);

  backup->Seek(kSeekFromStart, 0);
  auto restoredA = MakeFile("\\m\\ra.dat", {});
  // The caller passes the uncompressed size, which tells the reader where this stream stops and
  // leaves the backup at the start of the next one.
  restoredA->CopyFromEngineFile(*backup, static_cast<int64_t>(first.size()), 10, nullptr);
  backup->SkipEngineFileStream(*backup, static_cast<int64_t>(second.size()));
  auto restoredC = MakeFile("\\m\\rc.dat", {});
  restoredC->CopyFromEngineFile(*backup, static_cast<int64_t>(third.size()), 10, nullptr);
  // Seeking by 0 gives the current position: the last stream must end exactly at the end of the
  // file.
  EXPECT_EQ(backup->Seek(kSeekFromCurrent, 0), backup->GetSize());
  restoredA->Close();
  restoredC->Close();
  EXPECT_EQ(ReadAll("\\m\\ra.dat"), first);
  EXPECT_EQ(ReadAll("\\m\\rc.dat"), third);
}

TEST_F(CopyStreamsTest, StreamsThatEndEarlyFail) {
  auto source = MakeFile("\\m\\src.dat", Content(200000));
  source->CopyToFile("\\m\\copy.bak", 6, 10, nullptr);
  source->CopyToFile("\\m\\plain.bak", 0, 10, nullptr);
  std::vector<uint8_t> compressed = ReadAll("\\m\\copy.bak");

  // A stand-alone compressed copy cut in the middle of a chunk.
  std::vector<uint8_t> cut(compressed.begin(), compressed.end() - 10);
  MakeFile("\\m\\cut.bak", cut)->Close();
  auto target = MakeFile("\\m\\target.dat", {});
  EXPECT_EQ(ErrorOf([&] { target->CopyFromFile("\\m\\cut.bak", 10, nullptr); }), KORVEX_READERR);
  // Cut inside a length.
  std::vector<uint8_t> torn(compressed.begin(), compressed.begin() + 19);
  MakeFile("\\m\\torn.bak", torn)->Close();
  EXPECT_EQ(ErrorOf([&] { target->CopyFromFile("\\m\\torn.bak", 10, nullptr); }), KORVEX_READERR);

  // Streams inside a backup file that hold less than the recorded size.
  for (const char* name : {"\\m\\copy.bak", "\\m\\plain.bak"}) {
    SCOPED_TRACE(name);
    TEngineFile backup(&engine);
    backup.FileName = name;
    backup.InMemory = true;
    backup.Open();
    // One byte more than the 200000 stored, so the reader runs out only after all the content has
    // been read.
    EXPECT_EQ(ErrorOf([&] { target->CopyFromEngineFile(backup, 200001, 10, nullptr); }), KORVEX_READERR);
    // The failed copy has moved the position, and the skip must start at the head of the stream.
    backup.Seek(kSeekFromStart, 0);
    EXPECT_EQ(ErrorOf([&] { backup.SkipEngineFileStream(backup, 250000); }), KORVEX_READERR);
  }
}

TEST_F(CopyStreamsTest, ChunkLongerThanTheReaderBufferIsRefused) {
  MD5Digest tag = MD5OfString("KORVEX_COMP");
  std::vector<uint8_t> stream(tag.begin(), tag.end());
  stream.push_back(6);
  // One byte over twice the 65536-byte chunk. All the announced bytes are present, so the refusal
  // comes from the length and not from a short read.
  int32_t length = 131073;
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(length >> (8 * i)));
  stream.resize(stream.size() + length, 0);
  MakeFile("\\m\\huge.bak", stream)->Close();
  auto target = MakeFile("\\m\\target.dat", {});
  EXPECT_EQ(ErrorOf([&] { target->CopyFromFile("\\m\\huge.bak", 10, nullptr); }), KORVEX_UNCOMPRESS);
  // A chunk whose content is damaged.
  std::vector<uint8_t> damaged(tag.begin(), tag.end());
  damaged.push_back(6);
  // A complete chunk of length 4 whose bytes 1 to 4 do not decompress, so the error differs from
  // that of a cut stream.
  for (uint8_t b : {4, 0, 0, 0, 1, 2, 3, 4}) damaged.push_back(b);
  MakeFile("\\m\\damaged.bak", damaged)->Close();
  EXPECT_EQ(ErrorOf([&] { target->CopyFromFile("\\m\\damaged.bak", 10, nullptr); }), KORVEX_UNCOMPRESS);
}

TEST_F(CopyStreamsTest, DestinationInUseIsRefusedBeforeWriting) {
  auto source = MakeFile("\\m\\src.dat", Content(10));
  // Stays open during the copy, which is what makes the destination busy; its size of 3 afterwards
  // shows it was not emptied first.
  auto busy = MakeFile("\\m\\busy.bak", Content(3));
  EXPECT_EQ(ErrorOf([&] { source->CopyToFile("\\m\\busy.bak", 0, 10, nullptr); }), KORVEX_OSEACCES);
  EXPECT_EQ(busy->GetSize(), 3);
  EXPECT_EQ(ErrorOf([&] { source->CopyFromFile("\\m\\missing.bak", 10, nullptr); }), KORVEX_OSENOENT);
}

}  // namespace
}  // namespace korvex
