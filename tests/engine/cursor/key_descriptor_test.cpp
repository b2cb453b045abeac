/*
 * Builds index keys from hand-made records through TKeyDescriptor and checks their exact bytes,
 * lengths and order. A key goes through the same steps in most tests: fields are added,
 * ComputeKeyLength fixes the layout, RecordMaker supplies record bytes, and KeyOf and Compare
 * build and order the keys. Flags such as Unique are set before ComputeKeyLength, and a locale
 * after it. The later tests write key bytes directly to check partial keys, text index keys and
 * the 8-byte lead that stands in for a full comparison.
 */
#include "engine/cursor/key_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/values/data_types.h"

namespace korvex {
namespace {

constexpr uint32_t kSpanish = 0x0C0A;

// The offset is that of the null flag; the value starts one byte later. For text, physicalSize
// counts the terminating zero, so a physical size of 11 gives a Size of 10, while other types have
// both sizes equal.
TFieldDefinition Field(int32_t number, uint8_t type, uint16_t physicalSize, uint16_t offset) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.DataType = type;
  field.Size = type == dtString ? physicalSize - 1 : physicalSize;
  field.PhysicalSize = physicalSize;
  field.Offset = offset;
  return field;
}

// Records of a table with one key field at offset 25.
class RecordMaker {
 public:
  explicit RecordMaker(uint16_t valueSize) : size_(25 + 1 + valueSize) {}
  // A null value leaves the flag at 25 and the value bytes zero. The length is not checked against
  // the record, so it must not exceed the valueSize given to the constructor.
  std::vector<uint8_t> Make(int32_t recordId, const void* value, size_t length) const {
    std::vector<uint8_t> record(size_, 0);
    // BuildKey takes the RecordID tail of non-unique keys from here: the 42 passed in the first
    // test comes back as the last four key bytes.
    std::memcpy(record.data() + 5, &recordId, 4);
    if (value != nullptr) {
      record[25] = 1;
      std::memcpy(record.data() + 26, value, length);
    }
    return record;
  }
  // Copies the terminating zero too, so a text needs size() + 1 bytes of room: "Jose" takes 5.
  std::vector<uint8_t> Text(int32_t recordId, const std::string& text) const {
    return Make(recordId, text.c_str(), text.size() + 1);
  }

