// Engine-wide settings: file names, buffer budgets and lock timing.
//
// The defaults are written here, once; a new engine object starts with them.
// The engine takes a settings record only while it is inactive and keeps the
// limits below whatever it is given (NormalizeEngineSettings).
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// Signature text of the engine; its MD5 digest marks every table file header,
// backup file and remote frame, so every reader and writer must use the same.
inline constexpr const char* kDefaultEngineSignature = "'KORVEX Engine Signature'";

struct TEngineSettings {
  std::string EngineSignature = kDefaultEngineSignature;
  bool LargeFileSupport = false;
  std::string LockFileName = "korvex.lck";
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  std::string TableDataTempExtension = ".dat";
  std::string TableIndexTempExtension = ".idx";
  std::string TableBlobTempExtension = ".blb";
  bool CreateTempTablesInDatabase = false;
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
  uint8_t TableFilterIndexThreshhold = 1;  // percent, 0 to 100
  uint16_t TableReadLockWaitTime = 3;      // milliseconds
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  uint16_t TableMaxReadLockCount = 100;  // never 0
};

// Brings a settings record within the engine's limits: buffer sizes of at
// least 8192 (data, BLOB) and 32768 (index), counts of at least 16 (data),
// 8 (index) and 32 (BLOB), a threshold of at most 100 (a larger one gives
// `previous`'s), a read-lock count other than 0 (0 gives `previous`'s),
// extensions that begin with "." and texts of at most 255 characters.
void NormalizeEngineSettings(TEngineSettings& settings, const TEngineSettings& previous);

}  // namespace korvex
