/*
 * Runs the checks a table definition must pass before a table is made from it, without touching a
 * file. A small valid definition is built, changed in one respect and handed to
 * CheckTableDefinition, which either throws an engine error or completes the fields and indexes in
 * place with trimmed names, sizes, offsets and default indexes. The later tests cover the page
 * size derived from the longest key and the comparisons that decide whether a changed field or
 * index needs its data converted or rebuilt.
 */
#include "engine/cursor/definition_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// Field numbers fill the key from the first position and the unused positions stay 0. A 0 between
// two numbers is therefore a gap, as {1, 0, 2} in the cases below.
TIndexDefinition Index(const std::string& name, std::vector<int16_t> numbers, bool unique = false) {
  TIndexDefinition index;
  index.Name = name;
  index.Unique = unique;
  for (size_t i = 0; i < numbers.size(); ++i) index.FieldNumbers[i] = numbers[i];
  index.KeyFieldCount = static_cast<uint8_t>(numbers.size());
  return index;
}

// The arguments of CheckTableDefinition gathered in one place, so that a case can change a single
// one. In Indexes, slot 0 is the primary index, slots 1 to 30 are the secondary ones and slot 31
// is the text index.
struct Definition {
  std::vector<TFieldDefinition> Fields;
  TIndexDefinitions Indexes{};
  // Counts the secondary indexes only; slots 0 and 31 are checked even when this is 0.
  int IndexCount = 0;
  uint32_t PageSize = 4096;
  uint32_t BlockSize = 1024;
  bool Encrypted = false;
  std::string Password;
  uint32_t Locale = 0;
};

Definition Basic() {
  Definition d;
  d.Fields = {Field(1, "Name", dtString, 40), Field(2, "Amount", dtInteger), Field(3, "Notes", dtBlob, 0, stMemo)};
  return d;
}

// Turns the thrown error into its code, with 0 for a definition that passes. The definition is
// taken by reference because a successful check also completes it, and CompletesFieldsAndIndexes
// reads the result.
uint16_t Check(Definition& d) {
  try {
    CheckTableDefinition({"Clients", "/data"}, d.Locale, d.Encrypted, false, d.Indexes, d.IndexCount, d.Fields,
                         d.BlockSize, d.PageSize, d.Password);
  } catch (const EKORVEXEngineError& error) {
    return error.ErrorCode();
  }
  return 0;
}

class DefinitionChecks : public ::testing::Test {
 protected:
  TDataEngine engine_;
};