 private:
  size_t size_;
};

// KeyLength sizes the buffer that BuildKey fills, so ComputeKeyLength must have run after the last
// change to the descriptor.
std::vector<uint8_t> KeyOf(const TKeyDescriptor& keys, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> key(keys.KeyLength);
  keys.BuildKey(record.data(), key.data());
  return key;
}

int Compare(const TKeyDescriptor& keys, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return keys.CompareKeys(a.data(), b.data(), keys.KeyLength);
}

TEST(IndexKeys, KeyLengthAndLayoutOfUniqueAndNonUniqueIndexes) {
  TKeyDescriptor keys;
  keys.AddField(Field(1, dtInteger, 4, 25), false);
  keys.Unique = true;
  keys.ComputeKeyLength();
  EXPECT_EQ(keys.KeyLength, 5);
  // Changing Unique does not count until the length is computed again. A unique key is the null
  // flag plus 4 value bytes, 5 in all; a non-unique one adds a 4-byte RecordID, making 9.
  keys.Unique = false;
  keys.ComputeKeyLength();
  EXPECT_EQ(keys.KeyLength, 9);

  RecordMaker maker(4);
  const int32_t value = 7;
  const std::vector<uint8_t> key = KeyOf(keys, maker.Make(42, &value, 4));
  // Integers are stored highest byte first with the sign bit flipped, so 7 becomes 80 00 00 07 and
  // negative numbers sort below positive ones as plain bytes.
  EXPECT_EQ(key, (std::vector<uint8_t>{1, 0x80, 0, 0, 7, 0x80, 0, 0, 42}));
  // NULL keeps the value bytes of a zero; only the flag, 0 instead of 1, tells it from a real 0
  // and sorts it first.
  const std::vector<uint8_t> null = KeyOf(keys, maker.Make(43, nullptr, 0));
  EXPECT_EQ(null, (std::vector<uint8_t>{0, 0x80, 0, 0, 0, 0x80, 0, 0, 43}));
}

TEST(IndexKeys, NumbersOrderBySignAndNullFirst) {
  struct Case {
    uint8_t type;
    uint16_t size;
    std::vector<double> values;  // ascending
  };
  const std::vector<Case> cases = {
      {dtInteger, 4, {-100000, -1, 0, 1, 70000}},
      {dtSmallInt, 2, {-300, -1, 0, 1, 300}},
      {dtFloat, 8, {-1e300, -2.5, -1.0, 0.0, 1e-300, 3.25}},
      {dtLargeInt, 8, {-5e15, -1, 0, 1, 5e15}},
  };
  for (const Case& c : cases) {
    TKeyDescriptor keys;
    keys.AddField(Field(1, c.type, c.size, 25), false);
    keys.Unique = true;
    keys.ComputeKeyLength();
    RecordMaker maker(c.size);
    // The NULL key leads the list, so the loop over neighbours also checks that NULL sorts before
    // the lowest value.
    std::vector<std::vector<uint8_t>> built = {KeyOf(keys, maker.Make(1, nullptr, 0))};
    for (double v : c.values) {
      uint8_t bytes[8] = {};
      if (c.type == dtInteger) {
        const int32_t x = static_cast<int32_t>(v);
        std::memcpy(bytes, &x, 4);
      } else if (c.type == dtSmallInt) {
        const int16_t x = static_cast<int16_t>(v);
        std::memcpy(bytes, &x, 2);
      } else if (c.type == dtLargeInt) {
        // The cast is exact: 5e15 lies below 2^53, up to which a double holds every whole number.
        const int64_t x = static_cast<int64_t>(v);
        std::memcpy(bytes, &x, 8);
      } else {
        std::memcpy(bytes, &v, 8);
      }
      built.push_back(KeyOf(keys, maker.Make(1, bytes, c.size)));
    }
    for (size_t i = 1; i < built.size(); ++i) {
      EXPECT_EQ(Compare(keys, built[i - 1], built[i]), -1) << "type " << int(c.type) << " at " << i;
      EXPECT_EQ(Compare(keys, built[i], built[i - 1]), 1);
    }
  }
  // -0.0 and 0.0 make the same key.
  TKeyDescriptor keys;
  keys.AddField(Field(1, dtFloat, 8, 25), false);
  keys.Unique = true;
  keys.ComputeKeyLength();
  RecordMaker maker(8);
  // The two zeros are equal as numbers but differ in the sign bit, so copying their bytes
  // unchanged would give two different keys for one value.
  const double minusZero = -0.0;
  const double zero = 0.0;
  EXPECT_EQ(KeyOf(keys, maker.Make(1, &minusZero, 8)), KeyOf(keys, maker.Make(1, &zero, 8)));
}

TEST(IndexKeys, DescendingFieldReversesValuesAndNullButNotRecordIds) {
  TKeyDescriptor keys;
  keys.AddField(Field(1, dtInteger, 4, 25), true);
  keys.ComputeKeyLength();
  RecordMaker maker(4);
  const int32_t one = 1;
  const int32_t two = 2;
  const auto a = KeyOf(keys, maker.Make(5, &one, 4));
  const auto b = KeyOf(keys, maker.Make(4, &two, 4));
  // This RecordID is the lowest of the three, so NULL can only come last because of the descending
  // field, not because of the tail.
  const auto n = KeyOf(keys, maker.Make(3, nullptr, 0));
  EXPECT_EQ(Compare(keys, b, a), -1);  // 2 before 1
  EXPECT_EQ(Compare(keys, a, n), -1);  // NULL last
  const auto a6 = KeyOf(keys, maker.Make(6, &one, 4));
  EXPECT_EQ(Compare(keys, a, a6), -1);  // equal values: RecordID ascending
}

TEST(IndexKeys, CaseInsensitiveKeysHoldUpperCaseAndLeaveTheRecord) {
  TKeyDescriptor keys;
  keys.AddField(Field(1, dtString, 11, 25), false);
  keys.CaseInsensitive = true;
  keys.Unique = true;
  keys.ComputeKeyLength();
  RecordMaker maker(11);
  auto record = maker.Text(1, "abc");
  const auto key = KeyOf(keys, record);
  // Byte 0 of the key is the null flag, so the text starts at 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 1)), "ABC");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 26)), "abc");
}

TEST(IndexKeys, LocaleOrdersTextsLinguisticallyAndLocaleZeroBytewise) {
  struct Case {
    uint32_t locale;
    std::string a, b;
    int expected;
  };
  // Under the Spanish locale an accent alone makes no difference, and "a" precedes "B" although
  // its byte is higher (0x61 against 0x42). The literal for ña is split because the hex escape
  // would otherwise take in the "a" as another digit.
  const std::vector<Case> cases = {
      {kSpanish, "Jos\xE9", "Jose", 0},  // José
      {kSpanish, "a", "B", -1},
      {kSpanish, "\xF1" "a", "oa", -1},  // ña before oa
      {0, "a", "B", 1},
      {0, "Jos\xE9", "Jose", 1},
      {0, "abc", "abd", -1},
  };
  for (const Case& c : cases) {
    TKeyDescriptor keys;
    keys.AddField(Field(1, dtString, 21, 25), false);
    keys.Unique = true;
    keys.ComputeKeyLength();
    keys.SetLocale(c.locale, nullptr);
    RecordMaker maker(21);
    // The keys are unique and so hold no RecordID; otherwise the differing ids 1 and 2 would break
    // the tie expected for José and Jose.
    EXPECT_EQ(Compare(keys, KeyOf(keys, maker.Text(1, c.a)), KeyOf(keys, maker.Text(2, c.b))), c.expected)
        << c.locale << " " << c.a << " " << c.b;
  }
}

TEST(IndexKeys, ShortLengthComparesLeadingFieldsOnly) {
  TKeyDescriptor keys;
  keys.AddField(Field(1, dtInteger, 4, 25), false);
  TFieldDefinition second = Field(2, dtInteger, 4, 30);
  keys.AddField(second, false);
  keys.Unique = true;
  keys.ComputeKeyLength();
  // RecordMaker handles a single field, so these records are laid out by hand: flags at 25 and 30,
  // each followed by a 4-byte value, ending at 35.
  std::vector<uint8_t> a(35, 0), b(35, 0);
  const int32_t seven = 7, one = 1, two = 2;
  a[25] = b[25] = 1;
  std::memcpy(&a[26], &seven, 4);
  std::memcpy(&b[26], &seven, 4);
  a[30] = b[30] = 1;
  std::memcpy(&a[31], &one, 4);
  std::memcpy(&b[31], &two, 4);
  const auto ka = KeyOf(keys, a);
  const auto kb = KeyOf(keys, b);
  // Five bytes cover the first field with its flag, where both keys hold 7; ten bytes reach the
  // second, where 1 sorts before 2.
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), 5), 0);
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), 10), -1);
}

