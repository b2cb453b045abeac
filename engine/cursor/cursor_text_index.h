// TCursorTextIndex: a table's text index seen from a cursor: the words of
// the text-indexed fields, a stored record's keys in the index, and the
// index's parameters (stop words, space and include characters) kept in a
// chain of the index file (cursor_blobs.cpp, text_index_params.cpp).
//
// TDataCursor is one, and the host of its text index words; the parameters are loaded on first use (the engine's
// defaults for a table that keeps none) and written back when the cursor
// closes after a change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/pending_gate.h"
#include "engine/cursor/text_index_words.h"
#include "engine/values/locale_string_list.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TCursorSide;
class TOpenTable;
class TRecordWriter;

class TCursorTextIndex : public TWordsHost {
 public:
  TCursorTextIndex(const TCursorTextIndex&) = delete;
  TCursorTextIndex& operator=(const TCursorTextIndex&) = delete;

  TTextIndexWords& TextWords();
  // The words of a text of the field (text_index_words.h).
  void SplitTextWords(const std::string& fieldName, const std::string& text, TLocaleStringList& list, bool counting,
                      bool wildcard);
  // TEXTSEARCH and TEXTOCCURS over one text of a field.
  bool TextSearch(const std::string& fieldName, const std::string& search, const std::string& text);
  int32_t TextOccurs(const std::string& fieldName, const std::string& search, const std::string& text);
  // A stored record's words (memos read from the BLOB file) added to,
  // removed from or checked in the text index (repair, verify, restructure).
  // The check adds the number of keys the record has to `keys`.
  void ReAddTextIndexKeys(const uint8_t* record, int32_t recordNumber);
  void RemoveTextIndexKeys(const uint8_t* record);
  bool CheckTextIndexKeys(const uint8_t* record, int64_t* keys = nullptr);
  // The text index's tree is sound and holds exactly `keys` keys (the sum
  // CheckTextIndexKeys gave over every live record); true without one.
  bool VerifyTextIndex(int64_t keys);

  // The parameters, loaded on first use (TWordsHost).
  void LoadTextIndexParams() override;
  const TLocaleStringList& GetTextIndexStopWords() override;
  TCharSet GetTextIndexSpaceChars() override;
  TCharSet GetTextIndexIncludeChars() override;
  // Replaces the parameters (no list clears the stop words) and marks them
  // changed.
  void SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  bool TextIndexParamsChanged() const { return textParamsChanged_; }
  // The parameters go to the index file again at close (the table was
  // emptied).
  void MarkTextIndexParamsChanged() { textParamsChanged_ = true; }
  // The parameter chain of the index file; a damaged chain raises
  // KORVEX_INDEXCORRUPT.
  void ReadTextIndexParams(uint32_t first, std::vector<std::string>& words);
  void WriteTextIndexParamsToFile();
  // First page of the parameter chain in the index file (0: none).
  uint32_t GetTextIndexParamPage() const;
  void SetTextIndexParamPage(uint32_t page);
  // The parameters a new table starts with: the engine's defaults, replaced
  // by a given stop-word list and by non-empty character sets.
  void SetNewTableTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                  const TCharSet& includeChars);

 protected:
  // The cursor's open table, its text index words and its record writer
  // (the text index's tree).
  TCursorTextIndex(const TOpenTable& table, TPendingGate<TTextIndexWords>& words, TPendingGate<TRecordWriter>& writer)
      : table_(table), words_(words), writer_(writer) {}
  ~TCursorTextIndex() override = default;
  // The cursor's side: it reads the table's parameters (cursor_side.h).
  virtual TCursorSide& CursorSide() const = 0;
  TLocaleStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
  bool textParamsLoaded_ = false;
  bool textParamsChanged_ = false;

 private:
  const TOpenTable& table_;
  TPendingGate<TTextIndexWords>& words_;
  TPendingGate<TRecordWriter>& writer_;
};

}  // namespace korvex
