// The words of a table's text index (see text_index_words.h).
#include "engine/cursor/text_index_words.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_core.h"
#include "engine/values/locale_compare.h"
#include "engine/values/value_conversion.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/index_tree.h"

namespace korvex {

namespace {

// Turns the text of string and memo fields into word keys of the full-text index, and answers
// searches over a single text with the same word splitting. The record methods go through
// IndexedFields, fetch each field's text and hand it to the word-key methods, which split it with
// SplitWords, build one key per word with BuildWordKey and change or probe the tree. Adding and
// checking leave out stop words. Since the keys are rebuilt from the text each time, removing or
// checking them depends on the text, the RecordID and the text-index parameters giving the same
// words as when the keys were added.
constexpr int kWordOffset = 3;
constexpr int kWordBytes = 61;
// Follows directly on the word: 3 + 61 = 64. Byte 0 is a constant 1 and the field number lies
// between it and the word.
constexpr int kRecordIdKeyOffset = 64;

// The object slot of a list entry holds the word's count itself, cast to a pointer; it must not be
// dereferenced.
uint32_t EntryCount(const TLocaleStringList& list, int index) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list.Objects(index)));
}

}  // namespace

bool TTextIndexWords::IsMemo(const TFieldDefinition& field) { return field.DataType == dtBlob; }

// The field numbers of the index end at the first 0. Numbers without a field, and fields that are
// neither strings nor memos, are passed over; without a table the result is empty.
std::vector<const TFieldDefinition*> TTextIndexWords::IndexedFields() const {
  std::vector<const TFieldDefinition*> fields;
  TDataTable* table = cursor_.Table();
  if (table == nullptr) return fields;
  const TIndexDefinition& index = table->GetIndexDefinition(kFullTextSlot);
  for (int16_t number : index.FieldNumbers) {
    if (number == 0) break;
    const TFieldDefinition* field = table->DataFile().FindFieldByNumber(number);
    if (field != nullptr && (field->DataType == dtString || IsMemo(*field))) fields.push_back(field);
  }
  return fields;
}

// Goes by the index definition alone: unlike IndexedFields it does not look at the field's type.
bool TTextIndexWords::IsTextIndexedField(int32_t fieldNumber) const {
  TDataTable* table = cursor_.Table();
  if (table == nullptr || fieldNumber == 0) return false;
  for (int16_t number : table->GetIndexDefinition(kFullTextSlot).FieldNumbers) {
    if (number == 0) break;
    if (number == fieldNumber) return true;
  }
  return false;
}

std::string TTextIndexWords::StringValue(const TFieldDefinition& field, const uint8_t* record) {
  const auto* text = reinterpret_cast<const char*>(record + field.Offset + 1);
  // The byte at Offset is the null flag and the text starts behind it. The length is bounded
  // because a text that fills the field need not end in a zero byte. Callers test the null flag
  // first.
  return std::string(text, strnlen(text, field.PhysicalSize));
}

void TTextIndexWords::NewList(TLocaleStringList& list) const {
  list.Clear();
  list.SetLocale(codec_.Locale());
  list.SetDuplicates(dupIgnore);
  list.SetSorted(true);
}

// Replaces the contents of `list` with the distinct words of the text, sorted by the cursor's
// locale. With `counting` each entry's object holds the word's count. `wildcard` is set for search
// expressions, whose words may end in "*"; `filterText` is set for field text, which first goes
// through the engine's text filter.
void TTextIndexWords::SplitWords(const std::string& fieldName, const std::string& text, TLocaleStringList& list,
                                 bool counting, bool wildcard, bool filterText) {
  cursor_.LoadTextIndexParams();
  TEngineCore& engine = cursor_.EngineCore();
  const std::string& table = cursor_.TableName();
  const std::string filtered = filterText ? engine.FilterTextIndexText(table, fieldName, text) : text;
  // The words are gathered in text order, then sorted once and merged: a
  // long text does not insert each word into the middle of a sorted list.
  TLocaleStringList all;
  NewList(all);
  all.SetSorted(false);
  // Equal words must survive until the merge below, or their counts could not be added up.
  all.SetDuplicates(dupAccept);
  engine.SplitTextIndexWords(table, fieldName, wildcard, counting, cursor_.GetTextIndexIncludeChars(),
                             cursor_.GetTextIndexSpaceChars(), all, filtered);
  all.SetSorted(true);
  NewList(list);
  const uint32_t locale = codec_.Locale();
  for (int i = 0; i < all.Count(); ++i) {
    const int last = list.Count() - 1;
    // After the sort equal words are neighbours, so comparing with the last entry kept is enough:
    // "b a b" is sorted to a, b, b and leaves a, b.
    if (last >= 0 && LocaleCompare(locale, list[last], all[i], 0, true) == 0) {
      if (counting) {
        // Counts stop at 65535: 65000 and 1000 give 65535, not 66000.
        const uintptr_t sum = std::min<uintptr_t>(EntryCount(list, last) + EntryCount(all, i), 65535);
        list.SetObject(last, reinterpret_cast<void*>(sum));
      }
      continue;
    }
    list.AddObject(all[i], all.Objects(i));
  }
}