TEST(IndexKeys, PartialKeysPadToTheFirstAndLastKeyTheyStandFor) {
  TKeyDescriptor keys;
  keys.AddField(Field(1, dtString, 11, 25), false);
  keys.AddField(Field(2, dtInteger, 4, 37), true);
  keys.ComputeKeyLength();
  ASSERT_EQ(keys.KeyLength, 12 + 5 + 4);
  // The arguments are the count of whole leading fields and the characters used of the next one:
  // no field and 2 characters give flag + 2 = 3, one whole field gives 1 + 11 = 12.
  EXPECT_EQ(keys.PartialKeyLength(0, 2), 3);
  EXPECT_EQ(keys.PartialKeyLength(1, 0), 12);

  // The filler 0xAA is neither padding value, so a byte that the padding failed to write would
  // show up in the checks.
  std::vector<uint8_t> low(keys.KeyLength, 0xAA);
  low[0] = 1;
  low[1] = 'A';
  low[2] = 'B';
  std::vector<uint8_t> high = low;
  keys.PadKeyLow(low.data(), 3);
  keys.PadKeyHigh(high.data(), 3);
  EXPECT_EQ(low[3], 0x00);
  EXPECT_EQ(high[3], 0xFF);
  EXPECT_EQ(low[12], 0xFF);  // descending number: highest byte sorts first
  EXPECT_EQ(high[12], 0x00);
  EXPECT_EQ(low[17], 0x00);  // RecordID tail
  EXPECT_EQ(high[20], 0xFF);

  // Every key starting with "AB" lies between the two.
  // Null flag and 4 bytes of the second field end at offset 42.
  std::vector<uint8_t> record(42, 0);
  record[25] = 1;
  std::memcpy(&record[26], "ABZ", 4);
  const auto key = KeyOf(keys, record);
  // Byte 3 decides both comparisons: 0x00 is below 'Z' and 0xFF above it. The NULL second field is
  // not reached.
  EXPECT_EQ(Compare(keys, low, key), -1);
  EXPECT_EQ(Compare(keys, key, high), -1);
  EXPECT_EQ(keys.CompareKeys(low.data(), key.data(), 3), 0);
}

