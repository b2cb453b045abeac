/*
 * Pins down the byte formats of table files: record sizes, field and index definitions, file
 * headers, index pages and blob blocks. Most tests fill a structure, write it to raw bytes,
 * compare those with literal offsets and then read them back, so a layout change shows even when
 * writer and reader still agree with each other. The page tests build expanded entries with
 * Entries or InnerEntries, pack them into a page area and unpack them again. Numbers in headers
 * and definitions are stored low byte first, while numbers inside index keys have their high byte
 * first. Each test builds its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/values/byte_order.h"
#include "engine/session/data_engine.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/index_keys.h"
#include "engine/values/record_layout.h"
#include "engine/storage/table_headers.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

using table_test::Field;
using table_test::Layout;

TEST(RecordSizeTest, FollowsTheFieldsRoundedToEight) {
  auto three = Layout({Field(1, "A", dtInteger), Field(2, "B", dtInteger), Field(3, "C", dtInteger)});
  // The system part of a record takes 25 bytes and each INTEGER takes 4 plus one flag byte: 25 + 3
  // * 5 = 40, already a multiple of eight.
  EXPECT_EQ(ComputeRecordSize(three), 40);
  auto four = three;
  four.push_back(Field(4, "D", dtSmallInt));
  // The SMALLINT adds 2 + 1 bytes, giving 43, which rounds up to 48. The new field was not passed
  // through Layout, so the size has to follow from the field sizes and not from the last offset.
  EXPECT_EQ(ComputeRecordSize(four), 48);
  // 25 + 5 = 30, rounded up to 32.
  EXPECT_EQ(ComputeRecordSize(Layout({Field(1, "A", dtInteger)})), 32);
  // A computed column takes no room.
  four[3].Calculated = true;
  EXPECT_EQ(ComputeRecordSize(four), 40);
}

TEST(FieldDefinitionTest, WritesEveryFieldAtItsOffset) {
  TFieldDefinition f = Field(3, "Nombre", dtString, 20, stFixedChar);
  f.Description = "Nombre del cliente";
  f.Scale = 0;
  f.Offset = 31;
  f.Required = true;
  f.CharCase = fcUpperCase;
  f.MinValue = "A";
  f.MaxValue = "ZZ";
  f.DefaultValue = "X";
  f.Compression = 0;
  f.Calculated = true;  // in memory only
  uint8_t bytes[kFieldDefinitionSize];
  // The filler makes a byte that the writer skips show up as 0xEE, which the zero checks below
  // would catch.
  std::memset(bytes, 0xEE, sizeof bytes);
  WriteFieldDefinition(f, bytes);
  EXPECT_EQ(LoadU16(bytes + 0), 3);
  EXPECT_EQ(bytes[2], 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 3), 6), "Nombre");
  EXPECT_EQ(bytes[9], 0);  // the rest of the name slot zero
  // Texts are a length byte followed by a fixed slot. The name slot covers bytes 3 to 62, so the
  // description's length lies at 63 and its text starts at 64.
  EXPECT_EQ(bytes[63], 18);
  EXPECT_EQ(bytes[164], dtString);
  EXPECT_EQ(bytes[165], stFixedChar);
  EXPECT_EQ(LoadU16(bytes + 166), 20);
  // The physical size is one byte more than the declared 20 characters, and it is stored next to
  // the declared size rather than in place of it.
  EXPECT_EQ(LoadU16(bytes + 169), 21);
  EXPECT_EQ(LoadU16(bytes + 172), 31);
  EXPECT_EQ(bytes[174], 1);
  EXPECT_EQ(bytes[175], 2);
  EXPECT_EQ(bytes[176], 1);
  EXPECT_EQ(bytes[177], 'A');
  EXPECT_EQ(bytes[277], 2);
  EXPECT_EQ(bytes[378], 1);
  for (int i = 480; i < kFieldDefinitionSize; ++i) ASSERT_EQ(bytes[i], 0) << i;

  TFieldDefinition back;
  ReadFieldDefinition(bytes, back);
  EXPECT_EQ(back.FieldNumber, 3);
  EXPECT_EQ(back.Name, "Nombre");
  EXPECT_EQ(back.Description, "Nombre del cliente");
  EXPECT_EQ(back.PhysicalSize, 21);
  EXPECT_EQ(back.Offset, 31);
  EXPECT_TRUE(back.Required);
  EXPECT_EQ(back.CharCase, fcUpperCase);
  EXPECT_EQ(back.MaxValue, "ZZ");
  // Calculated was true when written but has no place in the bytes, so a definition read back has
  // it off. Code that needs the flag must set it again after reading.
  EXPECT_FALSE(back.Calculated);
}

TEST(FieldDefinitionTest, LongTextsAreCutAndDamagedLengthsStayInside) {
  TFieldDefinition f = Field(1, "", dtInteger);
  f.Name = std::string(70, 'N');
  uint8_t bytes[kFieldDefinitionSize] = {};
  WriteFieldDefinition(f, bytes);
  // The 70 characters are cut to the 60 that fit the slot, and the length byte tells the cut
  // length, not the original one.
  EXPECT_EQ(bytes[2], 60);
  // A damaged default-value length byte reads at most to the end of the definition.
  bytes[378] = 255;
  TFieldDefinition back;
  ReadFieldDefinition(bytes, back);
  // The default value's text starts at byte 379, so 255 characters end at byte 633, which still
  // lies within the definition. The reader takes the length byte as it is and does not clamp it to
  // the slot.
  EXPECT_EQ(back.DefaultValue.size(), 255u);
  bytes[2] = 200;  // name runs over into the description: reported by the header check
  ReadFieldDefinition(bytes, back);
  // The name now covers bytes 3 to 202, well past its own slot. The reader returns it without an
  // error, so refusing such a definition is left to its caller.
  EXPECT_EQ(back.Name.size(), 200u);
}

TEST(DataHeaderTest, FieldsLieAtTheirOffsets) {
  TDataEngine engine;
  TDataHeader h;
  h.Reset(engine.SignatureDigest());
  // Byte 8 holds the format version and the 16 digest bytes follow at 9 to 24. Reset writes both,
  // before any setter is called.
  EXPECT_EQ(h.Bytes[8], 6);
  EXPECT_EQ(0, std::memcmp(&h.Bytes[9], engine.SignatureDigest().data(), 16));
  h.SetChangeCount(0x01020304);
  h.SetFirstFreeRecord(7);
  h.SetNextRecord(11);
  h.SetLastRecordID(12);
  h.SetLastAutoIncValue(13);
  h.SetRecordCount(14);
  h.SetRecordSize(48);
  h.SetFieldCount(4);
  h.SetBlobFieldCount(2);
  h.SetBlobBlockSize(512);
  h.SetLastBlobStamp(15);
  h.SetIndexPageSize(4096);
  h.SetLastUpdatedStored(1.5);
  h.SetDescription("Tareas");
  h.SetEncrypted(true);
  h.SetLocaleId(0x0C0A);
  h.SetUserMajorVersion(3);
  h.SetUserMinorVersion(9);
  const auto& b = h.Bytes;
  // The change count fills the first four bytes, low byte first: 0x01020304 puts 4 at byte 0 and 1
  // at byte 3.
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(LoadU32(&b[25]), 7u);
  EXPECT_EQ(LoadU32(&b[29]), 11u);
  EXPECT_EQ(LoadU32(&b[33]), 12u);
  EXPECT_EQ(LoadU32(&b[37]), 13u);
  EXPECT_EQ(LoadU32(&b[41]), 14u);
  // Record size and field count are two bytes each. Checking the high bytes at 46 and 48 as well
  // shows that neither setter spills into its neighbour.
  EXPECT_EQ(b[45], 48);
  EXPECT_EQ(b[46], 0);
  EXPECT_EQ(b[47], 4);
  EXPECT_EQ(b[48], 0);
  EXPECT_EQ(LoadU16(&b[49]), 2);
  EXPECT_EQ(LoadU32(&b[51]), 512u);
  EXPECT_EQ(LoadU32(&b[55]), 15u);
  EXPECT_EQ(LoadU32(&b[59]), 4096u);
  EXPECT_EQ(LoadF64(&b[63]), 1.5);
  EXPECT_EQ(b[71], 6);
  EXPECT_EQ(b[72], 'T');
  EXPECT_EQ(b[172], 1);
  EXPECT_EQ(LoadU32(&b[189]), 0x0C0Au);
  EXPECT_EQ(LoadU16(&b[193]), 3);
  EXPECT_EQ(LoadU16(&b[195]), 9);
  // After the last setter the rest of the 512 bytes must be zero, so a setter that writes past its
  // field into this range fails here with the index of the byte.
  for (int i = 198; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(DataHeaderTest, CountersWrapToOne) {
  // Counters live in the positive range of a signed 32-bit number. After 2147483647 comes 1 and
  // not 0, and a stored value beyond that range, such as 0xFFFFFFFF, also restarts at 1.
  EXPECT_EQ(NextCounterValue(0), 1u);
  EXPECT_EQ(NextCounterValue(2147483646u), 2147483647u);
  EXPECT_EQ(NextCounterValue(2147483647u), 1u);
  EXPECT_EQ(NextCounterValue(0xFFFFFFFFu), 1u);
}

TEST(TableSignatureTest, VersionsAndDigestsAreChecked) {
  TDataEngine engine;
  // Taken before SetSignature below, so it stays the digest of the default signature after the
  // engine has moved to another one.
  const MD5Digest current = engine.SignatureDigest();
  EXPECT_EQ(CheckTableSignature(engine, 6, current), 0);
  // An older version is reported as such even though the digest matches, which lets a caller tell
  // a table in an old format from a foreign one. A newer version, 7, counts as a bad signature
  // instead.
  EXPECT_EQ(CheckTableSignature(engine, 5, current), KORVEX_OLDVERSION);
  EXPECT_EQ(CheckTableSignature(engine, 0, current), KORVEX_OLDVERSION);
  EXPECT_EQ(CheckTableSignature(engine, 7, current), KORVEX_BADSIGNATURE);
  EXPECT_EQ(CheckTableSignature(engine, 6, MD5OfString("another engine")), KORVEX_BADSIGNATURE);
  // Under another signature, tables of the default one still open; the
  // other engine's do not.
  engine.SetSignature("Firma propia");
  EXPECT_EQ(CheckTableSignature(engine, 6, MD5OfString("Firma propia")), 0);
  EXPECT_EQ(CheckTableSignature(engine, 6, current), 0);
  EXPECT_EQ(CheckTableSignature(engine, 6, MD5OfString("Firma ajena")), KORVEX_BADSIGNATURE);
}

TEST(RecordHashTest, BlobValuesDoNotChangeTheHash) {
  auto fields = Layout({Field(1, "A", dtInteger), Field(2, "M", dtBlob, 0, stMemo)});
  const int32_t size = ComputeRecordSize(fields);
  std::vector<uint8_t> record(size, 0);
  record[fields[0].Offset] = 1;
  StoreI32(&record[fields[0].Offset + 1], 42);
  const MD5Digest before = ComputeRecordHash(record.data(), size, fields);
  // The reference lies right after the field's flag byte. Both the reference and the flag change
  // here, and the hash must ignore both, since the two calls are expected to give equal digests.
  StoreBlobReference(&record[fields[1].Offset + 1], {5, 9});
  record[fields[1].Offset] = 1;
  EXPECT_EQ(ComputeRecordHash(record.data(), size, fields), before);
  // The counterpart to the blob check: one changed byte in an ordinary field has to change the
  // hash.
  StoreI32(&record[fields[0].Offset + 1], 43);
  EXPECT_NE(ComputeRecordHash(record.data(), size, fields), before);

  auto plain = Layout({Field(1, "A", dtInteger)});
  std::vector<uint8_t> r(32, 0);
  r[25] = 1;
  MD5Digest expected;
  // The hash starts behind the 25 system bytes and runs to the end of the record: one flag byte,
  // four value bytes and two bytes of padding make 7. Padding therefore counts, and two records
  // with equal values but different padding would hash differently.
  MD5OfBuffer(r.data() + 25, 7, expected);
  EXPECT_EQ(ComputeRecordHash(r.data(), 32, plain), expected);
}

// Index definitions and key sizes ------------------------------------------------

struct KeySizeCase {
  std::vector<TFieldDefinition> fields;
  // Positive numbers name table fields. The negative ones name system columns, -1 the RecordID and
  // -2 the record hash, which the test's lookup resolves separately.
  std::vector<int16_t> keyFields;
  bool unique;
  int expected;
};

TEST(IndexKeySizeTest, ExamplesOfTheFormat) {
  auto integer = Field(1, "A", dtInteger);
  auto text20 = Field(2, "S", dtString, 20);
  auto date = Field(3, "D", dtDate);
  auto money = Field(4, "C", dtDecimal);
  money.Scale = 2;
  // Field worked out the physical size before the scale was set, so it has to be worked out again.
  SetFieldPhysicalSize(money);
  std::vector<TFieldDefinition> fields = {integer, text20, date, money, Field(5, "B", dtBlob, 0, stMemo)};
  TFieldDefinition recordId = MakeRecordIdDefinition();
  TFieldDefinition recordHash = MakeRecordHashDefinition();
  // Field numbers start at 1 and the vector at 0, hence n - 1. An unknown number gives null, which
  // ComputeKeySum turns into -1.
  TFieldLookup lookup = [&](int32_t n) -> const TFieldDefinition* {
    if (n == -1) return &recordId;
    if (n == -2) return &recordHash;
    return n >= 1 && n <= static_cast<int32_t>(fields.size()) ? &fields[n - 1] : nullptr;
  };
  // Each key field takes a flag byte plus its value, and a non-unique index adds the four-byte
  // RecordID to keep equal keys apart. For fields 2 and 3 that is (1 + 21) + (1 + 4) + 4 = 31.
  const KeySizeCase cases[] = {
      {{}, {1}, true, 5},
      {{}, {1}, false, 9},
      {{}, {2, 3}, false, 31},
      {{}, {4}, true, 9},  // DECIMAL keys are 8 bytes
      {{}, {-1}, true, 5},
      {{}, {-2}, true, 17},
  };
  for (const auto& c : cases) {
    TIndexDefinition index;
    index.Unique = c.unique;
    index.KeyFieldCount = static_cast<uint8_t>(c.keyFields.size());
    for (size_t i = 0; i < c.keyFields.size(); ++i) index.FieldNumbers[i] = c.keyFields[i];
    EXPECT_EQ(KeySizeFromSum(ComputeKeySum(index, lookup), c.unique), c.expected);
  }
  TIndexDefinition blob;
  blob.KeyFieldCount = 1;
  blob.FieldNumbers[0] = 5;
  // A blob cannot be part of a key, so the sum is -1, the same answer as for field 9, which does
  // not exist.
  EXPECT_EQ(ComputeKeySum(blob, lookup), -1);
  blob.FieldNumbers[0] = 9;
  EXPECT_EQ(ComputeKeySum(blob, lookup), -1);
  EXPECT_EQ(MaxKeySum(1024), 337);
  EXPECT_EQ(MaxKeySum(16384), 4106);
}

TEST(IndexDefinitionTest, DefaultPrimaryIndexBytes) {
  uint8_t bytes[kIndexDefinitionSize];
  // Filling with 0xAA first lets the full comparison prove that the writer sets the whole
  // definition, unused slots included.
  std::memset(bytes, 0xAA, sizeof bytes);
  WriteIndexDefinition(MakeDefaultPrimaryIndex(), bytes);
  std::vector<uint8_t> expected(kIndexDefinitionSize, 0);
  // The RecordID takes four bytes plus its flag byte, 5 in all. No RecordID tail is added because
  // the index is unique.
  expected[61] = 5;     // key size
  expected[128] = 1;    // unique
  expected[130] = 1;    // one key field
  expected[259] = 0xFF; // RecordID, -1
  expected[260] = 0xFF;
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kIndexDefinitionSize), expected);

  TIndexDefinition fullText;
  WriteIndexDefinition(MakeEmptyFullTextIndex(), bytes);
  ReadIndexDefinition(bytes, fullText);
  EXPECT_EQ(fullText.Name, "Sys Text");
  EXPECT_EQ(bytes[0], 8);
  EXPECT_EQ(LoadU16(bytes + 61), 68);
  // Byte 129 holds the compression. The full-text index is written with 3, and its flag sits at
  // 515, right behind the field numbers.
  EXPECT_EQ(bytes[129], 3);
  EXPECT_EQ(bytes[515], 1);
  EXPECT_EQ(bytes[128], 0);
}

TEST(IndexDefinitionTest, RoundTripsEveryField) {
  TIndexDefinition index;
  index.Name = "PorNombre";
  index.KeySize = 31;
  index.Descending = true;
  index.CaseInsensitive = true;
  index.Unique = false;
  index.Compression = kcBoth;
  index.KeyFieldCount = 2;
  index.FieldNumbers[0] = 2;
  index.FieldNumbers[1] = 3;
  index.FieldDescending[1] = 1;
  uint8_t bytes[kIndexDefinitionSize];
  WriteIndexDefinition(index, bytes);
  EXPECT_EQ(bytes[126], 1);
  EXPECT_EQ(bytes[127], 1);
  EXPECT_EQ(bytes[131], 0);
  // The per-field descending flags start at 131 with one byte each, and the field numbers start at
  // 259 with two bytes each. Index 1 of the two lists is therefore found at 132 and 261.
  EXPECT_EQ(bytes[132], 1);
  EXPECT_EQ(LoadI16(bytes + 261), 3);
  TIndexDefinition back;
  ReadIndexDefinition(bytes, back);
  EXPECT_EQ(back.Name, index.Name);
  EXPECT_EQ(back.KeySize, 31);
  EXPECT_TRUE(back.Descending);
  EXPECT_EQ(back.Compression, kcBoth);
  EXPECT_EQ(back.FieldNumbers, index.FieldNumbers);
  EXPECT_EQ(back.FieldDescending, index.FieldDescending);
}

TEST(IndexHeaderTest, RootsAndCountsLieAtTheirOffsets) {
  TIndexHeader h;
  h.SetFirstFreePage(3);
  h.SetNextPage(9);
  h.SetIndexCount(2);
  h.SetRootPage(0, 1);
  // Slot 31 is the last of 32. Setting it to a different page in each list shows where the lists
  // end: the first runs from 34 to 161 and the second starts at 162.
  h.SetRootPage(31, 8);
  h.SetSecondRoot(31, 7);
  EXPECT_EQ(LoadU32(&h.Bytes[25]), 3u);
  EXPECT_EQ(LoadU32(&h.Bytes[29]), 9u);
  EXPECT_EQ(h.Bytes[33], 2);
  EXPECT_EQ(LoadU32(&h.Bytes[34]), 1u);
  EXPECT_EQ(LoadU32(&h.Bytes[34 + 124]), 8u);
  EXPECT_EQ(LoadU32(&h.Bytes[162 + 124]), 7u);
  EXPECT_EQ(kIndexPagesOffset, 25088);
}

// Pages ----------------------------------------------------------------------

TEST(PageCapacityTest, EntriesThatFit) {
  TPageSetup nonUnique{9, false, false, kcNone};
  // A 4096-byte page loses 13 bytes to its header. A leaf entry is the 9-byte key and a 4-byte
  // number, so 4083 / 13 gives 314.
  EXPECT_EQ(PageMaxKeys(nonUnique, ptLeaf, 4096), 314);
  // Entries of a page with children also carry a four-byte sub-count: 4083 / 17 gives 240. The
  // full-text entries below go without it, so theirs take 68 + 4 = 72 bytes.
  EXPECT_EQ(PageMaxKeys(nonUnique, ptRoot, 4096), 240);
  TPageSetup fullText{68, false, true, kcBoth};
  EXPECT_EQ(PageMaxKeys(fullText, ptInner, 4096), (4096 - 13) / 72);
}

// Expanded leaf entries of the keys, records from 100, with their lead and
// trail counts (compressed leaves).
std::vector<uint8_t> Entries(const TPageSetup& setup, const std::vector<std::vector<uint8_t>>& keys) {
  const size_t size = static_cast<size_t>(ExpandedEntrySize(setup, ptLeaf));
  std::vector<uint8_t> entries(keys.size() * size, 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t* e = &entries[i * size];
    std::memcpy(e, keys[i].data(), setup.KeySize);
    StoreU32(e + setup.KeySize, static_cast<uint32_t>(100 + i));
    if (setup.Compression == kcNone) continue;
    // The lead is measured against the entry just before, which is already in place. The first
    // entry has no predecessor and keeps its whole key.
    int32_t lead = i == 0 ? 0 : CommonPrefix(e - size, e, setup.KeySize);
    if (setup.Compression == kcTrailing) lead = 0;
    // Kept as a reference because the trail count below is computed from the stored lead, so the
    // lead has to be written first.
    uint8_t& leadByte = e[setup.KeySize + kEntryLeadAt];
    leadByte = static_cast<uint8_t>(setup.Compression == kcLeading || setup.Compression == kcBoth ? lead : 0);
    e[setup.KeySize + kEntryTrailAt] = static_cast<uint8_t>(
        setup.Compression == kcTrailing || setup.Compression == kcBoth ? TrailingZeros(e, setup, leadByte) : 0);
  }
  return entries;
}

// The same keys as entries of a page with children, sub-counts i * 3 + 1.
std::vector<uint8_t> InnerEntries(const TPageSetup& setup, const std::vector<std::vector<uint8_t>>& keys) {
  const size_t size = static_cast<size_t>(ExpandedEntrySize(setup, ptInner));
  std::vector<uint8_t> entries(keys.size() * size, 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t* e = &entries[i * size];
    std::memcpy(e, keys[i].data(), setup.KeySize);
    StoreU32(e + setup.KeySize, static_cast<uint32_t>(100 + i));
    // The values are nonzero and differ between entries, so a sub-count that is dropped or shifted
    // by one entry cannot go unnoticed.
    StoreU32(e + setup.KeySize + kEntrySubCountAt, static_cast<uint32_t>(i * 3 + 1));
  }
  return entries;
}

TEST(KeyCompressionTest, LeadingDuplicates) {
  TPageSetup setup{8, true, false, kcLeading};
  auto entries = Entries(setup, {{0x01, 0x41, 0x42, 0x43, 0, 0, 0, 7}, {0x01, 0x41, 0x42, 0x44, 0, 0, 0, 8}});
  std::vector<uint8_t> area(64);
  // The second key shares the three bytes 01 41 42 with the first, so it is stored as the count 3,
  // its five remaining bytes and its number. The entries take 1 + 8 + 4 = 13 and 1 + 5 + 4 = 10
  // bytes, 23 in all.
  int32_t used = PackPageEntries(setup, ptRootLeaf, 2, entries.data(), area.data(), 64);
  const std::vector<uint8_t> expected = {0, 0x01, 0x41, 0x42, 0x43, 0, 0, 0, 7, 100, 0, 0, 0,
                                         3, 0x44, 0, 0, 0, 8, 101, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + used), expected);
  EXPECT_EQ(used, PackedLeafEntrySize(setup, 0, 0) + PackedLeafEntrySize(setup, 3, 0));
}

TEST(KeyCompressionTest, TrailingZerosKeepTheRecordId) {
  TPageSetup setup{9, false, false, kcTrailing};
  std::vector<uint8_t> key = {0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x2A};
  // The last four bytes of a non-unique key are its RecordID. The count looks at what stands
  // before them, and here that ends in 05, so nothing may be dropped even though the RecordID has
  // zeros of its own.
  EXPECT_EQ(TrailingZeros(key.data(), setup, 0), 0);
  auto entries = Entries(setup, {key});
  std::vector<uint8_t> area(32);
  EXPECT_EQ(PackPageEntries(setup, ptLeaf, 1, entries.data(), area.data(), 32), 1 + 9 + 4);
  EXPECT_EQ(area[0], 0);
  EXPECT_EQ(0, std::memcmp(&area[1], key.data(), 9));
  // Zeros before the RecordID go; the RecordID stays whole.
  std::vector<uint8_t> zeros = {0x01, 0x07, 0, 0, 0, 0, 0, 0, 0};
  // Bytes 2 to 4 are dropped. The four zeros behind them are the RecordID and must stay, which
  // leaves two key bytes, the RecordID and the number behind the count byte.
  EXPECT_EQ(TrailingZeros(zeros.data(), setup, 0), 3);
  entries = Entries(setup, {zeros});
  EXPECT_EQ(PackPageEntries(setup, ptLeaf, 1, entries.data(), area.data(), 32), 1 + 2 + 4 + 4);
  EXPECT_EQ(area[0], 3);
}

// The lead is the first differing byte wherever it lies (inside or after a
// whole eight-byte word, in the last bytes), or the key size.
TEST(KeyCompressionTest, LeadEndsAtTheFirstDifferentByte) {
  for (const int32_t size : {1, 7, 8, 9, 15, 16, 17, 30}) {
    for (int32_t differs = 0; differs <= size; ++differs) {
      // The eight spare bytes leave room for the differing byte placed just past the key. When
      // differs equals size, the keys themselves are equal and the whole size is expected.
      std::vector<uint8_t> a(static_cast<size_t>(size) + 8, 0x5A), b(a);
      if (differs < size) b[static_cast<size_t>(differs)] = 0x5B;
      b[static_cast<size_t>(size)] = 0x00;  // past the key: not compared
      EXPECT_EQ(CommonPrefix(a.data(), b.data(), size), differs) << size << " " << differs;
    }
  }
}

TEST(KeyCompressionTest, LeadIsCappedAt254) {
  TPageSetup setup{300, true, false, kcBoth};
  std::vector<uint8_t> a(300, 0x41), b(300, 0x41);
  b[299] = 0x42;
  // The keys share 299 bytes, but the count is stored in one byte, where 299 would turn into 43.
  // Capping it at 254 means the second entry keeps 46 bytes of its key.
  EXPECT_EQ(CommonPrefix(a.data(), b.data(), 300), 254);
  auto entries = Entries(setup, {a, b});
  std::vector<uint8_t> area(1000);
  std::vector<uint8_t> back;
  int32_t used = PackPageEntries(setup, ptLeaf, 2, entries.data(), area.data(), 1000);
  EXPECT_EQ(used, PackedLeafEntrySize(setup, 0, 0) + PackedLeafEntrySize(setup, 254, 0));
  ASSERT_TRUE(UnpackPageEntries(setup, ptLeaf, 2, area.data(), 1000, back));
  EXPECT_EQ(back, entries);
}

TEST(PagePackingTest, RoundTripsForEveryCompressionAndPageType) {
  std::mt19937 random(7);
  for (bool unique : {true, false}) {
    for (uint8_t compression = 0; compression <= 3; ++compression) {
      for (uint8_t type = ptRoot; type <= ptRootLeaf; ++type) {
        // The non-unique keys are four bytes longer to hold the RecordID at their end.
        TPageSetup setup{static_cast<uint16_t>(unique ? 12 : 16), unique, false, compression};
        if (PageHasChildren(type)) setup.Compression = compression;  // ignored above the leaves
        std::vector<std::vector<uint8_t>> keys;
        std::vector<uint8_t> key(setup.KeySize, 0);
        for (int i = 0; i < 40; ++i) {
          // Sorted keys sharing prefixes, with zero runs before the RecordID.
          key[random() % 4] = static_cast<uint8_t>(random() % 3);
          // Makes the 40 keys distinct. Only the first four bytes and this one vary, so a
          // non-unique key has zeros at bytes 4 to 11, ahead of its RecordID at 12 to 15.
          key[setup.KeySize - 1] = static_cast<uint8_t>(i);
          keys.push_back(key);
        }
        auto entries = PageHasChildren(type) ? InnerEntries(setup, keys) : Entries(setup, keys);
        // Whatever the area held before, the packed page ends in zeros.
        std::vector<uint8_t> area(4096 - 13, 0x55);
        int32_t used = PackPageEntries(setup, type, 40, entries.data(), area.data(), 4096 - 13);
        ASSERT_GT(used, 0);
        EXPECT_TRUE(std::all_of(area.begin() + used, area.end(), [](uint8_t b) { return b == 0; }));
        std::vector<uint8_t> back;
        ASSERT_TRUE(UnpackPageEntries(setup, type, 40, area.data(), 4096 - 13, back));
        // For leaves the expected entries hold the lead and trail counts too, so unpacking has to
        // restore these along with the keys and numbers.
        EXPECT_EQ(back, entries) << "unique " << unique << " compression " << int(compression) << " type "
                                 << int(type);
      }
    }
  }
  // A parameter page expands to nothing; its stream is the page's own business.
  std::vector<uint8_t> area(100, 0x55), back;
  EXPECT_TRUE(UnpackPageEntries({68, false, true, kcBoth}, ptParams, 0, area.data(), 100, back));
  EXPECT_TRUE(back.empty());
}

TEST(PagePackingTest, PageHeaderBytes) {
  uint8_t page[13];
  StorePageHeader({ptLeaf, 314, 5, 6, 1234}, page);
  // The type takes one byte, the key count two, the two page numbers four each and the used bytes
  // two, 13 in all. 314 is 0x013A and 1234 is 0x04D2, both low byte first.
  const uint8_t expected[13] = {2, 0x3A, 0x01, 5, 0, 0, 0, 6, 0, 0, 0, 0xD2, 0x04};
  EXPECT_EQ(0, std::memcmp(page, expected, 13));
  TPageHeader back = LoadPageHeader(page);
  EXPECT_EQ(back.KeyCount, 314);
  EXPECT_EQ(back.UsedBytes, 1234);
}

TEST(PagePackingTest, RandomPagesAreRefusedOrReadInside) {
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    const int32_t areaSize = 1024 - 13;
    // The vector is exactly as long as the size passed to the unpacker, so reading beyond that
    // size means reading beyond the allocation.
    std::vector<uint8_t> area(areaSize);
    for (auto& b : area) b = static_cast<uint8_t>(random());
    TPageSetup setup{static_cast<uint16_t>(random() % 80), (random() & 1) != 0, (random() & 1) != 0,
                     static_cast<uint8_t>(random() % 4)};
    std::vector<uint8_t> entries;
    uint8_t type = static_cast<uint8_t>(random() % 6);
    uint16_t count = static_cast<uint16_t>(random() % 400);
    // Refusing random bytes is a valid outcome. When they are accepted, the result must hold
    // exactly count entries, except for parameter pages, which expand to nothing whatever their
    // count.
    if (UnpackPageEntries(setup, type, count, area.data(), areaSize, entries) && type < ptParams) {
      ASSERT_EQ(entries.size(), size_t{count} * ExpandedEntrySize(setup, type));
    }
  }
}

TEST(KeyOrderTest, DescendingFieldsAndRecordIdTail) {
  std::vector<TFieldDefinition> fields = {Field(1, "A", dtSmallInt), Field(2, "B", dtSmallInt)};
  TFieldLookup lookup = [&](int32_t n) -> const TFieldDefinition* {
    return n >= 1 && n <= 2 ? &fields[n - 1] : nullptr;
  };
  TIndexDefinition index;
  index.KeyFieldCount = 2;
  index.FieldNumbers[0] = 1;
  index.FieldNumbers[1] = 2;
  index.FieldDescending[1] = 1;
  TKeyOrder order(index, lookup, 0);
  const uint8_t a[10] = {1, 0, 1, 1, 0, 5, 0, 0, 0, 1};
  const uint8_t b[10] = {1, 0, 1, 1, 0, 6, 0, 0, 0, 0};
  // Each field is a flag byte and two value bytes. The first fields are equal and the second ones
  // are 5 and 6, so a would come first if ascending; the descending flag turns that into 1.
  EXPECT_EQ(order.Compare(a, b, 10), 1);  // second field descending
  // Three bytes cover just the first field, which is equal in both keys.
  EXPECT_EQ(order.Compare(a, b, 3), 0);   // partial key
  const uint8_t c[10] = {1, 0, 1, 1, 0, 5, 0, 0, 0, 2};
  // With both fields equal the RecordID decides, 1 before 2. The descending flag of the last field
  // must not carry over to this tail.
  EXPECT_EQ(order.Compare(a, c, 10), -1);  // RecordID ascending
}

TEST(BlobBlockTest, HeaderBytesAndBlockCounts) {
  uint8_t block[18];
  StoreBlockHeader({1, 2, 494, 9, 1000}, block);
  const uint8_t expected[18] = {1, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0x01, 9, 0, 0, 0, 0xE8, 0x03, 0, 0};
  EXPECT_EQ(0, std::memcmp(block, expected, 18));
  // A 512-byte block keeps 18 bytes for its header and 494 for data. 1000 bytes fill two blocks
  // and leave 12 for a third, 495 spill one byte into a second, and an empty blob needs no block.
  EXPECT_EQ(BlobBlocksNeeded(1000, 512), 3u);
  EXPECT_EQ(BlobBlocksNeeded(494, 512), 1u);
  EXPECT_EQ(BlobBlocksNeeded(495, 512), 2u);
  EXPECT_EQ(BlobBlocksNeeded(0, 512), 0u);
}

}  // namespace
}  // namespace korvex