bool TTextIndexWords::IsStopWord(const std::string& word) {
  int index = 0;
  return cursor_.GetTextIndexStopWords().Find(word, index);
}

// ---- Searches over one text ---------------------------------------------------------

bool TTextIndexWords::TextSearch(const std::string& fieldName, const std::string& search, const std::string& text) {
  TLocaleStringList wanted;
  TLocaleStringList words;
  SplitWords(fieldName, search, wanted, false, true, false);
  SplitWords(fieldName, text, words, false, false, true);
  const uint32_t locale = codec_.Locale();
  // All wanted words must be there, and the first one missing ends the search. A word ending in
  // "*" is compared only over the length of its prefix and is not tested as a stop word. Other
  // stop words are skipped, as the index has no keys for them, so a search of nothing but stop
  // words is true.
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& word = wanted[i];
    if (!word.empty() && word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      bool found = false;
      for (int j = 0; j < words.Count() && !found; ++j) {
        found = LocaleCompare(locale, words[j], prefix, static_cast<int>(prefix.size()), true) == 0;
      }
      if (!found) return false;
    } else if (!IsStopWord(word)) {
      int index = 0;
      if (!words.Find(word, index)) return false;
    }
  }
  return true;
}

// Adds up the counts of the matching words. With data twice, database once and base three times in
// the text, "data* base" gives 2 + 1 + 3 = 6. A word matched both by a prefix and by itself counts
// for each, so "dat* data" gives 5 there: 2 + 1 for the prefix and 2 for the word.
int32_t TTextIndexWords::TextOccurs(const std::string& fieldName, const std::string& search, const std::string& text) {
  TLocaleStringList wanted;
  TLocaleStringList words;
  SplitWords(fieldName, search, wanted, false, true, false);
  SplitWords(fieldName, text, words, true, false, true);
  const uint32_t locale = codec_.Locale();
  int64_t count = 0;
  for (int i = 0; i < wanted.Count(); ++i) {
    const std::string& word = wanted[i];
    if (!word.empty() && word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      for (int j = 0; j < words.Count(); ++j) {
        if (LocaleCompare(locale, words[j], prefix, static_cast<int>(prefix.size()), true) == 0) {
          count += EntryCount(words, j);
        }
      }
    } else if (!IsStopWord(word)) {
      int index = 0;
      if (words.Find(word, index)) count += EntryCount(words, index);
    }
  }
  // The sum is kept in 64 bits and capped only here, so it cannot turn negative in the result.
  return static_cast<int32_t>(std::min<int64_t>(count, 0x7FFFFFFF));
}

// ---- Keys ------------------------------------------------------------------------------

void TTextIndexWords::BuildWordKey(const TFieldDefinition& field, const std::string& word, int32_t recordId,
                                   uint8_t* key) const {
  // The zero fill pads words shorter than 61 bytes, so equal words give equal keys whatever the
  // buffer held before. Keys of the same field and word agree in their first 64 bytes and differ
  // only in the RecordID.
  std::memset(key, 0, kFullTextKeySize);
  key[0] = 1;
  uint16_t number = static_cast<uint16_t>(field.FieldNumber);
  if (modes_.Restructure) {
    // A restructure numbers the fields by their position in the table.
    const int32_t position = cursor_.Table()->DataFile().GetFieldPosition(field.Name);
    if (position > 0) number = static_cast<uint16_t>(position);
  }
  WordToKeyBytes(number, key + 1);
  // Cut first and upper-cased after, so spellings that differ only in case share a key.
  std::string upper = word.substr(0, kWordBytes);
  LocaleUpperCase(codec_.Locale(), upper);
  std::memcpy(key + kWordOffset, upper.data(), upper.size());
  IntegerToKeyBytes(recordId, key + kRecordIdKeyOffset);
}

