/*
 * Validates field and index definitions and fills in what follows from them: trimmed names,
 * physical sizes, record offsets, key counts and key sizes. The lists are changed in place and the
 * first problem raises an engine error, so entries before the failing one may already be altered.
 * Fields go before indexes, because key sums are taken from the completed fields. Two comparisons
 * at the end tell whether a field or an index differs from its older definition; they rely on the
 * derived values being filled in on both sides.
 */
#include "engine/cursor/definition_checks.h"

#include <algorithm>

#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "engine/values/record_layout.h"

namespace korvex {

namespace {

// Used in error texts only; the stored name of slot 0 stays empty.
constexpr const char* kPrimaryIndexName = "Primary";
constexpr uint32_t kPageHeaderSize = 13;

TDataEngine& Engine() { return *GetDataEngine(); }

// Being noreturn, it lets callers use a looked-up pointer right after the null test that raises.
[[noreturn]] void Raise(uint16_t code, const TDefinitionNames& names, const std::string& field = {},
                        const std::string& index = {}) {
  TErrorNames error;
  error.TableName = names.TableName;
  error.DatabaseName = names.DatabaseName;
  error.FieldName = field;
  error.IndexName = index;
  Engine().RaiseError(code, error);
}

bool SameName(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

// The result points into the vector and holds only while that is not resized. Null means no field
// has the number.
const TFieldDefinition* FindByNumber(const std::vector<TFieldDefinition>& fields, int32_t number) {
  for (const TFieldDefinition& field : fields) {
    if (field.FieldNumber == number) return &field;
  }
  return nullptr;
}

// Makes slot 0 the primary index: no name, unique, and the RecordID index
// when it names no key field.
void CompletePrimaryIndex(TIndexDefinition& index) {
  index.Name.clear();
  index.Unique = true;
  // Replaces the whole entry, not only its first key field.
  if (index.FieldNumbers[0] == 0) index = MakeDefaultPrimaryIndex();
}

// The key fields up to the first 0 (or all 128): their count and the summed
// key size (each key width + 1). Raises for an unknown or BLOB field and for
// a gap after the first 0.
struct KeySum {
  int Count = 0;
  int32_t Sum = 0;
};

// For a key of RecordID and a field with key size 20, Count is 2 and Sum is 5 + 21 = 26.
KeySum SumKeyFields(const TDefinitionNames& names, const std::string& indexName, const TIndexDefinition& index,
                    const std::vector<TFieldDefinition>& fields) {
  KeySum result;
  // The count is tested before the array is read, so a key using all 128 entries does not read
  // past the end.
  while (result.Count < kMaxKeyFields && index.FieldNumbers[result.Count] != 0) {
    int32_t number = index.FieldNumbers[result.Count];
    if (number == kRecordIdFieldNumber) {
      // The system fields have fixed widths, 4 bytes here and 16 for the hash below, each plus 1,
      // and need no lookup.
      result.Sum += 5;
    } else if (number == kRecordHashFieldNumber) {
      result.Sum += 17;
    } else {
      const TFieldDefinition* field = FindByNumber(fields, number);
      if (field == nullptr) Raise(KORVEX_INVALIDIDXDESC, names, std::to_string(number), indexName);
      if (field->DataType == dtBlob) Raise(KORVEX_SEARCHCOLREQD, names, field->Name, indexName);
      result.Sum += GetFieldKeySize(*field) + 1;
    }
    ++result.Count;
  }
  // The entry at Count is already known to be 0, so the search starts one later. With numbers 3,
  // 0, 7, Count is 1 and the 7 at position 2 raises.
  for (int i = result.Count + 1; i < kMaxKeyFields; ++i) {
    if (index.FieldNumbers[i] != 0) {
      Raise(KORVEX_INVALIDIDXDESC, names, std::to_string(index.FieldNumbers[i]), indexName);
    }
  }
  return result;
}

// Name, key size and compression are fixed, whatever the caller set. Having no fields at all is
// accepted, unlike for a key index, which needs a key sum of at least 1.
void CheckTextIndex(const TDefinitionNames& names, TIndexDefinition& index,
                    const std::vector<TFieldDefinition>& fields) {
  index.Name = kFullTextIndexName;
  index.KeySize = kFullTextKeySize;
  index.Compression = kcBoth;
  index.FullText = true;
  int count = 0;
  while (count < kMaxKeyFields && index.FieldNumbers[count] != 0) {
    int32_t number = index.FieldNumbers[count];
    const TFieldDefinition* field = FindByNumber(fields, number);
    if (field == nullptr) Raise(KORVEX_INVALIDIDXDESC, names, std::to_string(number), index.Name);
    // Memo BLOBs are allowed here, though SumKeyFields refuses every BLOB as a key field.
    bool memo = field->DataType == dtBlob && field->SubType == stMemo;
    if (field->DataType != dtString && !memo) Raise(KORVEX_SEARCHCOLREQD, names, field->Name, index.Name);
    ++count;
  }
  for (int i = count + 1; i < kMaxKeyFields; ++i) {
    if (index.FieldNumbers[i] != 0) {
      Raise(KORVEX_INVALIDIDXDESC, names, std::to_string(index.FieldNumbers[i]), index.Name);
    }
  }
  index.KeyFieldCount = static_cast<uint8_t>(count);
}

// Ignores case, so a default changed from "abc" to "ABC" counts as the same.
bool SameText(const std::string& a, const std::string& b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

}  // namespace

// Strips spaces only, then cuts: "  Name  " with length 3 gives "Nam". A length of npos means no
// cut.
std::string TrimDefinitionName(const std::string& name, size_t length) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = name.find_last_not_of(' ');
  return name.substr(first, std::min(last - first + 1, length));
}

void CheckTableDefinition(const TDefinitionNames& names, uint32_t locale, bool encrypted, bool allowComputed,
                          TIndexDefinitions& indexes, int indexCount, std::vector<TFieldDefinition>& fields,
                          uint32_t blobBlockSize, uint32_t indexPageSize, const std::string& password) {
  if (encrypted) {
    // Trimmed without a cut, so a password that is too long is refused, not shortened. Spaces at
    // either end do not count, and one made only of spaces is empty.
    std::string trimmed = TrimDefinitionName(password, std::string::npos);
    if (trimmed.empty() || trimmed.size() > kMaxTablePasswordLength) Raise(KORVEX_INVALIDPASSWORD, names);
  }
  // Locale 0 skips the support check.
  if (locale != 0 && !Engine().IsLocaleSupported(locale)) Raise(KORVEX_CANNOTLOADLDDRV, names);
  if (fields.empty() || fields.size() > kMaxTableFields) Raise(KORVEX_FLDLIMIT, names);
  // indexCount leaves out the primary index, so 0 is valid.
  if (indexPageSize < kMinIndexPageSize || indexPageSize > kMaxIndexPageSize || indexCount < 0 ||
      indexCount > kMaxSecondaryIndexes) {
    Raise(KORVEX_INDEXLIMIT, names);
  }
  if (blobBlockSize < kMinBlobBlockSize || blobBlockSize > kMaxBlobBlockSize) Raise(KORVEX_BLOBLIMIT, names);
  // Has to come before the index check, which looks the fields up by number and sums their key
  // sizes.
  CheckFieldDefinitions(names, true, allowComputed, fields);
  CheckIndexDefinitions(names, indexPageSize, indexes, indexCount, fields);
}

// A caller that must keep its list when a check fails has to pass a copy.
void CheckFieldDefinitions(const TDefinitionNames& names, bool assignOffsets, bool allowComputed,
                           std::vector<TFieldDefinition>& fields) {
  // Each pair of trimmed names compared once: a field whose name another
  // field repeats is refused where the walk below reaches it.
  std::vector<std::string> trimmed;
  trimmed.reserve(fields.size());
  for (const TFieldDefinition& field : fields) trimmed.push_back(TrimDefinitionName(field.Name, kMaxFieldNameLength));
  std::vector<bool> repeated(fields.size(), false);
  // Visits each pair once, 6 comparisons for 4 fields, and marks both partners, so the error names
  // whichever comes first in the list.
  for (size_t i = 0; i < fields.size(); ++i) {
    for (size_t j = i + 1; j < fields.size(); ++j) {
      if (SameName(trimmed[i], trimmed[j])) repeated[i] = repeated[j] = true;
    }
  }
  // Kept in 32 bits so that the sum can pass the 16-bit range and still be compared with the
  // limit.
  int32_t offset = kFirstFieldOffset;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    // Moving empties trimmed[i], which is fine only because all pairs were compared above.
    field.Name = std::move(trimmed[i]);
    const std::string& name = field.Name;
    // The empty test comes first, as name[0] is read later in the same condition.
    if (name.empty() || SameName(name, "RecordID") || SameName(name, "RecordHash") ||
        !IsNameStartCharacter(name[0]) || repeated[i]) {
      Raise(KORVEX_INVALIDFIELDNAME, names, name);
    }
    // Index keys refer to fields by number, so FindByNumber needs them unique. The two system
    // numbers are exempt.
    if (field.FieldNumber != kRecordIdFieldNumber && field.FieldNumber != kRecordHashFieldNumber) {
      for (size_t j = 0; j < fields.size(); ++j) {
        if (j != i && fields[j].FieldNumber == field.FieldNumber) Raise(KORVEX_INVALIDFLDTYPE, names, name);
      }
    }
    if (field.DataType == dtUnknown) Raise(KORVEX_INVALIDFLDTYPE, names, name);
    if (IsSizedType(field.DataType)) {
      int limit = field.DataType == dtString && field.SubType == stWideChar ? kMaxWideCharFieldSize
                                                                            : kMaxStringFieldSize;
      if (field.Size < 1 || field.Size > limit) Raise(KORVEX_INVALIDFLDTYPE, names, name);
    } else {
      // A size given for a type without one is dropped, not refused.
      field.Size = 0;
    }
    // Empty text means no value is set and suits every type.
    auto suits = [&](const std::string& text) { return text.empty() || IsValidDefaultValue(text, field.DataType); };
    if (!suits(field.DefaultValue) || !suits(field.MinValue) || !suits(field.MaxValue)) {
      Raise(KORVEX_INVALIDVCHKSTRUCT, names, name);
    }
    // Level 0 passes for every type; any other level needs a BLOB field.
    if (field.Compression != 0 && (field.DataType != dtBlob || field.Compression > kMaxCompressionLevel)) {
      Raise(KORVEX_INVALIDFLDTYPE, names, name);
    }
    if (field.Calculated && !allowComputed) Raise(KORVEX_INVALIDFLDTYPE, names, name);
    // Scale is cleared before the physical values are derived, so a leftover scale on another type
    // cannot reach them.
    if (field.DataType != dtDecimal) field.Scale = 0;
    SetFieldPhysicalSize(field);
    SetFieldPhysicalDecimals(field);
    if (assignOffsets && !field.Calculated) {
      // Offsets are 16-bit: a record that outgrows them is refused as the
      // data file would refuse it.
      if (offset + field.PhysicalSize + 1 >= kRecordSizeLimit) Raise(KORVEX_RECTOOBIG, names);
      field.Offset = static_cast<uint16_t>(offset);
      // Each stored field takes its physical size plus 1: after one of size 4 the next starts 5
      // further on. Calculated fields take no room.
      offset += field.PhysicalSize + 1;
    }
  }
}

void CheckIndexDefinitions(const TDefinitionNames& names, uint32_t indexPageSize, TIndexDefinitions& indexes,
                           int indexCount, const std::vector<TFieldDefinition>& fields) {
  // Slots run from 0 to last inclusive, so a count of 2 covers slots 0, 1 and 2. The clamp keeps
  // direct callers, who skip the table check, inside the array.
  int last = std::clamp(indexCount, 0, kMaxSecondaryIndexes);
  int32_t maxSum = MaxKeySum(indexPageSize);
  for (int slot = 0; slot <= last; ++slot) {
    TIndexDefinition& index = indexes[slot];
    if (slot == 0) {
      CompletePrimaryIndex(index);
    } else {
      index.Name = TrimDefinitionName(index.Name, kMaxIndexNameLength);
      if (index.Name.empty() || !IsNameStartCharacter(index.Name[0])) {
        Raise(KORVEX_INVALIDINDEXNAME, names, {}, index.Name);
      }
      for (int other = 1; other <= last; ++other) {
        // Later slots have not been trimmed yet, so the other name is trimmed for the comparison.
        // Slot 0 has no name and is left out.
        if (other != slot && SameName(index.Name, TrimDefinitionName(indexes[other].Name, kMaxIndexNameLength))) {
          Raise(KORVEX_INDEXEXISTS, names, {}, index.Name);
        }
      }
    }
    const std::string indexName = slot == 0 ? std::string(kPrimaryIndexName) : index.Name;
    KeySum keys = SumKeyFields(names, indexName, index, fields);
    // A secondary index without key fields has sum 0 and is refused here. The upper limit depends
    // on the page size.
    if (keys.Sum < 1 || keys.Sum > maxSum) Raise(KORVEX_INVALIDKEY, names, {}, indexName);
    index.KeyFieldCount = static_cast<uint8_t>(keys.Count);
    index.KeySize = KeySizeFromSum(keys.Sum, index.Unique);
  }
  // Checked whatever indexCount is.
  CheckTextIndex(names, indexes[kFullTextSlot], fields);
}

// Picks a page size from the longest key and raises nothing itself: a field number not in the list
// adds 0.
uint32_t ComputeIndexPageSize(const std::vector<TFieldDefinition>& fields, const TIndexDefinitions& indexes,
                              int indexCount) {
  int last = std::clamp(indexCount, 0, kMaxSecondaryIndexes);
  int32_t longest = 0;
  for (int slot = 0; slot <= last; ++slot) {
    // A copy, because completing the primary index would otherwise change the caller's
    // definitions, which are const here.
    TIndexDefinition index = indexes[slot];
    if (slot == 0) CompletePrimaryIndex(index);
    int32_t sum = 0;
    for (int i = 0; i < kMaxKeyFields && index.FieldNumbers[i] != 0; ++i) {
      int32_t number = index.FieldNumbers[i];
      if (number == kRecordIdFieldNumber) {
        sum += 5;
      } else if (number == kRecordHashFieldNumber) {
        sum += 17;
      } else if (const TFieldDefinition* field = FindByNumber(fields, number)) {
        sum += GetFieldKeySize(*field) + 1;
      }
    }
    longest = std::max<int32_t>(longest, KeySizeFromSum(sum, index.Unique));
  }
  // A longest key of 256 gives 4096, 257 gives 8192 and 513 gives 16384.
  if (longest <= 256) return 4096;
  if (longest <= 512) return 8192;
  return 16384;
}

// The name is not compared, so a rename alone is no change.
bool FieldDefinitionChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField) {
  if (oldField.FieldNumber != newField.FieldNumber || oldField.DataType != newField.DataType ||
      oldField.PhysicalSize != newField.PhysicalSize || oldField.PhysicalScale != newField.PhysicalScale ||
      oldField.Required != newField.Required || oldField.CharCase != newField.CharCase ||
      oldField.Compression != newField.Compression || !SameText(oldField.DefaultValue, newField.DefaultValue) ||
      !SameText(oldField.MinValue, newField.MinValue) || !SameText(oldField.MaxValue, newField.MaxValue)) {
    return true;
  }
  // The types are equal by now. Becoming auto-increment is a change; ceasing to be so is not.
  return newField.DataType == dtInteger && newField.SubType == stAutoInc && oldField.SubType != stAutoInc;
}