TEST_F(DefinitionChecks, TableOfCases) {
  struct Case {
    const char* Title;
    std::function<void(Definition&)> Change;
    uint16_t Code;
  };
  // Neighbouring values pin several limits from both sides: a password of 128 characters passes
  // and 129 fails, 30 secondary indexes pass and 31 fail, BLOB compression 9 passes and 10 fails.
  std::vector<Case> cases = {
      {"plain table", [](Definition&) {}, 0},
      {"encrypted without password", [](Definition& d) { d.Encrypted = true; d.Password = "   "; }, 10015},
      {"password of 129 characters", [](Definition& d) { d.Encrypted = true; d.Password = std::string(129, 'x'); },
       10015},
      {"password of 128 characters", [](Definition& d) { d.Encrypted = true; d.Password = std::string(128, 'x'); },
       0},
      {"no fields", [](Definition& d) { d.Fields.clear(); }, 9492},
      {"1025 fields",
       [](Definition& d) {
         d.Fields.clear();
         // Numbers and names are all distinct, so the count is what gets refused, not a duplicate.
         for (int i = 1; i <= 1025; ++i) d.Fields.push_back(Field(i, "F" + std::to_string(i), dtBoolean));
       },
       9492},
      {"page size 1023", [](Definition& d) { d.PageSize = 1023; }, 9487},
      {"page size 16392", [](Definition& d) { d.PageSize = 16392; }, 9487},
      {"31 secondary indexes",
       [](Definition& d) {
         // The slots are left empty on purpose: the result is 9487 for the count, not 10026 for an
         // index without key fields, so the count is checked first.
         d.IndexCount = 31;
       },
       9487},
      {"30 secondary indexes",
       [](Definition& d) {
         // All thirty share field 2, which is allowed; only their names have to differ.
         for (int i = 1; i <= 30; ++i) d.Indexes[i] = Index("I" + std::to_string(i), {2});
         d.IndexCount = 30;
       },
       0},
      {"block size 63", [](Definition& d) { d.BlockSize = 63; }, 9498},
      {"block size 65537", [](Definition& d) { d.BlockSize = 65537; }, 9498},
      {"field named recordid", [](Definition& d) { d.Fields[1].Name = "recordid"; }, 10038},
      {"field named RecordHash", [](Definition& d) { d.Fields[1].Name = "RecordHash"; }, 10038},
      {"field name starting with a digit", [](Definition& d) { d.Fields[1].Name = "1st"; }, 10038},
      {"blank field name", [](Definition& d) { d.Fields[1].Name = "  "; }, 10038},
      {"duplicate names by case and blanks", [](Definition& d) { d.Fields[1].Name = "  NAME "; }, 10038},
      {"duplicate field number", [](Definition& d) { d.Fields[1].FieldNumber = 1; }, 10000},
      {"no data type", [](Definition& d) { d.Fields[1].DataType = dtUnknown; }, 10000},
      {"VARCHAR(0)", [](Definition& d) { d.Fields[0].Size = 0; }, 10000},
      {"VARCHAR(513)", [](Definition& d) { d.Fields[0].Size = 513; }, 10000},
      {"WIDECHAR(257)", [](Definition& d) { d.Fields[0] = Field(1, "Name", dtString, 257, stWideChar); }, 10000},
      {"bad integer default", [](Definition& d) { d.Fields[1].DefaultValue = "ten"; }, 10006},
      {"date default CURRENT_DATE",
       [](Definition& d) { d.Fields[1] = Field(2, "Day", dtDate); d.Fields[1].DefaultValue = "CURRENT_DATE"; }, 0},
      {"BLOB default", [](Definition& d) { d.Fields[2].DefaultValue = "x"; }, 10006},
      {"compressed string", [](Definition& d) { d.Fields[0].Compression = 1; }, 10000},
      {"BLOB compression 10", [](Definition& d) { d.Fields[2].Compression = 10; }, 10000},
      {"BLOB compression 9", [](Definition& d) { d.Fields[2].Compression = 9; }, 0},
      {"computed field refused", [](Definition& d) { d.Fields[1].Calculated = true; }, 10000},
      {"secondary index name starting with a blank digit",
       [](Definition& d) { d.Indexes[1] = Index(" 9x", {1}); d.IndexCount = 1; }, 10022},
      {"duplicate secondary index names",
       [](Definition& d) {
         d.Indexes[1] = Index("ByName", {1});
         // Differs from "ByName" in case and a trailing blank, and still counts as the same name.
         d.Indexes[2] = Index("byname ", {2});
         d.IndexCount = 2;
       },
       10027},
      {"index of an unknown field", [](Definition& d) { d.Indexes[1] = Index("X", {9}); d.IndexCount = 1; }, 10023},
      {"index with a gap", [](Definition& d) { d.Indexes[1] = Index("X", {1, 0, 2}); d.IndexCount = 1; }, 10023},
      {"BLOB in an index", [](Definition& d) { d.Indexes[1] = Index("X", {3}); d.IndexCount = 1; }, 12292},
      {"BLOB in the primary index", [](Definition& d) { d.Indexes[0] = Index("", {3}, true); }, 12292},
      {"secondary index without key fields", [](Definition& d) { d.Indexes[1] = Index("X", {}); d.IndexCount = 1; },
       10026},
      {"oversize key on 1024-byte pages",
       [](Definition& d) {
         // The string takes 513 + 1 bytes in the key and the integer 4 + 1; with the 4-byte
         // RecordID of a non-unique key that makes 523, too long for 1024-byte pages.
         d.Fields[0].Size = 512;
         d.Indexes[1] = Index("Big", {1, 2});
         d.IndexCount = 1;
         d.PageSize = 1024;
       },
       10026},
      {"the same key on 4096-byte pages",
       [](Definition& d) {
         d.Fields[0].Size = 512;
         d.Indexes[1] = Index("Big", {1, 2});
         d.IndexCount = 1;
       },
       0},
      {"MEMO in the text index", [](Definition& d) { d.Indexes[31] = Index("", {3}); }, 0},
      {"GRAPHIC in the text index",
       [](Definition& d) { d.Fields[2].SubType = stGraphic; d.Indexes[31] = Index("", {3}); }, 12292},
      {"integer in the text index", [](Definition& d) { d.Indexes[31] = Index("", {2}); }, 12292},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh definition, because both the change and the check write to it.
    Definition d = Basic();
    c.Change(d);
    EXPECT_EQ(Check(d), c.Code) << c.Title;
  }
}

