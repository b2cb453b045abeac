// The text-index parameters a cursor keeps for its table.
#include "engine/base/data_engine.h"
#include "engine/cursor/data_cursor.h"

namespace korvex {

void TDataCursor::LoadTextIndexParams() {
  if (textParamsLoaded_) return;
  stopWords_.Clear();
  stopWords_.SetLocale(locale_);
  std::vector<std::string> words;
  GetDataEngine()->GetDefaultTextIndexParams(words, spaceChars_, includeChars_);
  for (const std::string& word : words) stopWords_.Add(word);
  textParamsChanged_ = false;
  textParamsLoaded_ = true;
}

const TLocaleStringList& TDataCursor::GetTextIndexStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

TCharSet TDataCursor::GetTextIndexSpaceChars() {
  LoadTextIndexParams();
  return spaceChars_;
}

TCharSet TDataCursor::GetTextIndexIncludeChars() {
  LoadTextIndexParams();
  return includeChars_;
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  stopWords_.Clear();
  stopWords_.SetLocale(locale_);
  if (stopWords != nullptr) {
    for (const std::string& word : *stopWords) stopWords_.Add(word);
  }
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  textParamsLoaded_ = true;
  textParamsChanged_ = true;
}

void TDataCursor::SetNewTableTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                             const TCharSet& includeChars) {
  std::vector<std::string> words;
  TCharSet space;
  TCharSet include;
  GetDataEngine()->GetDefaultTextIndexParams(words, space, include);
  if (stopWords != nullptr) words = *stopWords;
  if (spaceChars.any()) space = spaceChars;
  if (includeChars.any()) include = includeChars;
  SetTextIndexParams(&words, space, include);
}

}  // namespace korvex