bool IndexDefinitionChanged(const TDefinitionNames& names, const TIndexDefinition& oldIndex,
                            const TIndexDefinition& newIndex, const TFieldLookup& oldFields,
                            const std::vector<TFieldDefinition>& newFields) {
  // The index name is not compared. Once the key field counts match, the loop below can walk both
  // keys by one index.
  if (oldIndex.KeySize != newIndex.KeySize || oldIndex.KeyFieldCount != newIndex.KeyFieldCount ||
      oldIndex.CaseInsensitive != newIndex.CaseInsensitive || oldIndex.Unique != newIndex.Unique ||
      oldIndex.Compression != newIndex.Compression) {
    return true;
  }
  int count = std::min<int>(newIndex.KeyFieldCount, kMaxKeyFields);
  for (int i = 0; i < count; ++i) {
    int32_t number = newIndex.FieldNumbers[i];
    if (oldIndex.FieldNumbers[i] != number || oldIndex.FieldDescending[i] != newIndex.FieldDescending[i]) {
      return true;
    }
    // Declared outside the branches because newField may point to it until the end of the pass.
    TFieldDefinition systemField;
    const TFieldDefinition* newField = nullptr;
    if (number == kRecordIdFieldNumber) {
      systemField = MakeRecordIdDefinition();
      newField = &systemField;
    } else if (number == kRecordHashFieldNumber) {
      systemField = MakeRecordHashDefinition();
      newField = &systemField;
    } else {
      newField = FindByNumber(newFields, number);
    }
    // A number missing from the new fields is an error, while one missing from the old fields just
    // means the index changed.
    if (newField == nullptr) Raise(KORVEX_OUTOFRANGE, names, std::to_string(number));
    // Without a lookup function every key field counts as changed. The lookup must also answer for
    // the system field numbers, or an index on them is reported as changed.
    const TFieldDefinition* oldField = oldFields ? oldFields(number) : nullptr;
    if (oldField == nullptr || FieldDefinitionChanged(*oldField, *newField)) return true;
  }
  return false;
}

}  // namespace korvex