TEST_F(DefinitionChecks, CompletesFieldsAndIndexes) {
  Definition d = Basic();
  d.Fields[0].Name = "  Name  ";
  // A scale on a string and a size on an integer mean nothing; the check resets both to 0 instead
  // of refusing them.
  d.Fields[0].Scale = 3;
  d.Fields[1].Size = 99;
  d.Indexes[1] = Index("  ByAmount ", {2});
  d.Indexes[2] = Index("ByAmountUnique", {2}, true);
  d.IndexCount = 2;
  ASSERT_EQ(Check(d), 0);

  EXPECT_EQ(d.Fields[0].Name, "Name");
  EXPECT_EQ(d.Fields[0].Scale, 0);
  EXPECT_EQ(d.Fields[0].PhysicalSize, 41);
  // Fields start at byte 25, and each takes one byte more than its physical size: the string 41 +
  // 1 = 42, the integer 4 + 1 = 5. The offsets are thus 25, 67 and 72.
  EXPECT_EQ(d.Fields[0].Offset, 25);
  EXPECT_EQ(d.Fields[1].Size, 0);
  EXPECT_EQ(d.Fields[1].Offset, 25 + 42);
  EXPECT_EQ(d.Fields[2].Offset, 25 + 42 + 5);

  // Slot 0 was left empty, so the check filled in the default primary index.
  EXPECT_TRUE(IsDefaultPrimaryIndex(d.Indexes[0]));
  EXPECT_EQ(d.Indexes[0].KeySize, 5);
  EXPECT_TRUE(d.Indexes[0].Unique);
  EXPECT_EQ(d.Indexes[1].Name, "ByAmount");
  EXPECT_EQ(d.Indexes[1].KeySize, 9);  // 4 + 1, then the RecordID of a non-unique key
  EXPECT_EQ(d.Indexes[1].KeyFieldCount, 1);
  // A unique key goes without the RecordID, so it is 4 bytes shorter than ByAmount's.
  EXPECT_EQ(d.Indexes[2].KeySize, 5);
  // Nobody defined a text index either; slot 31 is completed all the same.
  EXPECT_EQ(d.Indexes[31].Name, "Sys Text");
  EXPECT_EQ(d.Indexes[31].KeySize, 68);
  EXPECT_EQ(d.Indexes[31].Compression, kcBoth);
  EXPECT_TRUE(d.Indexes[31].FullText);
}

TEST_F(DefinitionChecks, ErrorsNameFieldIndexAndTable) {
  Definition d = Basic();
  d.Indexes[1] = Index("ByNotes", {3});
  d.IndexCount = 1;
  try {
    CheckTableDefinition({"Clients", "/data"}, 0, false, false, d.Indexes, 1, d.Fields, 1024, 4096, "");
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 12292);
    EXPECT_EQ(error.FieldName(), "Notes");
    EXPECT_EQ(error.IndexName(), "ByNotes");
    EXPECT_EQ(error.TableName(), "Clients");
  }
  d = Basic();
  // No field has number 7, so the error carries the number as text in place of a name. The primary
  // index has no name of its own and is reported as "Primary".
  d.Indexes[0] = Index("", {7}, true);
  try {
    CheckTableDefinition({"Clients", "/data"}, 0, false, false, d.Indexes, 0, d.Fields, 1024, 4096, "");
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 10023);
    EXPECT_EQ(error.FieldName(), "7");
    EXPECT_EQ(error.IndexName(), "Primary");
  }
}

