// The options a statement's text gives besides its clauses: the table
// options of CREATE and ALTER TABLE (each with whether the text gave it)
// and the options of the index, import, export and transaction statements.
// The parser fills them; validation and the definition statements read
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/text_primitives.h"

namespace korvex {

struct TStatementOptions {
  // ---- table options -------------------------------------------------------
  uint32_t LocaleId = 0;
  bool LocaleGiven = false;
  uint32_t IndexPageSize = 4096;
  bool IndexPageSizeGiven = false;
  uint32_t BlobBlockSize = 512;
  bool BlobBlockSizeGiven = false;
  std::string Description;
  bool DescriptionGiven = false;
  uint16_t UserMajorVersion = 1;
  bool UserMajorVersionGiven = false;
  uint16_t UserMinorVersion = 0;
  bool UserMinorVersionGiven = false;
  int32_t LastAutoInc = -1;
  bool LastAutoIncGiven = false;
  bool Encrypted = false;
  std::string Password;
  bool EncryptionGiven = false;
  std::unique_ptr<std::vector<std::string>> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars;
  bool SpaceCharsGiven = false;
  TCharSet IncludeChars;
  bool IncludeCharsGiven = false;
  bool NoBackup = false;
  bool TableOptionsChanged = false;

  // ---- statement options ---------------------------------------------------
  bool IfExists = false;
  bool IfNotExists = false;
  std::string NewTableName;
  std::string IndexName;
  bool ForceIndexRebuild = false;
  bool ExclusiveImportExport = false;
  std::string FileName;
  char Delimiter = ',';
  bool WithHeaders = false;
  std::unique_ptr<std::vector<std::string>> ColumnNames;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  char DecimalSeparator = '.';
  int32_t CommitInterval = 0;
  bool CommitIntervalGiven = false;
  bool CommitFlush = false;
  std::unique_ptr<std::vector<std::string>> TransactionTables;
};

}  // namespace korvex