void TTextIndexWords::AddWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& text,
                                  int32_t recordId, int32_t recordNumber) {
  TLocaleStringList words;
  SplitWords(field.Name, text, words, false, false, true);
  TKeyBuffer key{};
  for (int i = 0; i < words.Count(); ++i) {
    if (IsStopWord(words[i])) continue;
    BuildWordKey(field, words[i], recordId, key.data());
    // Words equal in their first 61 characters share one key.
    if (!tree.KeyExists(key.data())) tree.AddKey(key.data(), recordNumber);
  }
}

// Stop words are not left out here, unlike in AddWordKeys, so a key made before its word became a
// stop word goes too. A missing key is no error: it may belong to a stop word, or an earlier word
// with the same first 61 bytes has already removed it.
void TTextIndexWords::RemoveWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& text,
                                     int32_t recordId) {
  TLocaleStringList words;
  SplitWords(field.Name, text, words, false, false, true);
  TKeyBuffer key{};
  for (int i = 0; i < words.Count(); ++i) {
    BuildWordKey(field, words[i], recordId, key.data());
    tree.DeleteKeyIfPresent(key.data());
  }
}

// False at the first word without its key. `keys` may be null; otherwise the count is added to
// what it holds, and keys counted before a failure stay counted.
bool TTextIndexWords::CheckWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& text,
                                    int32_t recordId, int64_t* keys) {
  TLocaleStringList words;
  SplitWords(field.Name, text, words, false, false, true);
  TKeyBuffer key{};
  // Words equal in their key share it: each key counts once.
  std::set<std::string> seen;
  for (int i = 0; i < words.Count(); ++i) {
    if (IsStopWord(words[i])) continue;
    BuildWordKey(field, words[i], recordId, key.data());
    if (!tree.KeyExists(key.data())) return false;
    if (keys != nullptr && seen.emplace(reinterpret_cast<const char*>(key.data()), kFullTextKeySize).second) ++*keys;
  }
  return true;
}

// Changes only the keys that differ: from "red green" to "green blue" the key of green stays, red
// is deleted and blue added. Returns whether the tree was changed at all.
bool TTextIndexWords::UpdateWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& newText,
                                     const std::string& oldText, int32_t newRecordId, int32_t oldRecordId,
                                     int32_t recordNumber) {
  TLocaleStringList added;
  TLocaleStringList removed;
  SplitWords(field.Name, newText, added, false, false, true);
  SplitWords(field.Name, oldText, removed, false, false, true);
  // Words in both texts need no work as long as the RecordID is the same. With a new RecordID the
  // loop does not run, since every key contains the old one and must be replaced. It runs
  // backwards so that Delete(i) does not move entries still to be visited.
  for (int i = removed.Count() - 1; i >= 0 && newRecordId == oldRecordId; --i) {
    int index = 0;
    if (added.Find(removed[i], index)) {
      added.Delete(index);
      removed.Delete(i);
    }
  }
  bool changed = false;
  TKeyBuffer key{};
  // Deleting comes before adding: a removed and an added word may share a key through their first
  // 61 bytes, and in the other order the key just needed would be deleted.
  for (int i = 0; i < removed.Count(); ++i) {
    if (IsStopWord(removed[i])) continue;
    BuildWordKey(field, removed[i], oldRecordId, key.data());
    if (!tree.FindExactKey(key.data())) continue;
    tree.DeleteKey(key.data());
    changed = true;
  }
  for (int i = 0; i < added.Count(); ++i) {
    if (IsStopWord(added[i])) continue;
    BuildWordKey(field, added[i], newRecordId, key.data());
    if (tree.KeyExists(key.data())) continue;
    tree.AddKey(key.data(), recordNumber);
    changed = true;
  }
  return changed;
}

// ---- Record hooks ------------------------------------------------------------------------

std::string TTextIndexWords::StoredMemo(const TFieldDefinition& field, const uint8_t* record) {
  const std::vector<uint8_t> value = blobs_.ReadStoredValue(field, record);
  return std::string(value.begin(), value.end());
}

