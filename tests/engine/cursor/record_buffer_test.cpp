/*
 * Checks how a cursor's record buffer stores and returns field values: string rules, nulls,
 * defaults, constraints, hashes and computed fields. Most tests install a field list, write into
 * raw record bytes with SetFieldData and read them back with GetFieldData. The field list has to
 * come first, because the record's size and offsets follow from it. Failures are turned into
 * numeric codes by ErrorOf, which also keeps the field name the error carried. The last test works
 * on the record codec alone, without a cursor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/values/byte_order.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/storage/table_headers.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

class RecordBuffers : public testing::MemoryCursorTest {
 protected:
  // Assigns offsets the way a created table has them, then installs them.
  void Install(std::vector<TFieldDefinition> fields) {
    CheckFieldDefinitions({"Clients", ""}, true, false, fields);
    // The record is allocated after the definitions are set, since its length depends on them; a
    // buffer made for an earlier list would not match the new offsets.
    cursor_->SetFieldDefs(fields);
    record_ = cursor_->NewRecord();
  }

  // Returns a visible marker for null, so a null field cannot be mistaken for an empty string in a
  // comparison.
  std::string Text(int field) {
    char value[600] = {};
    bool isNull = false;
    cursor_->GetFieldData(field, record_.data(), isNull, value);
    return isNull ? "<null>" : std::string(value);
  }

  void SetText(int field, const char* text) { cursor_->SetFieldData(field, record_.data(), false, false, text); }

  // Returns 0 when nothing is thrown and then leaves lastError_ as it was, so that name means
  // something only after a non-zero code. Exceptions of other types pass through and fail the
  // test.
  uint16_t ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EKORVEXEngineError& error) {
      lastError_ = error.FieldName();
      return error.ErrorCode();
    }
    return 0;
  }

  std::vector<uint8_t> record_;
  std::string lastError_;
};

TEST_F(RecordBuffers, StringRules) {
  TFieldDefinition upper = Field(3, "Upper", dtString, 10);
  upper.CharCase = fcUpperCase;
  TFieldDefinition lower = Field(4, "Lower", dtString, 10);
  lower.CharCase = fcLowerCase;
  Install({Field(1, "Name", dtString, 10), Field(2, "Code", dtString, 6, stFixedChar), upper, lower});

  // A plain string loses its trailing spaces, and whatever is empty after that becomes null: both
  // "" and four spaces read back as null.
  SetText(1, "abc   ");
  EXPECT_EQ(Text(1), "abc");
  SetText(1, "");
  EXPECT_EQ(Text(1), "<null>");
  SetText(1, "    ");
  EXPECT_EQ(Text(1), "<null>");
  SetText(1, "0123456789ABC");
  EXPECT_EQ(Text(1), "0123456789");  // cut to the declared size
  // A fixed-character field keeps the spaces it was given, and it is not padded either: four
  // characters come back, not six.
  SetText(2, "ab  ");
  EXPECT_EQ(Text(2), "ab  ");
  // The literal is split because a hex escape takes in every hex digit that follows, and the next
  // letter, a, is one. The case change has to work beyond ASCII, here from F1 to D1.
  SetText(3, "ma\xf1" "ana");  // "mañana" in the table's code page
  EXPECT_EQ(Text(3), "MA\xd1" "ANA");
  SetText(4, "\xc1RBOL");
  EXPECT_EQ(Text(4), "\xe1rbol");
  cursor_->SetFieldData(1, record_.data(), false, false, nullptr);
  EXPECT_EQ(Text(1), "<null>");
}

TEST_F(RecordBuffers, CaseFollowsTheTableLocale) {
  TFieldDefinition upper = Field(1, "Upper", dtString, 10);
  upper.CharCase = fcUpperCase;
  Install({upper});
  cursor_->SetLocale(0x041F);  // Turkish: dotted and dotless i
  SetText(1, "i");
  // The Turkish result is copied out before the locale changes, because the second write goes to
  // the same field.
  std::string turkish = Text(1);
  cursor_->SetLocale(0x0409);
  SetText(1, "i");
  EXPECT_EQ(Text(1), "I");
  // Without a capital in the code page the letter stays as it was; it is not replaced by a plain
  // I.
  EXPECT_EQ(turkish, "i");  // its capital (dotted I) is not in the code page
}

TEST_F(RecordBuffers, OtherTypesAndSystemFields) {
  Install({Field(1, "Flag", dtBoolean), Field(2, "Count", dtInteger), Field(3, "Memo", dtBlob, 0, stMemo)});
  // Non-zero input is normalised: 7 goes in and 1 comes out. The flag and isNull start at the
  // opposite of what is expected, so an untouched variable would fail the checks.
  int16_t truthy = 7;
  cursor_->SetFieldData(1, record_.data(), false, false, &truthy);
  int16_t flag = 0;
  bool isNull = true;
  cursor_->GetFieldData(1, record_.data(), isNull, &flag);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(flag, 1);

  int32_t handle = -3;
  // The true argument makes the field null even though a handle is passed along.
  cursor_->SetFieldData(3, record_.data(), true, false, &handle);
  cursor_->GetFieldData(3, record_.data(), isNull, nullptr);
  EXPECT_TRUE(isNull);
  // For a BLOB field the handle decides: -3 counts as a value, while 0 further down makes the
  // field null again. Passing nullptr as the destination asks for the null state only.
  cursor_->SetFieldData(3, record_.data(), false, false, &handle);
  cursor_->GetFieldData(3, record_.data(), isNull, nullptr);
  EXPECT_FALSE(isNull);
  int32_t none = 0;
  cursor_->SetFieldData(3, record_.data(), false, false, &none);
  cursor_->GetFieldData(3, record_.data(), isNull, nullptr);
  EXPECT_TRUE(isNull);

  TDataCursor::SetRecordID(record_.data(), 42);
  int32_t id = 0;
  // The record id is kept in the record itself and can be read through a reserved field number,
  // like an ordinary field.
  cursor_->GetFieldData(kRecordIdFieldNumber, record_.data(), isNull, &id);
  EXPECT_EQ(id, 42);
  EXPECT_FALSE(isNull);

  // Field numbers start at 1, so with three fields 0 and 4 are the nearest invalid ones. The error
  // names the number as text, or the name when the lookup was by name.
  EXPECT_EQ(ErrorOf([&] { cursor_->GetFieldData(0, record_.data(), isNull, nullptr); }), 9985);
  EXPECT_EQ(lastError_, "0");
  EXPECT_EQ(ErrorOf([&] { cursor_->GetFieldData(4, record_.data(), isNull, nullptr); }), 9985);
  EXPECT_EQ(lastError_, "4");
  EXPECT_EQ(ErrorOf([&] { cursor_->GetFieldDefByName("Missing"); }), 9985);
  EXPECT_EQ(lastError_, "Missing");
  // The field was declared as Count, so the lookup ignores case.
  EXPECT_TRUE(cursor_->HasField("COUNT"));
}

TEST_F(RecordBuffers, Defaults) {
  TFieldDefinition stamp = Field(1, "Stamp", dtTimeStamp);
  // Default values are given as text and converted to the type of the field; the keyword is
  // accepted in lower case too.
  stamp.DefaultValue = "current_date";
  TFieldDefinition day = Field(2, "Day", dtDate);
  day.DefaultValue = "2024-02-29";
  TFieldDefinition guid = Field(3, "Id", dtString, 38, stGuid);
  guid.DefaultValue = "CURRENT_GUID";
  TFieldDefinition flag = Field(4, "Active", dtBoolean);
  flag.DefaultValue = "TRUE";
  TFieldDefinition amount = Field(5, "Amount", dtDecimal);
  amount.Scale = 2;
  amount.DefaultValue = "12.5";
  TFieldDefinition count = Field(6, "Count", dtSmallInt);
  count.DefaultValue = "-7";
  TFieldDefinition name = Field(7, "Name", dtString, 10);
  name.DefaultValue = "Nadie";
  Install({stamp, day, guid, flag, amount, count, name});

  // The day is taken before and after InitRecord, so the test also holds when midnight passes
  // between the two.
  double before = std::floor(LocalNowDateTime());
  cursor_->InitRecord(record_.data());
  double after = std::floor(LocalNowDateTime());

  bool isNull = true;
  double stampValue = 0;
  cursor_->GetFieldData(1, record_.data(), isNull, &stampValue);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(std::fmod(stampValue, 86400000.0), 0.0);  // today at 00:00
  // A timestamp counts milliseconds and a day has 86400000 of them; after subtracting kDateDelta
  // the day number is on the same scale as LocalNowDateTime.
  double days = stampValue / 86400000.0 - kDateDelta;
  EXPECT_TRUE(days == before || days == after);

  int32_t dayValue = 0;
  cursor_->GetFieldData(2, record_.data(), isNull, &dayValue);
  int32_t expected = 0;
  ASSERT_TRUE(TryEncodeDayNumber(2024, 2, 29, expected));
  EXPECT_EQ(dayValue, expected);

  std::string id = Text(3);
  // 32 hex digits, four hyphens and two braces make 38 characters, exactly the declared size.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');

  int16_t active = 0;
  cursor_->GetFieldData(4, record_.data(), isNull, &active);
  EXPECT_EQ(active, 1);

  uint8_t bcd[kDecimalSize] = {};
  cursor_->GetFieldData(5, record_.data(), isNull, bcd);
  Currency money = 0;
  ASSERT_TRUE(BcdValueToCurrency(bcd, money));
  // Currency holds ten-thousandths, so 12.5 is 125000. The decimal itself keeps the two places of
  // its field, as if written 12.50.
  EXPECT_EQ(money, 125000);
  EXPECT_EQ(DecimalScale(bcd), 2);

  int16_t small = 0;
  cursor_->GetFieldData(6, record_.data(), isNull, &small);
  EXPECT_EQ(small, -7);
  EXPECT_EQ(Text(7), "Nadie");
}

TEST_F(RecordBuffers, ConstraintsAsATable) {
  TFieldDefinition required = Field(1, "Required", dtString, 10);
  required.Required = true;
  TFieldDefinition fromB = Field(2, "FromB", dtString, 10);
  fromB.MinValue = "B";
  TFieldDefinition toM = Field(3, "ToM", dtString, 10);
  toM.MaxValue = "M";
  TFieldDefinition range = Field(4, "Range", dtInteger);
  range.MinValue = "-5";
  range.MaxValue = "100";
  TFieldDefinition after = Field(5, "After", dtDate);
  after.MinValue = "2000-01-01";
  TFieldDefinition yes = Field(6, "Yes", dtBoolean);
  yes.MinValue = "TRUE";
  TFieldDefinition price = Field(7, "Price", dtDecimal);
  price.Scale = 2;
  price.MaxValue = "9.99";
  Install({required, fromB, toM, range, after, yes, price});

  // Code 0 means the record must pass; otherwise 9732 stands for a missing required value, 9730
  // for one below the minimum and 9731 for one above the maximum. Field is the column the error
  // must name.
  struct Case {
    const char* Title;
    std::function<void(TDataCursor&, uint8_t*)> Fill;
    uint16_t Code;
    const char* Field;
  };
  // Fills just the fields that would fail when left null. ToM, After and Price stay null, and
  // their limits are then not applied. Each case starts from this record and changes one field, so
  // an error can come only from that change.
  auto valid = [](TDataCursor& c, uint8_t* r) {
    c.SetFieldData(1, r, false, false, "x");
    c.SetFieldData(2, r, false, false, "Casa");
    int32_t n = 10;
    c.SetFieldData(4, r, false, false, &n);
    int16_t t = 1;
    c.SetFieldData(6, r, false, false, &t);
  };
  // Null is treated differently by type: null text is compared as empty and falls below B, while a
  // null integer is skipped. Limits are inclusive, so M passes a maximum of M, and -6 and 101 lie
  // just outside -5 to 100.
  std::vector<Case> cases = {
      {"valid record", valid, 0, ""},
      {"required left empty",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); c.SetFieldData(1, r, false, false, ""); }, 9732, "Required"},
      {"empty text below a minimum of B",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); c.SetFieldData(2, r, false, false, nullptr); }, 9730,
       "FromB"},
      {"text above a maximum",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); c.SetFieldData(3, r, false, false, "Zorro"); }, 9731, "ToM"},
      {"text at the maximum",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); c.SetFieldData(3, r, false, false, "M"); }, 0, ""},
      {"integer below",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); int32_t n = -6; c.SetFieldData(4, r, false, false, &n); },
       9730, "Range"},
      {"integer above",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); int32_t n = 101; c.SetFieldData(4, r, false, false, &n); },
       9731, "Range"},
      {"null integer is not checked",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); c.SetFieldData(4, r, false, false, nullptr); }, 0, ""},
      {"date before",
       [&](TDataCursor& c, uint8_t* r) {
         valid(c, r);
         int32_t d = 0;
         // One day before the minimum of 2000-01-01.
         TryEncodeDayNumber(1999, 12, 31, d);
         c.SetFieldData(5, r, false, false, &d);
       },
       9730, "After"},
      {"false below a minimum of TRUE",
       [&](TDataCursor& c, uint8_t* r) { valid(c, r); int16_t f = 0; c.SetFieldData(6, r, false, false, &f); },
       9730, "Yes"},
      {"decimal above",
       [&](TDataCursor& c, uint8_t* r) {
         valid(c, r);
         uint8_t bcd[kDecimalSize] = {};
         // 100000 ten-thousandths are 10.00, one cent above the maximum of 9.99.
         CurrencyToBcdValue(100000, kDecimalPrecision, 2, bcd);
         c.SetFieldData(7, r, false, false, bcd);
       },
       9731, "Price"},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps the values of the previous one from leaking in.
    std::vector<uint8_t> record = cursor_->NewRecord();
    c.Fill(*cursor_, record.data());
    EXPECT_EQ(ErrorOf([&] { cursor_->CheckConstraints(record.data()); }), c.Code) << c.Title;
    // After a passing case lastError_ still holds the name from an earlier failure, so it is
    // compared only when an error is expected.
    if (c.Code != 0) {
      EXPECT_EQ(lastError_, c.Field) << c.Title;
    }
  }
}

TEST_F(RecordBuffers, RecordHashSeesBlobStampsButNotContents) {
  Install({Field(1, "Name", dtString, 10), Field(2, "Memo", dtBlob, 0, stMemo)});
  SetText(1, "Ana");
  const TFieldDefinition& memo = cursor_->GetFieldDef(2);
  // The value starts one byte after the field's offset, behind the presence byte. The test writes
  // both by hand to control the block number and the stamp separately.
  uint8_t* memoValue = record_.data() + memo.Offset + 1;
  StoreU32(memoValue, 10);     // first block
  StoreU32(memoValue + 4, 1);  // owner stamp
  record_[memo.Offset] = 1;
  MD5Digest first = cursor_->ComputeRecordHash(record_.data());

  StoreU32(memoValue, 11);  // the chain moved, same stamp
  EXPECT_EQ(cursor_->ComputeRecordHash(record_.data()), first);
  StoreU32(memoValue + 4, 2);  // written again by someone
  EXPECT_NE(cursor_->ComputeRecordHash(record_.data()), first);
  // The stamp goes back to 1 so that the name is the only difference that counts; the block number
  // stays at 11, which was shown above not to matter.
  StoreU32(memoValue + 4, 1);
  SetText(1, "Eva");
  EXPECT_NE(cursor_->ComputeRecordHash(record_.data()), first);
}

TEST_F(RecordBuffers, NamesAndGuards) {
  // Folder and extension are dropped, with either kind of slash, so only the last part of a path
  // becomes the table name. Longer names are cut to 60 characters.
  cursor_->SetTableName("/data/sub/Clientes.dat");
  EXPECT_EQ(cursor_->TableName(), "Clientes");
  cursor_->SetTableName("..\\..\\etc\\passwd");
  EXPECT_EQ(cursor_->TableName(), "passwd");
  cursor_->SetTableName(std::string(80, 'T'));
  EXPECT_EQ(cursor_->TableName(), std::string(60, 'T'));
  // Until a display name is set, the table name is returned in its place.
  EXPECT_EQ(cursor_->GetDisplayTableName(), std::string(60, 'T'));
  cursor_->SetDisplayTableName("Shown");
  EXPECT_EQ(cursor_->GetDisplayTableName(), "Shown");
  EXPECT_EQ(ErrorOf([&] { cursor_->CheckExclusive(); }), 10253);
  cursor_->Modes().ReadOnly = true;
  EXPECT_EQ(ErrorOf([&] { cursor_->CheckNotReadOnly(); }), 11013);
  // The cursor was never opened, so the check for a closed cursor passes.
  EXPECT_EQ(ErrorOf([&] { cursor_->CheckClosed(); }), 0);
  // The directory counts its live cursors, and destroying one must take it off that count.
  EXPECT_EQ(directory_->CursorCount(), 1u);
  cursor_.reset();
  EXPECT_EQ(directory_->CursorCount(), 0u);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// Gives a column's number, type and size to the expression node that names it. The numbers must
// agree with the field list of the test below, and the size of Name is 10 characters plus a
// terminator. False reports an unknown column.
bool ResolveOrderColumn(void*, TExpToken* node) {
  if (node->Name == "Qty") {
    node->FieldNumber = 1;
    node->DataType = dtInteger;
    node->SetDataSize(4);
  } else if (node->Name == "Name") {
    node->FieldNumber = 2;
    node->DataType = dtString;
    node->SetDataSize(11);
  } else {
    return false;
  }
  return true;
}

ExpressionPtr ComputedTree(const std::string& text) {
  TExpressionParser parser(nullptr, nullptr);
  parser.ErrorCode = 10051;
  parser.TableName = "Orders";
  parser.ErrorContext = "computed field";
  parser.SetText(text, 1, 1);
  // The first token has to be loaded before parsing starts. Verification comes after it, because
  // column numbers and types reach the tree only through the resolver.
  parser.NextToken();
  ExpressionPtr tree(parser.ParseExpression(0));
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = 10051;
  verifier.SetFieldResolver(nullptr, ResolveOrderColumn);
  verifier.Verify(tree.get(), false, true);
  return tree;
}

TEST_F(RecordBuffers, ComputedFieldsFollowEveryWrite) {
  ExpressionPtr doubled = ComputedTree("Qty * 2");
  ExpressionPtr shout = ComputedTree("UPPER(Name)");
  TFieldDefinition twice = Field(3, "Twice", dtInteger);
  twice.Calculated = true;
  TFieldDefinition loud = Field(4, "Loud", dtString, 10);
  loud.Calculated = true;
  std::vector<TFieldDefinition> fields = {Field(1, "Qty", dtInteger), Field(2, "Name", dtString, 10), twice, loud};
  CheckFieldDefinitions({"Orders", ""}, true, true, fields);
  // The tree list runs parallel to the fields, with nullptr for the stored ones. The cursor
  // receives plain pointers, so the two ExpressionPtr variables must live as long as it computes
  // with them.
  cursor_->SetFieldDefs(fields, {nullptr, nullptr, doubled.get(), shout.get()});
  EXPECT_TRUE(cursor_->HasComputed());
  EXPECT_EQ(cursor_->GetFieldDef(3).Offset, 48);  // behind the stored record (42, rounded to 8)
  // An integer takes a presence byte plus 4, a 10-character string a presence byte plus 11, so
  // Loud starts at 53 and the record ends at 65.
  EXPECT_EQ(cursor_->RecordSize(), 48 + 5 + 12);
  record_ = cursor_->NewRecord();

  int32_t qty = 21;
  // Nothing asks for a calculation between these writes and the reads: 21 must already show up as
  // 42, and the name in capitals.
  cursor_->SetFieldData(1, record_.data(), false, false, &qty);
  SetText(2, "pedro");
  int32_t result = 0;
  bool isNull = true;
  cursor_->GetFieldData(3, record_.data(), isNull, &result);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(Text(4), "PEDRO");

  // A null operand makes the product null, so the earlier 42 must not survive.
  cursor_->SetFieldData(1, record_.data(), false, false, nullptr);
  cursor_->GetFieldData(3, record_.data(), isNull, &result);
  EXPECT_TRUE(isNull);
  int32_t forced = 5;
  cursor_->SetFieldData(3, record_.data(), false, false, &forced);  // computed: skipped
  cursor_->GetFieldData(3, record_.data(), isNull, nullptr);
  EXPECT_TRUE(isNull);
}

// The codec notes once whether its stored layout has BLOB fields (the record
// digest asks at every write); each new layout must be looked at again.
TEST(RecordCodecLayout, StoredBlobsFollowEachNewLayout) {
  struct Errors final : TFieldErrors {
    [[noreturn]] void RaiseFieldError(uint16_t code, const std::string&) const override {
      throw std::runtime_error(std::to_string(code));
    }
  } errors;
  TRecordCodec codec(errors);
  const TFieldDefinition count = Field(1, "Count", dtInteger);
  const TFieldDefinition memo = Field(2, "Memo", dtBlob, 0, stMemo);
  struct Step {
    const char* name;
    std::function<void()> change;
    bool blobs;
  };
  // The steps share one codec and run in order, each starting from the layout the previous one
  // left. They change it both through SetFieldDefs and by editing the Fields list directly, since
  // either way must renew the noted answer.
  const std::vector<Step> steps = {
      {"no BLOB", [&] { codec.SetFieldDefs({count}, {}); }, false},
      {"a memo added", [&] { codec.Clear(); codec.SetFieldDefs({count, memo}, {}); }, true},
      {"the memo dropped from the list", [&] { codec.Fields().pop_back(); }, false},
      {"the memo back",
       [&] {
         TCursorField entry;
         entry.Definition = memo;
         codec.Fields().push_back(entry);
       },
       true},
      {"cleared", [&] { codec.Clear(); }, false},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(codec.HasStoredBlobs(), step.blobs) << step.name;
    // The second question can be answered from what was noted, and it must agree with the first.
    EXPECT_EQ(codec.HasStoredBlobs(), step.blobs) << step.name << ", asked again";
  }
}

}  // namespace
}  // namespace korvex
