// The words of a table's text index (index slot 31) and the text searches
// over one record's text.
//
// Texts split into words with the table's space and include characters
// (words of at most 61 characters, the engine's hooks may replace a text or
// drop a word). Each word that is not a stop word has one key per record:
// byte 0 = 1, bytes 1-2 the field number, bytes 3-63 the word upper-cased with
// the table's locale, bytes 64-67 the record's RecordID. Word lists hold each
// word once, so a word repeated in a text gives one key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/locale_string_list.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TBlobHandles;
class TDataTable;
class TEngineCore;
class TIndexTree;
class TRecordCodec;
struct TCursorModes;
struct TFieldDefinition;

// What the words read of their cursor: the table and its name, the engine
// that splits texts, and the text index's parameters.
class TWordsHost {
 public:
  virtual ~TWordsHost() = default;
  // The open table, nullptr while closed.
  virtual TDataTable* Table() const = 0;
  virtual const std::string& TableName() const = 0;
  virtual TEngineCore& EngineCore() const = 0;
  // Stop words and character sets (loaded on first use).
  virtual void LoadTextIndexParams() = 0;
  virtual const TLocaleStringList& GetTextIndexStopWords() = 0;
  virtual TCharSet GetTextIndexSpaceChars() = 0;
  virtual TCharSet GetTextIndexIncludeChars() = 0;
};

class TTextIndexWords {
 public:
  // The modes, codec and BLOB handles are the cursor's own.
  TTextIndexWords(TWordsHost& host, const TCursorModes& modes, const TRecordCodec& codec, TBlobHandles& blobs)
      : cursor_(host), modes_(modes), codec_(codec), blobs_(blobs) {}

  bool IsTextIndexedField(int32_t fieldNumber) const;
  // Splits a text into the list (sorted, each word once); with counting each
  // entry's object counts its occurrences, else it is the word's position.
  // Field texts pass the engine's text filter first; search texts do not.
  void SplitWords(const std::string& fieldName, const std::string& text, TLocaleStringList& list, bool counting,
                  bool wildcard, bool filterText);
  // TEXTSEARCH: every word of the search text is in the field's text (a
  // word ending in '*' matches words that begin with the rest; stop words
  // are skipped). TEXTOCCURS: the occurrences of the search words.
  bool TextSearch(const std::string& fieldName, const std::string& search, const std::string& text);
  int32_t TextOccurs(const std::string& fieldName, const std::string& search, const std::string& text);

  // Record hooks on the text index's tree. Memo fields take their texts from
  // the BLOB handles the record's fields hold (modified ones), or from the
  // BLOB file for a stored record (RemoveRecordKeys, ReAddRecordKeys,
  // CheckRecordKeys).
  void AddRecordKeys(TIndexTree& tree, const uint8_t* record, int32_t recordNumber);
  bool UpdateRecordKeys(TIndexTree& tree, const uint8_t* newRecord, const uint8_t* oldRecord, int32_t recordNumber);
  void RemoveRecordKeys(TIndexTree& tree, const uint8_t* record);
  void ReAddRecordKeys(TIndexTree& tree, const uint8_t* record, int32_t recordNumber);
  // True when every key of the record is there; `keys` (when given) grows
  // by the number of keys the record has.
  bool CheckRecordKeys(TIndexTree& tree, const uint8_t* record, int64_t* keys = nullptr);

 private:
  // The text-indexed fields of the table, in key-field order.
  std::vector<const TFieldDefinition*> IndexedFields() const;
  static bool IsMemo(const TFieldDefinition& field);
  static std::string StringValue(const TFieldDefinition& field, const uint8_t* record);
  void NewList(TLocaleStringList& list) const;
  bool IsStopWord(const std::string& word);
  void BuildWordKey(const TFieldDefinition& field, const std::string& word, int32_t recordId, uint8_t* key) const;
  void AddWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& text, int32_t recordId,
                   int32_t recordNumber);
  void RemoveWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& text, int32_t recordId);
  bool UpdateWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& newText,
                      const std::string& oldText, int32_t newRecordId, int32_t oldRecordId, int32_t recordNumber);
  bool CheckWordKeys(TIndexTree& tree, const TFieldDefinition& field, const std::string& text, int32_t recordId,
                     int64_t* keys);
  // A stored memo's text, or its handle's content.
  std::string StoredMemo(const TFieldDefinition& field, const uint8_t* record);

  TWordsHost& cursor_;
  const TCursorModes& modes_;
  const TRecordCodec& codec_;
  TBlobHandles& blobs_;
};

}  // namespace korvex