TEST(IndexKeys, NaturalOrderHasAnEmptyDescriptorAndFourByteBookmarks) {
  TKeyDescriptor keys;
  keys.AddRecordIdField();
  keys.Unique = true;
  keys.ComputeKeyLength();
  EXPECT_EQ(keys.KeyLength, 5);
  EXPECT_EQ(keys.GetBookmarkSize(), 5);
  keys.Clear();
  EXPECT_TRUE(keys.IsEmpty());
  // An empty descriptor still has a bookmark size, and it is not the 5 computed before Clear.
  EXPECT_EQ(keys.GetBookmarkSize(), 4);
}

TEST(IndexKeys, TextIndexKeysCompareWordByLocaleAndPadTheWord) {
  TKeyDescriptor keys;
  keys.FullText = true;
  keys.NoCounts = true;
  keys.Compression = 3;
  // No field is added: the text index settings alone determine the length.
  keys.ComputeKeyLength();
  ASSERT_EQ(keys.KeyLength, 68);
  keys.SetLocale(kSpanish, nullptr);
  std::vector<uint8_t> a(68, 0), b(68, 0);
  a[0] = b[0] = 1;
  std::memcpy(&a[3], "CAMION", 6);
  std::memcpy(&b[3], "CAMI\xD3N", 6);
  a[67] = 2;
  b[67] = 1;
  // The first 64 bytes leave out the last four, so O and Ó tie under the Spanish locale; over all
  // 68, byte 67 decides with 2 against 1.
  EXPECT_EQ(keys.CompareKeys(a.data(), b.data(), 64), 0);
  EXPECT_EQ(keys.CompareKeys(a.data(), b.data(), 68), 1);
  std::vector<uint8_t> low = a;
  keys.PadKeyLow(low.data(), 1 + 4);  // word prefix "CAM" significant
  // Within the word the lowest padding is the first entry of Collation, not a plain zero as in the
  // tail.
  EXPECT_EQ(low[7], keys.Collation[0]);
  EXPECT_EQ(low[64], 0);
}