// Each field is valid by itself, but 200 of them at 513 + 1 bytes after the first 25 make a record
// of 102825 bytes, and the total is refused.
TEST_F(DefinitionChecks, RecordTooLargeForOffsetsIsRefused) {
  Definition d;
  for (int i = 1; i <= 200; ++i) d.Fields.push_back(Field(i, "F" + std::to_string(i), dtString, 512));
  EXPECT_EQ(Check(d), 9477);
}

TEST_F(DefinitionChecks, IndexPageSizeFollowsLongestKey) {
  std::vector<TFieldDefinition> fields = {Field(1, "A", dtString, 255), Field(2, "B", dtString, 299)};
  // Has to come first: it fills in the physical sizes from which the key lengths are worked out.
  CheckFieldDefinitions({"T", ""}, true, false, fields);
  TIndexDefinitions indexes{};
  EXPECT_EQ(ComputeIndexPageSize(fields, indexes, 0), 4096u);
  indexes[1] = Index("A", {1}, true);  // 256 + 1
  EXPECT_EQ(ComputeIndexPageSize(fields, indexes, 1), 8192u);
  indexes[1] = Index("B", {2}, true);  // 300 + 1
  EXPECT_EQ(ComputeIndexPageSize(fields, indexes, 1), 8192u);
  // The two fields together need 257 + 301 = 558 bytes even before a RecordID. This longest key
  // sets the page size for the whole file, although index B alone would do with 8192.
  indexes[2] = Index("AB", {1, 2});
  EXPECT_EQ(ComputeIndexPageSize(fields, indexes, 2), 16384u);
}

TEST_F(DefinitionChecks, ChangesThatForceConversionOrRebuild) {
  TFieldDefinition a = Field(1, "Code", dtInteger);
  // Done before the copy, so that a and b start with equal sizes and only the edits below tell
  // them apart.
  SetFieldPhysicalSize(a);
  TFieldDefinition b = a;
  // A new description, or a default that differs only in letter case, leaves the stored records
  // valid and is no change.
  b.Description = "other";
  b.DefaultValue = "";
  EXPECT_FALSE(FieldDefinitionChanged(a, b));
  a.DefaultValue = "abc";
  b.DefaultValue = "ABC";
  EXPECT_FALSE(FieldDefinitionChanged(a, b));
  b.SubType = stAutoInc;
  EXPECT_TRUE(FieldDefinitionChanged(a, b));
  // Starts again from a, so that Required is the only difference.
  b = a;
  b.Required = true;
  EXPECT_TRUE(FieldDefinitionChanged(a, b));

  std::vector<TFieldDefinition> oldFields = {a};
  // Finds the old fields by number, with null for an unknown one. It holds oldFields by reference,
  // so that vector must outlive it.
  TFieldLookup lookup = [&](int32_t n) -> const TFieldDefinition* { return n == 1 ? &oldFields[0] : nullptr; };
  TIndexDefinition index = Index("ByCode", {1});
  index.KeySize = 9;
  std::vector<TFieldDefinition> newFields = {a};
  EXPECT_FALSE(IndexDefinitionChanged({"T", ""}, index, index, lookup, newFields));
  // The index definition is the same on both sides; a new CharCase on its key field is enough to
  // force a rebuild.
  newFields[0].CharCase = fcUpperCase;
  EXPECT_TRUE(IndexDefinitionChanged({"T", ""}, index, index, lookup, newFields));
  TIndexDefinition descending = index;
  descending.FieldDescending[0] = 1;
  EXPECT_TRUE(IndexDefinitionChanged({"T", ""}, index, descending, lookup, {a}));
  try {
    // With no new fields, key field 1 cannot be resolved, and that is an error (9985), not a plain
    // "changed".
    IndexDefinitionChanged({"T", ""}, index, index, lookup, {});
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 9985);
  }
}

}  // namespace
}  // namespace korvex
