/*
 * Exercises memo and graphic values through a real table: the handles that open them, the block
 * chains that store them, the text index built from them, and filters or computed fields that read
 * them. The base fixture creates table "Notas" and opens cursors on it, from the main session or
 * from a second one on the same engine and folder, and its static helpers append, find, rewrite
 * and read records. A test changes a value by opening a handle inside a record buffer, writing
 * through it, posting the buffer and only then freeing the handles. While a handle is open the
 * buffer holds the handle in place of the chain reference, so tests copy or reread buffers before
 * reusing them. The two derived fixtures add a dump of the text index keys and a check of filter
 * results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor_expression_services.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/cursor/index_file_pages.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// Fields of table "Notas".
constexpr int kId = 1;      // INTEGER, the primary key
constexpr int kTitulo = 2;  // VARCHAR(80), text-indexed
constexpr int kTexto = 3;   // memo, text-indexed
constexpr int kFoto = 4;    // graphic, compressed

// Payload of one 512-byte blob block. Tests size values as multiples of it so that the number of
// blocks is known beforehand: 3 * kBlockData - 10 bytes takes three blocks, 2 * kBlockData exactly
// two.
constexpr uint32_t kBlockData = 512 - kBlobBlockHeaderSize;

// Builds repeatable noise from a linear congruential generator: the same size and seed give the
// same bytes, so a test regenerates the expected value instead of keeping it. Two sizes with one
// seed share their beginning, which is why rewrites in the tests also change the seed.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    x = x * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23 because the lowest bits of such a generator repeat after
    // very few steps; bit 0 merely alternates.
    byte = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Owns the optional second session and its cursors; the first session comes from the base fixture.
// The helpers are static and take the cursor, so the same code acts for either session.
class BlobHandles : public testing::CursorFolderTest {
 protected:
  void SetUp() override {
    CursorFolderTest::SetUp();
    // A low retry count and wait time keep a test from stalling when the two sessions meet on a
    // lock. The base SetUp has to run first, since session_ is used here.
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(1);
  }

  void TearDown() override {
    // The cursors were built on a directory obtained from other_, so they are destroyed before
    // that session, and both go before the base fixture is torn down.
    otherCursors_.clear();
    other_.reset();
    CursorFolderTest::TearDown();
  }

  // Creates the table with a primary index on Id and one text index over both Titulo and Texto. A
  // null stopWords leaves the default list in force, under which "the" and "of" get no key; a
  // pointer to an empty vector means that no word is a stop word.
  void CreateNotas(const std::vector<std::string>* stopWords = nullptr) {
    TDataCursor& creator = NewCursor("Notas");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kId;
    indexes[kFullTextSlot].FieldNumbers[0] = kTitulo;
    indexes[kFullTextSlot].FieldNumbers[1] = kTexto;
    TFieldDefinition foto = Field(kFoto, "Foto", dtBlob, 0, stGraphic);
    // Only Foto asks for compression. Tests that count blocks exactly use Texto, where the count
    // follows from the length of the value.
    foto.Compression = 1;
    creator.CreateTable({}, stopWords, TCharSet{}, TCharSet{}, false,
                        {Field(kId, "Id", dtInteger), Field(kTitulo, "Titulo", dtString, 80),
                         Field(kTexto, "Texto", dtBlob, 0, stMemo), foto},
                        0, indexes);
  }

  // Opens "Notas" on the main session when no directory is given, otherwise on the given directory
  // with a cursor kept in otherCursors_. The vector holds pointers, so references returned earlier
  // stay valid when it grows.
  TDataCursor& Open(TDataDirectory* directory = nullptr) {
    if (directory == nullptr) {
      TDataCursor& cursor = NewCursor("Notas");
      cursor.OpenCursor();
      return cursor;
    }
    otherCursors_.push_back(std::make_unique<TDataCursor>(*directory));
    otherCursors_.back()->SetTableName("Notas");
    otherCursors_.back()->OpenCursor();
    return *otherCursors_.back();
  }

  // Creates the second session on the first call and reuses it afterwards; each call still opens a
  // new cursor. Sharing engine_ and folder_ makes both sessions work on the same table files.
  TDataCursor& OpenOther() {
    if (!other_) {
      other_ = std::make_unique<TDataSession>(&engine_);
      other_->SetLockRetryCount(2);
      other_->SetLockWaitTime(1);
      otherDirectory_ = other_->OpenDataDirectory("Datos", folder_);
    }
    return Open(otherDirectory_);
  }

  // Replaces the whole value and leaves the handle open in the record buffer. The caller posts the
  // record while the handle is there, then frees it; freeing before the post would put the old
  // reference back into the buffer.
  static void SetBlob(TDataCursor& cursor, uint8_t* record, int field, const std::vector<uint8_t>& value) {
    cursor.OpenBlob(field, record, kBlobReadWrite);
    // Without the truncation a shorter value would keep the tail of the old one: 2 bytes written
    // over "0123456789" would still leave 10.
    cursor.TruncateBlob(field, record, 0);
    cursor.PutBlob(field, record, 0, value.data(), static_cast<int32_t>(value.size()));
  }

  // OpenBlob returns the length, which sizes the buffer for a single read of the whole value. The
  // record is not const because opening stores a handle in it; FreeBlob restores the reference, so
  // the same buffer can be read again.
  static std::vector<uint8_t> GetBlob(TDataCursor& cursor, uint8_t* record, int field) {
    const int32_t size = cursor.OpenBlob(field, record, kBlobRead);
    std::vector<uint8_t> value(static_cast<size_t>(size));
    EXPECT_EQ(cursor.GetBlob(field, record, 0, value.data(), size), size);
    cursor.FreeBlob(field, record);
    return value;
  }

  // An empty texto or foto opens no handle at all, so that field keeps the state NewRecord gave
  // it, and filters see it as NULL. This differs from a handle truncated to nothing, which posts
  // an empty value.
  static void Append(TDataCursor& cursor, int32_t id, const std::string& titulo, const std::vector<uint8_t>& texto,
                     const std::vector<uint8_t>& foto = {}) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetFieldData(kId, record.data(), false, false, &id);
    cursor.SetFieldData(kTitulo, record.data(), false, false, titulo.c_str());
    if (!texto.empty()) SetBlob(cursor, record.data(), kTexto, texto);
    if (!foto.empty()) SetBlob(cursor, record.data(), kFoto, foto);
    cursor.AppendRecord(record.data());
    // SetBlob left its handles open for AppendRecord to take the contents from; they are released
    // only now that the record is posted.
    cursor.FreeAllBlobs(true);
  }

  // Stands on record `id` (by the primary index) and reads it.
  static std::vector<uint8_t> Goto(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> record = cursor.NewRecord();
    // The search is a walk from the start, one record at a time, until Id matches. It leaves the
    // cursor on the found record, which callers rely on for GetCurRecord, CloneCurRecord and
    // DeleteRecord, so another Goto on that cursor moves the target of those calls.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t value = 0;
      bool isNull = false;
      cursor.GetFieldData(kId, record.data(), isNull, &value);
      if (value == id) return record;
    }
    ADD_FAILURE() << "no record " << id;
    return record;
  }

  // Does a complete edit of one blob field: stand on the record, begin the edit, write through a
  // handle, post, free. The fresh Goto gives the edit a current copy, which GetCurRecord needs, as
  // it refuses one that has changed since it was read.
  static void Rewrite(TDataCursor& cursor, int32_t id, int field, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> record = Goto(cursor, id);
    ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
    SetBlob(cursor, record.data(), field, value);
    cursor.ModifyRecord(record.data());
    cursor.FreeAllBlobs(true);
  }

  // Reads the stored chain reference straight from the buffer; it begins one byte after the
  // field's Offset. The result means something only while no handle is open on the field, because
  // an open handle occupies the same bytes.
  static TBlobReference ReferenceOf(TDataCursor& cursor, const uint8_t* record, int field) {
    return LoadBlobReference(record + cursor.GetFieldDef(field).Offset + 1);
  }

  std::unique_ptr<TDataSession> other_;
  TDataDirectory* otherDirectory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> otherCursors_;
};

TEST_F(BlobHandles, HandleEdgeCases) {
  CreateNotas();
  TDataCursor& cursor = Open();
  Append(cursor, 1, "uno", Text("0123456789"));
  std::vector<uint8_t> record = Goto(cursor, 1);

  // Two opens of one value share a handle; the last free puts the chain back.
  const TBlobReference stored = ReferenceOf(cursor, record.data(), kTexto);
  // OpenBlob returns the length of the value, here the ten digits. The second open must not add a
  // handle, hence the count of 1, and the size can still be asked after the first of the two
  // frees.
  EXPECT_EQ(cursor.OpenBlob(kTexto, record.data(), kBlobRead), 10);
  EXPECT_EQ(cursor.OpenBlob(kTexto, record.data(), kBlobRead), 10);
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  cursor.FreeBlob(kTexto, record.data());
  EXPECT_EQ(cursor.GetBlobSize(kTexto, record.data()), 10);

  // Reads at and past the end, and across it.
  char bytes[16] = {};
  // Offsets 10 and 12 lie at and beyond the end of ten bytes and give 0 without an error. From
  // offset 7 a request for 16 is cut to the three bytes left, "789".
  EXPECT_EQ(cursor.GetBlob(kTexto, record.data(), 10, bytes, 4), 0);
  EXPECT_EQ(cursor.GetBlob(kTexto, record.data(), 12, bytes, 4), 0);
  EXPECT_EQ(cursor.GetBlob(kTexto, record.data(), 7, bytes, 16), 3);
  EXPECT_EQ(std::string(bytes, 3), "789");

  // A handle open for reading ignores writes.
  cursor.PutBlob(kTexto, record.data(), 0, "zz", 2);
  cursor.TruncateBlob(kTexto, record.data(), 2);
  EXPECT_EQ(cursor.GetBlobSize(kTexto, record.data()), 10);
  cursor.FreeBlob(kTexto, record.data());
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  // Freeing must give back the very reference read before, both block and stamp, since later opens
  // compare the buffer with what the table holds.
  EXPECT_EQ(ReferenceOf(cursor, record.data(), kTexto).FirstBlock, stored.FirstBlock);
  EXPECT_EQ(ReferenceOf(cursor, record.data(), kTexto).Stamp, stored.Stamp);

  // No handle in the field, or a handle of nobody.
  EXPECT_EQ(ErrorOf([&] { cursor.GetBlobSize(kTexto, record.data()); }), KORVEX_INVALIDBLOBHANDLE);
  std::vector<uint8_t> forged = record;
  // Overwrites the reference with a negative number that matches no open handle. The work is done
  // on a copy, so record keeps its real reference.
  StoreI32(forged.data() + cursor.GetFieldDef(kTexto).Offset + 1, -77);
  EXPECT_EQ(ErrorOf([&] { cursor.OpenBlob(kTexto, forged.data(), kBlobRead); }), KORVEX_INVALIDBLOBOFFSET);

  // Writing past the end zero-fills the gap.
  std::vector<uint8_t> fresh = cursor.NewRecord();
  cursor.OpenBlob(kTexto, fresh.data(), kBlobReadWrite);
  // Two bytes at offset 4 of an empty value make a size of 6, with offsets 0 to 3 reading as
  // zeros. The expected string is given an explicit length, because its leading zeros would
  // otherwise end it at once.
  cursor.PutBlob(kTexto, fresh.data(), 4, "ab", 2);
  char grown[6] = {};
  ASSERT_EQ(cursor.GetBlob(kTexto, fresh.data(), 0, grown, 6), 6);
  EXPECT_EQ(std::string(grown, 6), std::string("\0\0\0\0ab", 6));

  // FreeAllBlobs(false) frees only the engine's own handles.
  std::vector<uint8_t> internal = cursor.NewRecord();
  // The last argument marks the handle as one of the engine's own. It joins the one still open in
  // fresh, making 2, and is the only one that FreeAllBlobs(false) takes away.
  cursor.OpenBlob(kTexto, internal.data(), kBlobReadWrite, false, true);
  EXPECT_EQ(cursor.OpenBlobCount(), 2);
  cursor.FreeAllBlobs(false);
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  EXPECT_EQ(cursor.GetBlobSize(kTexto, fresh.data()), 6);
  cursor.FreeAllBlobs(true);

  // 128 handles at most.
  std::vector<std::vector<uint8_t>> records(129, cursor.NewRecord());
  for (int i = 0; i < 128; ++i) cursor.OpenBlob(kTexto, records[i].data(), kBlobReadWrite);
  EXPECT_EQ(ErrorOf([&] { cursor.OpenBlob(kTexto, records[128].data(), kBlobReadWrite); }), KORVEX_OPENBLOBLIMIT);
  cursor.FreeAllBlobs(true);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
}

TEST_F(BlobHandles, RewritesReuseTheChainAndDeletesFreeIt) {
  CreateNotas();
  TDataCursor& cursor = Open();
  // Ten bytes short of three full payloads, so the chain takes three blocks and the third is not
  // quite full.
  const std::vector<uint8_t> three = Bytes(3 * kBlockData - 10, 1);
  Append(cursor, 1, "uno", three);
  EXPECT_EQ(cursor.GetLastBlockNumber(), 3u);
  std::vector<uint8_t> record = Goto(cursor, 1);
  const uint32_t first = ReferenceOf(cursor, record.data(), kTexto).FirstBlock;

  // One block of data keeps the first block and frees the other two.
  Rewrite(cursor, 1, kTexto, Bytes(100, 2));
  record = Goto(cursor, 1);
  EXPECT_EQ(ReferenceOf(cursor, record.data(), kTexto).FirstBlock, first);
  EXPECT_EQ(GetBlob(cursor, record.data(), kTexto), Bytes(100, 2));
  // Needs exactly the two blocks the rewrite released. A last block number still at 3 shows that
  // they were reused and that a value filling its blocks completely takes no extra one.
  Append(cursor, 2, "dos", Bytes(2 * kBlockData, 3));
  EXPECT_EQ(cursor.GetLastBlockNumber(), 3u) << "the freed blocks are taken again";

  // Truncated to 0 and posted: the whole chain goes, the field holds block 0.
  record = Goto(cursor, 2);
  // The edit begins before the handle is opened. Truncating alone changes only the handle; the
  // chain is given up when ModifyRecord posts the record.
  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  cursor.OpenBlob(kTexto, record.data(), kBlobReadWrite);
  cursor.TruncateBlob(kTexto, record.data(), 0);
  cursor.ModifyRecord(record.data());
  cursor.FreeAllBlobs(true);
  record = Goto(cursor, 2);
  EXPECT_EQ(ReferenceOf(cursor, record.data(), kTexto).FirstBlock, 0u);
  EXPECT_TRUE(GetBlob(cursor, record.data(), kTexto).empty());

  // A deleted record's chain is free for the next value.
  record = Goto(cursor, 1);
  cursor.DeleteRecord(record.data(), true);
  // By now all three blocks are free: two from the emptied record 2 and one from the deleted
  // record 1. The new value needs exactly three, so the file keeps its size only if both ways of
  // freeing work.
  Append(cursor, 3, "tres", Bytes(3 * kBlockData, 4));
  EXPECT_EQ(cursor.GetLastBlockNumber(), 3u);
  record = Goto(cursor, 3);
  EXPECT_EQ(GetBlob(cursor, record.data(), kTexto), Bytes(3 * kBlockData, 4));
}

TEST_F(BlobHandles, LargeAndCompressedValuesRoundTrip) {
  CreateNotas();
  // Ten mebibytes of noise, which compression cannot shrink in any useful way; the block count is
  // therefore expected to reach at least what the raw size needs.
  const std::vector<uint8_t> big = Bytes(size_t{10} << 20, 7);
  std::vector<uint8_t> picture(200000);
  // Runs of 1000 equal bytes with values 0 to 199, which compress very well. Stored raw, 200000
  // bytes would need over 390 blocks of 512 bytes, far above the limit of 20 checked below.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i / 1000);
  {
    // The scope ends the use of this cursor once it is closed, so the values are read back through
    // a newly opened one and not through state the writer kept.
    TDataCursor& cursor = Open();
    Append(cursor, 1, "grande", {}, big);
    const uint32_t blocks = cursor.GetLastBlockNumber();
    EXPECT_GE(blocks, BlobBlocksNeeded(big.size(), 512));
    // The compressed picture takes a few blocks for its 200000 bytes.
    Append(cursor, 2, "foto", {}, picture);
    EXPECT_LT(cursor.GetLastBlockNumber() - blocks, 20u);
    cursor.CloseCursor();
  }
  TDataCursor& again = Open();
  std::vector<uint8_t> record = Goto(again, 1);
  EXPECT_TRUE(GetBlob(again, record.data(), kFoto) == big);
  record = Goto(again, 2);
  EXPECT_TRUE(GetBlob(again, record.data(), kFoto) == picture);
}

TEST_F(BlobHandles, CloneCopiesContentsIntoChainsOfItsOwn) {
  CreateNotas();
  TDataCursor& cursor = Open();
  Append(cursor, 1, "original", Text("texto de la nota"), Bytes(700, 9));
  std::vector<uint8_t> record = Goto(cursor, 1);
  std::vector<uint8_t> copy = cursor.NewRecord();
  // Copies the record the cursor stands on, so it depends on the Goto just before it. The clone
  // gets a new Id ahead of the append because Id is the primary key.
  ASSERT_EQ(cursor.CloneCurRecord(copy.data()), 0);
  const int32_t id = 2;
  cursor.SetFieldData(kId, copy.data(), false, false, &id);
  cursor.AppendRecord(copy.data());
  cursor.FreeAllBlobs(true);

  record = Goto(cursor, 1);
  // Deleting the original frees its chains. Had the clone shared them, its two values would now be
  // lost or open to being overwritten.
  cursor.DeleteRecord(record.data(), true);
  std::vector<uint8_t> clone = Goto(cursor, 2);
  EXPECT_EQ(GetBlob(cursor, clone.data(), kTexto), Text("texto de la nota"));
  EXPECT_EQ(GetBlob(cursor, clone.data(), kFoto), Bytes(700, 9));
}

TEST_F(BlobHandles, AnotherSessionRewritingOrDeletingWhileOneReads) {
  CreateNotas();
  TDataCursor& a = Open();
  Append(a, 1, "compartida", Bytes(2000, 1));
  std::vector<uint8_t> stale = Goto(a, 1);

  // B rewrites the memo in place after A read the record: A reads the record
  // again and gets the new content.
  TDataCursor& b = OpenOther();
  Rewrite(b, 1, kTexto, Bytes(1500, 2));
  // Each read works on a copy of stale, since opening a blob writes into the buffer and the second
  // half of the test needs the untouched old reference again.
  std::vector<uint8_t> reading = stale;
  EXPECT_EQ(GetBlob(a, reading.data(), kTexto), Bytes(1500, 2));

  // B deletes the record: A's copy no longer names a live record.
  std::vector<uint8_t> doomed = Goto(b, 1);
  b.DeleteRecord(doomed.data(), true);
  reading = stale;
  EXPECT_EQ(ErrorOf([&] { a.OpenBlob(kTexto, reading.data(), kBlobRead); }), KORVEX_KEYORRECDELETED);
  // An open that fails must not leave a handle behind, or failed reads would slowly use up the 128
  // allowed.
  EXPECT_EQ(a.OpenBlobCount(), 0);
}

TEST_F(BlobHandles, ANewValueIsAChangeOfItsRecord) {
  CreateNotas();
  TDataCursor& a = Open();
  Append(a, 1, "uno", Bytes(900, 1), Bytes(300, 2));
  std::vector<uint8_t> record;
  // A new memo is a change of the record: an edit of the copy read before
  // is refused; the one read afterwards keeps that memo.
  record = Goto(a, 1);
  TDataCursor& b = OpenOther();
  Rewrite(b, 1, kTexto, Bytes(400, 3));
  // The copy in record predates B's rewrite. Only the memo changed, yet beginning an edit must
  // fail; posting the old copy would bring back a reference to a chain that has been rewritten.
  EXPECT_EQ(ErrorOf([&] { a.GetCurRecord(record.data(), true); }), KORVEX_KEYORRECDELETED);
  record = Goto(a, 1);
  ASSERT_EQ(a.GetCurRecord(record.data(), true), 0);
  const std::string title = "renombrada";
  a.SetFieldData(kTitulo, record.data(), false, false, title.c_str());
  // Only the title was set and no handle is open, so both blob fields go in as plain references.
  // The post must leave their chains alone: the memo stays B's 400 bytes and the graphic its first
  // 300.
  a.ModifyRecord(record.data());
  record = Goto(a, 1);
  EXPECT_EQ(GetBlob(a, record.data(), kTexto), Bytes(400, 3));
  EXPECT_EQ(GetBlob(a, record.data(), kFoto), Bytes(300, 2));
}

// ---- Text index words ------------------------------------------------------------

// A memo or graphic set to null without a handle empties the stored value
// (an empty value, as a handle truncated to nothing leaves it):
// its chain is freed (the next value reuses it) and its words leave the text
// index; no handle stays open.
TEST_F(BlobHandles, ANullValueWithoutAHandleEmptiesTheStoredValue) {
  CreateNotas();
  TDataCursor& cursor = Open();
  // The memo is 1211 bytes long, so it spans several blocks, and its first word, "hola", is the
  // one searched for after the value is emptied.
  Append(cursor, 1, "uno", Text("hola mundo " + std::string(1200, 'z')), Bytes(900, 4));
  std::vector<uint8_t> record = Goto(cursor, 1);
  const TBlobReference chain = ReferenceOf(cursor, record.data(), kTexto);
  ASSERT_NE(chain.FirstBlock, 0u);
  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  // A null data pointer sets the field to null. No blob has been opened in this buffer, so
  // ModifyRecord has to find and release the stored chains by itself.
  cursor.SetFieldData(kTexto, record.data(), false, false, nullptr);
  cursor.SetFieldData(kFoto, record.data(), false, false, nullptr);
  cursor.ModifyRecord(record.data());
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  record = Goto(cursor, 1);
  EXPECT_TRUE(GetBlob(cursor, record.data(), kTexto).empty());
  EXPECT_TRUE(GetBlob(cursor, record.data(), kFoto).empty());
  EXPECT_TRUE(cursor.CheckTextIndexKeys(record.data()));
  TCursorExpressionServices services;
  // The filter is optimized so that the text index can answer it; a key left over for "hola" would
  // show up as a count of 1.
  TFilter* filter = cursor.AddFilter({.Text = "TEXTSEARCH('hola' IN Texto)", .Callback = nullptr, .Optimize = true});
  cursor.ActivateFilter(filter);
  EXPECT_EQ(cursor.GetRecordCount(), 0) << "the memo's words left the text index";
  cursor.DropFilter(filter);
  // The freed blocks serve the next value: the file does not grow.
  const uint32_t blocks = cursor.Table()->BlobFile().GetUnitCount();
  Rewrite(cursor, 1, kTexto, Text("otra vez " + std::string(1200, 'y')));
  record = Goto(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, record.data(), kTexto), Text("otra vez " + std::string(1200, 'y')));
  EXPECT_EQ(cursor.Table()->BlobFile().GetUnitCount(), blocks);
}

// Adds a reader that goes directly to the index pages, so tests can compare the exact set of keys
// and not just the result of a search.
class TextIndexWords : public BlobHandles {
 protected:
  // The text index's keys in order, as "field:WORD".
  static std::vector<std::string> Keys(TDataCursor& cursor) {
    TDataTable& table = *cursor.Table();
    TDataFile& data = table.DataFile();
    TKeyDescriptor keys;
    keys.Load(table.GetIndexDefinition(kFullTextSlot), [&](int32_t n) { return data.FindFieldByNumber(n); },
              cursor.Locale(), nullptr);
    TIndexFilePages pages(table.IndexFile(), nullptr, kFullTextSlot);
    TIndexTree tree(keys, pages);
    std::vector<std::string> found;
    TTreePosition position;
    if (!tree.First(position) || !position.IsSet()) return found;
    for (bool moved = true; moved;) {
      TKeyBuffer key{};
      int32_t record = 0;
      tree.ReadEntry(position, key.data(), record);
      // Byte 2 of a key is the field number and the word follows from byte 3, ended by a zero. A
      // title word DATABASE thus comes out as "2:DATABASE", and all title words sort ahead of memo
      // words.
      found.push_back(std::to_string(key[2]) + ":" + reinterpret_cast<const char*>(key.data() + 3));
      tree.Next(position, moved);
    }
    return found;
  }
};

TEST_F(TextIndexWords, SearchAndOccurrences) {
  CreateNotas();
  TDataCursor& cursor = Open();
  TCursorExpressionServices services;
  // The text is passed in directly, so nothing needs to be stored; the cursor supplies the table's
  // rules, such as its stop words.
  auto search = [&](const std::string& words, const std::string& text) {
    return services.TextSearch(&cursor, kTitulo, "Titulo", text.data(), static_cast<int32_t>(text.size()),
                               words.data(), static_cast<int32_t>(words.size()));
  };
  auto occurs = [&](const std::string& words, const std::string& text) {
    return services.TextOccurs(&cursor, kTitulo, "Titulo", text.data(), static_cast<int32_t>(text.size()),
                               words.data(), static_cast<int32_t>(words.size()));
  };
  EXPECT_TRUE(search("data*", "the Database of tasks"));
  EXPECT_FALSE(search("data*", "a base of tasks"));
  // Every word searched for must be present, in whatever order and letter case. In the next check
  // "tasks" is found but "clients" is not, so the whole search fails.
  EXPECT_TRUE(search("TASKS database", "the database of tasks"));
  EXPECT_FALSE(search("tasks clients", "the database of tasks"));
  EXPECT_TRUE(search("the of", "nothing alike")) << "only stop words: every text passes";
  EXPECT_EQ(occurs("the", "the cat and the hat"), 0) << "a stop word counts nothing";
  // Occurrences of the separate words are added up: "cat" twice and "hat" once make 3. A wildcard
  // counts every word it matches, so "ca*" finds cat, cap and cat.
  EXPECT_EQ(occurs("cat hat", "the cat and the hat and the cat"), 3);
  EXPECT_EQ(occurs("ca*", "cat cap cat dog"), 3);
  const std::string longWord(70, 'w');
  // The 61 letters plus "zzz" are cut to 61 and equal the cut form of the 70-letter word. With
  // only 60 letters plus "z", the difference sits at character 61, inside the part that is kept,
  // and the words differ.
  EXPECT_TRUE(search(longWord.substr(0, 61) + "zzz", longWord)) << "words keep their first 61 characters";
  EXPECT_FALSE(search(longWord.substr(0, 60) + "z", longWord));
  // Without a cursor the search answers false, even though the word and the text are identical.
  EXPECT_FALSE(services.TextSearch(nullptr, 0, "Titulo", "x", 1, "x", 1));
}

TEST_F(TextIndexWords, StopWordsOfTheTable) {
  const std::vector<std::string> none;
  // The address of an empty list, not a null pointer, turns the default stop words off. "the" now
  // counts 2, where the default list would give 0.
  CreateNotas(&none);
  TDataCursor& cursor = Open();
  EXPECT_EQ(cursor.TextOccurs("Titulo", "the", "the cat and the hat"), 2);
}

TEST_F(TextIndexWords, KeysFollowInsertModifyAndDelete) {
  CreateNotas();
  TDataCursor& cursor = Open();
  TIndexHeader before;
  cursor.GetIndexHeader(before);
  Append(cursor, 1, "the of and", {});
  TIndexHeader header;
  cursor.GetIndexHeader(header);
  EXPECT_EQ(header.RootPage(kFullTextSlot), 0u) << "only stop words: no key";

  Append(cursor, 2, "Database notes", Text("meeting about the budget"));
  std::vector<uint8_t> record = Goto(cursor, 2);
  EXPECT_TRUE(cursor.CheckTextIndexKeys(record.data()));
  cursor.GetIndexHeader(header);
  EXPECT_NE(header.RootPage(kFullTextSlot), 0u);

  // The words of another text are not there for this record.
  std::vector<uint8_t> other = record;
  const std::string title = "clients";
  // Changes the title only in this copy and posts nothing. The check compares the words of the
  // buffer it is given with the keys in the index, so it must notice that "clients" has no key.
  cursor.SetFieldData(kTitulo, other.data(), false, false, title.c_str());
  EXPECT_FALSE(cursor.CheckTextIndexKeys(other.data()));

  using W = std::vector<std::string>;
  // Keys are in upper case and ordered by field, then by word. "the" is missing because it is a
  // stop word, while "about" is indexed like any other word.
  EXPECT_EQ(Keys(cursor), (W{"2:DATABASE", "2:NOTES", "3:ABOUT", "3:BUDGET", "3:MEETING"}));

  // A new memo through PutBlob replaces its words; the title stays.
  Rewrite(cursor, 2, kTexto, Text("clients visit budget"));
  record = Goto(cursor, 2);
  EXPECT_TRUE(cursor.CheckTextIndexKeys(record.data()));
  EXPECT_EQ(Keys(cursor), (W{"2:DATABASE", "2:NOTES", "3:BUDGET", "3:CLIENTS", "3:VISIT"}));
  // A title change alone touches only the title's words.
  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  const std::string renamed = "Database rules";
  cursor.SetFieldData(kTitulo, record.data(), false, false, renamed.c_str());
  cursor.ModifyRecord(record.data());
  EXPECT_EQ(Keys(cursor), (W{"2:DATABASE", "2:RULES", "3:BUDGET", "3:CLIENTS", "3:VISIT"}));

  // Deleting leaves no key behind.
  record = Goto(cursor, 2);
  cursor.DeleteRecord(record.data(), true);
  EXPECT_TRUE(Keys(cursor).empty());
}

// A record appended from the bytes of another (its chain references, not
// handles) gets chains of its own and its words; references that name no
// value this cursor can copy are refused and append nothing.
TEST_F(TextIndexWords, AnAppendedCopyOfStoredBytesGetsChainsAndWordsOfItsOwn) {
  CreateNotas();
  TDataCursor& cursor = Open();
  Append(cursor, 1, "uno", Text("budget meeting"), Bytes(700, 9));
  std::vector<uint8_t> copy = Goto(cursor, 1);
  const int32_t id = 2;
  cursor.SetFieldData(kId, copy.data(), false, false, &id);
  // The buffer came from Goto and holds the references of record 1, with no handle open. Storing
  // them as they are would make two records own one chain, so the append has to copy the contents.
  cursor.AppendRecord(copy.data());
  EXPECT_EQ(cursor.OpenBlobCount(), 0);

  std::vector<uint8_t> first = Goto(cursor, 1);
  std::vector<uint8_t> second = Goto(cursor, 2);
  for (const int field : {kTexto, kFoto}) {
    EXPECT_NE(ReferenceOf(cursor, second.data(), field).FirstBlock, ReferenceOf(cursor, first.data(), field).FirstBlock)
        << field;
  }
  EXPECT_TRUE(cursor.CheckTextIndexKeys(second.data()));
  // The second Goto moved the cursor to record 2, so record 1 is looked up again to make it the
  // current record before the delete.
  first = Goto(cursor, 1);
  cursor.DeleteRecord(first.data(), true);
  second = Goto(cursor, 2);
  EXPECT_EQ(GetBlob(cursor, second.data(), kTexto), Text("budget meeting"));
  EXPECT_EQ(GetBlob(cursor, second.data(), kFoto), Bytes(700, 9));
  using W = std::vector<std::string>;
  EXPECT_EQ(Keys(cursor), (W{"2:UNO", "3:BUDGET", "3:MEETING"}));

  // A handle of nobody, and a chain rewritten since the bytes were read.
  std::vector<uint8_t> forged = Goto(cursor, 2);
  const int32_t three = 3;
  cursor.SetFieldData(kId, forged.data(), false, false, &three);
  // Saved before the reference is overwritten, so stale holds a good reference until the Rewrite
  // below makes it outdated. The two copies therefore fail for different reasons and with
  // different errors.
  std::vector<uint8_t> stale = forged;
  StoreI32(forged.data() + cursor.GetFieldDef(kTexto).Offset + 1, -77);
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(forged.data()); }), KORVEX_INVALIDBLOBHANDLE);
  Rewrite(cursor, 2, kTexto, Text("other words"));
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(stale.data()); }), KORVEX_KEYORRECDELETED);
  // Only record 2 is left. A refused append must leave neither a record nor an open handle nor any
  // key, which the count, the handle count and the key list check in turn.
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  EXPECT_EQ(cursor.OpenBlobCount(), 0);
  EXPECT_EQ(Keys(cursor), (W{"2:UNO", "3:OTHER", "3:WORDS"}));
}

// ---- BLOB values in filters and computed fields ------------------------------

class BlobFilters : public BlobHandles {
 protected:
  // Runs a filter and returns the records it shows, after comparing them with the set found by
  // testing the filter on the records themselves. The comparison does not stop the test, so the
  // filter is still dropped and cannot narrow the next one.
  static std::vector<int32_t> Shown(TDataCursor& cursor, const std::string& text, bool optimize) {
    TFilter* filter = cursor.AddFilter({.Text = text, .Callback = nullptr, .Optimize = optimize});
    cursor.ActivateFilter(filter);
    std::vector<int32_t> shown = testing::VisibleRecords(cursor);
    EXPECT_EQ(shown, testing::FilterPassing(cursor, *filter)) << text;
    cursor.DropFilter(filter);
    return shown;
  }
};

TEST_F(BlobFilters, MemoAndBlobConditionsReadTheValues) {
  CreateNotas();
  TDataCursor& cursor = Open();
  std::string longText(3000, 'x');
  // The only "zebra" sits behind 3000 other characters, and the pattern '%zebra' is tied to the
  // end, so the value must be read through its whole chain for record 2 to match.
  longText += " zebra";
  Append(cursor, 1, "uno", Text("meeting about the budget"));
  Append(cursor, 2, "dos", Text(longText), Bytes(700, 2));
  Append(cursor, 3, "tres", {});
  Append(cursor, 4, "cuatro", Text("Budget review"));
  using N = std::vector<int32_t>;
  // The same results are required with and without optimization. LIKE respects letter case, so
  // '%budget%' misses "Budget review" in record 4, and UPPER brings it in. Record 3 was appended
  // without a memo and is the only NULL.
  for (bool optimize : {false, true}) {
    EXPECT_EQ(Shown(cursor, "Texto LIKE '%budget%'", optimize), (N{1}));
    EXPECT_EQ(Shown(cursor, "UPPER(Texto) LIKE '%BUDGET%'", optimize), (N{1, 4}));
    EXPECT_EQ(Shown(cursor, "Texto IS NULL", optimize), (N{3}));
    EXPECT_EQ(Shown(cursor, "Texto LIKE '%zebra' AND Foto IS NOT NULL", optimize), (N{2}));
    EXPECT_EQ(Shown(cursor, "TEXTSEARCH('review' IN Texto) OR Titulo = 'tres'", optimize), (N{3, 4}));
  }
  // Under strict change detection a memo another session changed is read
  // as it is now.
  session_->SetStrictChangeDetection(true);
  TDataCursor& other = OpenOther();
  Rewrite(other, 1, kTexto, Text("no money left"));
  EXPECT_EQ(Shown(cursor, "Texto LIKE '%money%'", false), (N{1}));
}

// Tells the verifier the type and field number of the one column the test expression uses. Any
// other name gives false and stays unresolved.
bool ResolveNotasColumn(void*, TExpToken* node) {
  if (node->Name != "Texto") return false;
  node->FieldNumber = kTexto;
  node->DataType = dtBlob;
  node->SubType = stMemo;
  node->SetDataSize(1);
  return true;
}

TEST_F(BlobFilters, AComputedFieldOverAMemoReadsIt) {
  CreateNotas();
  TDataCursor& cursor = Open();
  Append(cursor, 1, "uno", Text("meeting about the budget"));
  TExpressionParser parser(nullptr, nullptr);
  parser.ErrorCode = 10051;
  parser.SetText("SUBSTRING(Texto FROM 1 FOR 7)", 1, 1);
  // Loads the first token, from which ParseExpression starts.
  parser.NextToken();
  ExpressionPtr tree(parser.ParseExpression(0));
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = 10051;
  verifier.SetFieldResolver(nullptr, ResolveNotasColumn);
  verifier.Verify(tree.get(), false, true);

  std::vector<TFieldDefinition> stored;
  for (int n = 1; n <= cursor.FieldCount(); ++n) stored.push_back(cursor.GetFieldDef(n));
  std::vector<TFieldDefinition> fields = stored;
  // Runs parallel to the field list: a null entry for each stored field and the expression tree
  // for the computed one. Both lists must grow together.
  std::vector<TExpToken*> trees(fields.size(), nullptr);
  TFieldDefinition start = Field(cursor.FieldCount() + 1, "Inicio", dtString, 10);
  start.Calculated = true;
  fields.push_back(start);
  trees.push_back(tree.get());
  cursor.SetFieldDefs(fields, trees);
  const int computed = cursor.FieldCount();

  // Record 1 read into a buffer of the new layout.
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_TRUE(cursor.ReadRecord(1, false, false, record.data(), kNoDirection));
  cursor.EvaluateComputedFields(record.data());
  std::vector<char> text(16, 0);
  bool isNull = true;
  cursor.GetFieldData(computed, record.data(), isNull, text.data());
  EXPECT_FALSE(isNull);
  EXPECT_STREQ(text.data(), "meeting");
  // A value being changed through a handle is what the field shows.
  SetBlob(cursor, record.data(), kTexto, Text("agenda for monday"));
  cursor.SetFieldData(kTitulo, record.data(), false, false, "uno");
  cursor.GetFieldData(computed, record.data(), isNull, text.data());
  EXPECT_STREQ(text.data(), "agenda") << "the text field drops trailing blanks";
  cursor.FreeAllBlobs(true);
  // Takes the computed field off again while its expression still exists. The tree belongs to this
  // function, but the cursor lives on until the fixture is torn down.
  cursor.SetFieldDefs(stored);
}

// TEXTSEARCH over memo and text fields of the text index: the set the index
// gives equals evaluating every record, with deleted and rewritten records,
// wildcards, stop words and words absent from every text.
TEST_F(BlobFilters, TextSearchThroughTheTextIndexEqualsRecordByRecord) {
  CreateNotas();
  TDataCursor& cursor = Open();
  // A fixed seed, so a failing run can be repeated with the same build.
  std::mt19937 random(17);
  static const char* vocabulary[] = {"database", "data", "budget", "meeting", "clients", "visit", "notes",
                                     "rules",    "tasks", "dato", "Datos",  "the",     "of",     "théa"};
  auto words = [&](int count) {
    std::string text;
    // The 14 must equal the number of entries in vocabulary. About one word in five is followed by
    // a comma and a blank, so that word splitting has to deal with punctuation as well.
    for (int i = 0; i < count; ++i) text += std::string(vocabulary[random() % 14]) + (random() % 5 ? " " : ", ");
    return text;
  };
  const int rows = 300;
  for (int id = 1; id <= rows; ++id) {
    std::string memo = random() % 7 == 0 ? std::string() : words(static_cast<int>(random() % 12));
    // Every fiftieth memo gets a 1500-letter word and then three more words, which puts indexed
    // words beyond the first block of the chain.
    if (id % 50 == 0) memo += std::string(1500, 'q') + " " + words(3);
    Append(cursor, id, words(static_cast<int>(random() % 4)), Text(memo));
  }
  // Rewrites 13 records (5, 28, up to 281) and then deletes 10 others (9, 40, up to 288), so keys
  // have been removed and replaced, and record numbers have gaps, before the first search.
  for (int id = 5; id <= rows; id += 23) Rewrite(cursor, id, kTexto, Text(words(5)));
  for (int id = 9; id <= rows; id += 31) {
    std::vector<uint8_t> record = Goto(cursor, id);
    cursor.DeleteRecord(record.data(), true);
  }
  static const char* searches[] = {"budget",        "BUDGET meeting", "dat*",     "data",  "d*",
                                   "zzz",           "the of",         "",         "t*",    "clients dat*",
                                   "no-such visit", "Datos",          "th*",      "notes rules tasks"};
  int served = 0;
  for (const char* search : searches) {
    for (const char* field : {"Texto", "Titulo"}) {
      const std::string condition = "TEXTSEARCH('" + std::string(search) + "' IN " + field + ")";
      // Each search runs alone, narrowed by AND, negated and widened by OR, because the index
      // result has to combine correctly with conditions the text index cannot answer.
      for (const std::string& text : {condition, condition + " AND Id > 100", "NOT " + condition,
                                      condition + " OR Id < 10"}) {
        TFilter* filter = cursor.AddFilter({.Text = text, .Callback = nullptr, .Optimize = true});
        // Read just before activation, so the difference counts only the records ActivateFilter
        // itself reads. Fewer than 30 out of some 290 means that the answer came from the index.
        const int64_t before = cursor.RecordReadCount();
        cursor.ActivateFilter(filter);
        if (text == condition && filter->OptimizeLevel() == 2) {
          ++served;
          EXPECT_LT(cursor.RecordReadCount() - before, rows / 10) << text << ": answered without a scan";
        }
        ASSERT_EQ(testing::VisibleRecords(cursor), testing::FilterPassing(cursor, *filter))
            << text << " (level " << int(filter->OptimizeLevel()) << ")";
        cursor.DropFilter(filter);
      }
    }
  }
  // Only prefixes a stop word begins with ("t*", "th*") are scanned.
  EXPECT_EQ(served, 2 * 12);
}

}  // namespace
}  // namespace korvex