// The lead (first LeadBytes() bytes as one number, XOR LeadFlip()) must
// order keys as CompareKeys does over those bytes, for any key length; on
// a tie, a key whose tail is bytewise orders as its bytes past the lead,
// and plain equality is equality of the bytes.
TEST(IndexKeys, LeadOrdersKeysAsTheirComparison) {
  struct Layout {
    const char* name;
    std::vector<std::pair<TFieldDefinition, bool>> fields;  // field, descending
    bool unique;
    uint32_t locale;
    int32_t leadBytes;
    bool tailBytewise;
    bool plainEquality;
  };
  // The lead stops before text compared by locale, whose bytes don't give its order: an integer
  // before such text leaves 1 + 4 = 5 bytes, and such text in front leaves 0. A descending field
  // reaching past byte 8 makes the tail not bytewise, since its bytes there sort in reverse.
  const std::vector<Layout> layouts = {
      {"integer descending, RecordID tail", {{Field(1, dtInteger, 4, 25), true}}, false, 0, 8, true, true},
      {"small descending, integer", {{Field(1, dtSmallInt, 2, 25), true}, {Field(2, dtInteger, 4, 28), false}}, true,
       0, 8, true, true},
      {"integer, descending integer past the lead",
       {{Field(1, dtInteger, 4, 25), false}, {Field(2, dtInteger, 4, 28), true}}, false, 0, 8, false, true},
      {"integer, text by locale", {{Field(1, dtInteger, 4, 25), false}, {Field(2, dtString, 9, 30), false}}, true,
       kSpanish, 5, false, false},
      {"text by locale first", {{Field(1, dtString, 9, 25), true}}, false, kSpanish, 0, false, false},
      {"text bytewise descending", {{Field(1, dtString, 9, 25), true}}, false, 0, 8, false, true},
  };
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 random(7);
  const uint8_t bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  for (const Layout& layout : layouts) {
    TKeyDescriptor keys;
    for (const auto& [field, descending] : layout.fields) keys.AddField(field, descending);
    keys.Unique = layout.unique;
    keys.ComputeKeyLength();
    keys.SetLocale(layout.locale, nullptr);
    ASSERT_EQ(keys.LeadBytes(), layout.leadBytes) << layout.name;
    ASSERT_EQ(keys.TailBytewise(), layout.tailBytewise) << layout.name;
    ASSERT_EQ(keys.PlainEquality(), layout.plainEquality) << layout.name;
    // Besides having nothing to compare, a count of 0 would make the mask shift by 64, which is
    // undefined for a 64-bit value.
    if (keys.LeadBytes() == 0) continue;
    // Packs the leading bytes with the first one highest, so comparing numbers compares bytes in
    // order. With length 3 the key fills the top 24 bits and the mask limits the flip to them.
    // Flipping a descending byte reverses its order: 0x01 and 0x02 become 0xFE and 0xFD.
    auto lead = [&](const std::vector<uint8_t>& key, int32_t length) {
      const int32_t count = std::min(length, keys.LeadBytes());
      uint64_t value = 0;
      for (int32_t i = 0; i < 8; ++i) value = value << 8 | (i < count ? key[static_cast<size_t>(i)] : 0);
      const uint64_t mask = ~uint64_t{0} << (64 - 8 * count);
      return value ^ (keys.LeadFlip() & mask);
    };
    for (int round = 0; round < 4000; ++round) {
      std::vector<uint8_t> a(keys.KeyLength), b(keys.KeyLength);
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = bytes[random() % 6];
        // Long shared prefixes make ties in the lead.
        b[i] = random() % 4 == 0 ? bytes[random() % 6] : a[i];
      }
      const int32_t length = 1 + static_cast<int32_t>(random() % keys.KeyLength);
      const uint64_t la = lead(a, length);
      const uint64_t lb = lead(b, length);
      const int32_t leadLength = std::min(length, keys.LeadBytes());
      if (la != lb) {
        ASSERT_EQ(keys.CompareKeys(a.data(), b.data(), length), la < lb ? -1 : 1) << layout.name << " " << round;
      } else {
        ASSERT_EQ(keys.CompareKeys(a.data(), b.data(), leadLength), 0) << layout.name << " " << round;
        // The tail can start at a fixed 8 because every layout expected to have a bytewise tail
        // also has a lead of 8 bytes.
        if (keys.TailBytewise() && length > 8) {
          const int tail = std::memcmp(a.data() + 8, b.data() + 8, static_cast<size_t>(length - 8));
          // Reduces the result of memcmp, which may be any positive or negative number, to the -1,
          // 0 or 1 that CompareKeys returns.
          ASSERT_EQ(keys.CompareKeys(a.data(), b.data(), length), (tail > 0) - (tail < 0)) << layout.name << " " << round;
        }
      }
      // Checked over the whole key, whatever length was drawn. Layouts with locale text are left
      // out, as different bytes can compare equal there.
      if (keys.PlainEquality()) {
        ASSERT_EQ(keys.CompareKeys(a.data(), b.data(), keys.KeyLength) == 0, a == b) << layout.name << " " << round;
      }
    }
  }
}

}  // namespace
}  // namespace korvex