void TTextIndexWords::AddRecordKeys(TIndexTree& tree, const uint8_t* record, int32_t recordNumber) {
  const int32_t recordId = TRecordCodec::GetRecordID(record);
  for (const TFieldDefinition* field : IndexedFields()) {
    if (IsMemo(*field)) {
      const std::vector<uint8_t>* original = nullptr;
      const std::vector<uint8_t>* content = nullptr;
      // A memo's text comes from the modified content of its blob; a memo without any gets no keys
      // here. ReAddRecordKeys is the counterpart that reads the stored memo.
      if (blobs_.ModifiedContent(*field, record, original, content)) {
        AddWordKeys(tree, *field, std::string(content->begin(), content->end()), recordId, recordNumber);
      }
    } else if (record[field->Offset] != 0) {
      AddWordKeys(tree, *field, StringValue(*field, record), recordId, recordNumber);
    }
  }
}

bool TTextIndexWords::UpdateRecordKeys(TIndexTree& tree, const uint8_t* newRecord, const uint8_t* oldRecord,
                                       int32_t recordNumber) {
  // The keys that exist carry the old RecordID.
  const int32_t newId = TRecordCodec::GetRecordID(newRecord);
  const int32_t oldId = TRecordCodec::GetRecordID(oldRecord);
  bool changed = false;
  for (const TFieldDefinition* field : IndexedFields()) {
    if (IsMemo(*field)) {
      const std::vector<uint8_t>* original = nullptr;
      const std::vector<uint8_t>* content = nullptr;
      // A memo without modified content is passed over, and its stored text is not read.
      if (!blobs_.ModifiedContent(*field, newRecord, original, content)) continue;
      // The text indexed is the stored one, whatever the handle read.
      const std::string old = StoredMemo(*field, oldRecord);
      changed |= UpdateWordKeys(tree, *field, std::string(content->begin(), content->end()), old, newId, oldId,
                                recordNumber);
    } else {
      const bool newNull = newRecord[field->Offset] == 0;
      const bool oldNull = oldRecord[field->Offset] == 0;
      if (newNull && oldNull) continue;
      // A null counts as empty text, so going from null to a value adds all its words and going to
      // null removes them. The |= still calls UpdateWordKeys after an earlier field has changed
      // something; a short-circuiting || would skip the remaining fields.
      changed |= UpdateWordKeys(tree, *field, newNull ? std::string() : StringValue(*field, newRecord),
                                oldNull ? std::string() : StringValue(*field, oldRecord), newId, oldId, recordNumber);
    }
  }
  return changed;
}

// Memo texts are read from storage, so the record's stored blobs must still be readable when this
// runs.
void TTextIndexWords::RemoveRecordKeys(TIndexTree& tree, const uint8_t* record) {
  const int32_t recordId = TRecordCodec::GetRecordID(record);
  for (const TFieldDefinition* field : IndexedFields()) {
    if (IsMemo(*field)) {
      RemoveWordKeys(tree, *field, StoredMemo(*field, record), recordId);
    } else if (record[field->Offset] != 0) {
      RemoveWordKeys(tree, *field, StringValue(*field, record), recordId);
    }
  }
}

// Makes the keys of a record as it is stored, memos included, without needing any modified
// content.
void TTextIndexWords::ReAddRecordKeys(TIndexTree& tree, const uint8_t* record, int32_t recordNumber) {
  const int32_t recordId = TRecordCodec::GetRecordID(record);
  for (const TFieldDefinition* field : IndexedFields()) {
    if (IsMemo(*field)) {
      AddWordKeys(tree, *field, StoredMemo(*field, record), recordId, recordNumber);
    } else if (record[field->Offset] != 0) {
      AddWordKeys(tree, *field, StringValue(*field, record), recordId, recordNumber);
    }
  }
}

// A null string field has no keys and counts as present. The check ends at the first field with a
// missing key, so `keys` is the record's full count only when the result is true.
bool TTextIndexWords::CheckRecordKeys(TIndexTree& tree, const uint8_t* record, int64_t* keys) {
  const int32_t recordId = TRecordCodec::GetRecordID(record);
  for (const TFieldDefinition* field : IndexedFields()) {
    const bool present =
        IsMemo(*field)               ? CheckWordKeys(tree, *field, StoredMemo(*field, record), recordId, keys)
        : record[field->Offset] != 0 ? CheckWordKeys(tree, *field, StringValue(*field, record), recordId, keys)
                                     : true;
    if (!present) return false;
  }
  return true;
}

}  // namespace korvex
