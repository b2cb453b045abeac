// TEngineCore: the storage half of the engine object of a process.
//
// It holds the engine-wide settings and signature, the error context with the
// single raise entry of the engine, the locale list, the registries of memory
// and physical files, the activation values and the service hooks: all that
// the value, file and table layers need of the engine. The engine object
// itself (TEngineCore, the session layer) adds activation, sessions and the
// server; it is the only kind of core made. Storage routines that have no
// core at hand reach it through GetEngineCore().
//
// Settings and hooks change only while the engine is inactive, so they are
// read without a lock. Each lock guards one thing: the format lock the
// process-wide format settings, the error lock (re-entrant) the error context,
// each registry lock its list of files. Registry operations take a file's
// access lock inside the registry lock, never the other way round; no path
// holds two of the engine's locks except a raise inside another operation. A
// raise holds the error lock from clearing the context until the exception
// has been built. The pending operating-system and socket errors belong to
// the calling thread.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_settings.h"
#include "engine/storage/service_hooks.h"
#include "engine/values/data_locale.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/format_settings.h"

namespace korvex {

class TBaseFile;
class TDataLocale;
class TLocaleStringList;

// Lock-region layout fixed at activation from the lock top value T and the
// record limit (the lock file lays its regions out downwards from T).
struct TLockLayout {
  uint64_t LockTop = 0;  // T
  int64_t HeaderRegionLength = 65535;
  int64_t TransRegionLength = 4096;  // one byte per table slot
  int64_t TableRegionLength = 65535;
  int64_t AllTablesRegionLength = int64_t{4096} * 65535;
  uint64_t HeaderRegionStart = 0;     // T - 65,535
  uint64_t CommonBase = 0;            // T - 65,535 - 4,096
  uint64_t WholeTableLockStart = 0;   // T - MaxRecordCount
  int32_t SemaphoreCount = 1024;
};

class TEngineCore {
 public:
  virtual ~TEngineCore();
  TEngineCore(const TEngineCore&) = delete;
  TEngineCore& operator=(const TEngineCore&) = delete;


  // ---- Settings --------------------------------------------------------------

  // Text of the refusal when a setting is changed while the engine is active.
  static constexpr const char* kActiveEngineText = "Cannot perform this operation when the engine is active";

  const TEngineSettings& Settings() const { return settings_; }
  // Takes a settings record, kept within the engine's limits; raises
  // platform::Exception(kActiveEngineText) while the engine is active.
  void SetSettings(TEngineSettings settings);
  // Stores the signature text and its MD5 digest (same refusal while active).
  void SetSignature(const std::string& text);
  const std::array<uint8_t, 16>& SignatureDigest() const { return signatureDigest_; }

  bool IsServer() const { return isServer_; }
  void SetIsServer(bool isServer);
  bool Active() const { return active_; }

  // Text of a table format version byte ("4.00" for 6), empty for unknown bytes.
  static std::string GetVersionText(uint8_t versionByte);
  static bool IsUpgradableVersion(uint8_t versionByte) { return versionByte <= 6; }

  // ---- Activation values ---------------------------------------------------------
  // Fixed when the engine object activates (TEngineCore::Activate).

  int64_t MaxFileSize() const { return maxFileSize_; }
  uint32_t MaxRecordCount() const { return maxRecordCount_; }
  const TLockLayout& LockLayout() const { return lockLayout_; }
  const std::string& LockFileName() const { return lockFileName_; }
  bool OldPlatform() const { return oldPlatform_; }
  // A pseudo-random number below range (0 when range is 0); any thread may
  // call it. Each thread has a generator of its own, seeded at its first
  // call from the one seeded at activation.
  uint32_t RandomNumber(uint32_t range);


  // ---- Locales -----------------------------------------------------------------
  // The list: "ANSI Standard" (id 0, bytewise) first, then the system's
  // locales sorted by name. Built once before any session exists.

  void LoadLocales();
  void FreeLocales();
  const std::vector<std::unique_ptr<TDataLocale>>& Locales() const { return locales_; }
  bool IsLocaleSupported(uint32_t localeId) const;
  // Names compare without regard to case.
  bool LocaleExists(const std::string& name) const;
  // 0 when no entry has the name (as for "ANSI Standard").
  uint32_t FindLocaleByName(const std::string& name) const;
  // The character order table of the first entry with the id, else that of
  // "ANSI Standard" (the identity).
  const std::array<uint8_t, 256>& GetLocaleCharOrder(uint32_t localeId);
  // The format settings of a locale, handed to the conversions that need
  // them (locale 0: AnsiFormatSettings()).
  TFormatSettings GetLocaleSettings(uint32_t localeId) const;

  // ---- Service hooks -----------------------------------------------------------

  // Installs every hook at once (the engine component does it when it makes
  // the engine object); refused while the engine is active.
  void SetServiceHooks(TServiceHooks hooks);
  const TServiceHooks& ServiceHooks() const { return hooks_; }

  // A cipher context for the key: the hook's, else Blowfish keyed with it.
  std::unique_ptr<TCipherContext> CryptoInit(const uint8_t* key, int32_t keyLength);
  // One 8-byte block in place.
  void EncryptBlock(TCipherContext& context, uint8_t* block);
  void DecryptBlock(TCipherContext& context, uint8_t* block);
  void CryptoReset(TCipherContext& context);
  // The whole 8-byte blocks of the buffer as one chain, the tail untouched,
  // then the context reset (also when a block fails).
  void EncryptBuffer(TCipherContext& context, void* buffer, int32_t length);
  void DecryptBuffer(TCipherContext& context, void* buffer, int32_t length);

  // Raise KORVEX_COMPRESS / KORVEX_UNCOMPRESS for any failure inside.
  std::vector<uint8_t> CompressBuffer(const void* source, int32_t count, int level);
  // Content beyond maxOutput is a failure.
  std::vector<uint8_t> DecompressBuffer(const void* source, int32_t count, size_t maxOutput = size_t{1} << 30);
  // Appends the content to `output` (grown only by what the content needs);
  // on failure `output` is as it was.
  void DecompressAppend(const void* source, int32_t count, std::vector<uint8_t>& output, size_t maxOutput);

  // The text to index: the hook's replacement, else (also when it fails) the
  // text given.
  std::string FilterTextIndexText(const std::string& tableName, const std::string& fieldName,
                                  const std::string& text);
  // Whether a word is indexed: true without the hook or when it fails.
  bool FilterTextIndexToken(const std::string& tableName, const std::string& fieldName, const std::string& word);
  // Clears the list and adds the words of the text (at most 61 characters
  // each). An entry's object is the word's offset in the text, or in count
  // mode its number of occurrences (at most 65,535).
  void SplitTextIndexWords(const std::string& tableName, const std::string& fieldName, bool allowWildcard,
                           bool countMode, const TCharSet& includeSet, const TCharSet& spaceSet,
                           TLocaleStringList& list, const std::string& text);
  void GetDefaultTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceSet, TCharSet& includeSet) const;
  TCharSet GetDefaultSpaceChars() const;
  TCharSet GetDefaultIncludeChars() const;

  void LoadCustomFunctions();
  void FreeCustomFunctions();
  const std::vector<TCustomFunctionDefinition>& CustomFunctions() const { return customFunctions_; }
  // Case-insensitive; nullptr when none has the name.
  const TCustomFunctionDefinition* FindCustomFunction(const std::string& name) const;
  // Empty without the hook.
  std::any CallCustomFunction(const std::string& name, const std::any& parameters);

  void DoTrigger(TTriggerKind kind, TSessionInternalMode* session, uint8_t* oldRecord, uint8_t* newRecord,
                 int32_t recordNumber, TDataCursor* cursor, TDataDirectory* directory);
  void DoErrorTrigger(TErrorTriggerKind kind, TSessionInternalMode* session, int& action,
                      const std::exception& error, void* buffer, int32_t recordNumber, TDataCursor* cursor,
                      TDataDirectory* directory);

  // ---- Errors ---------------------------------------------------------------

  // Records the code and its names in the error context and raises
  // EKORVEXEngineError. Texts not relevant to the code are passed empty and
  // numbers as 0.
  [[noreturn]] void RaiseError(uint16_t code, const std::string& serverAddress, const std::string& userName,
                               const std::string& databaseName, const std::string& tableName,
                               const std::string& fieldName, const std::string& indexName,
                               const std::string& messageText, const std::string& procedureName,
                               const std::string& eventName, int32_t line, int32_t column);
  // The same with the names given by member: RaiseError(KORVEX_KEYVIOL,
  // {.TableName = "Clients", .IndexName = "ByName"}).
  [[noreturn]] void RaiseError(uint16_t code, const TErrorNames& names);
  [[noreturn]] void RaiseError(uint16_t code);

  // The formatted text of a code from the current error context, at most 254
  // characters; "An unknown error occurred" for a code without a text.
  std::string BuildErrorMessage(uint16_t code) const;
  // Symbolic name of a code, empty when it has none.
  static std::string GetErrorName(uint16_t code);
  // Code of an engine error, KORVEX_OSUNKNOWN for any other exception.
  static uint16_t GetExceptionErrorCode(const std::exception& exception);

  // Engine code of the calling thread's last operating-system error, also kept
  // (with the system's own number) as the thread's pending error.
  static int32_t MapLastOSError();
  // Stores an already mapped operating-system error (engine code and the
  // system's own number) as the calling thread's pending error.
  static void SetPendingOSError(int32_t engineCode, int32_t systemErrorNumber);
  // Socket error number to report with the calling thread's next raise.
  static void SetPendingSocketError(int32_t socketError);
  static int32_t PendingOSError();
  static int32_t PendingSocketError();

  // The steps of a raise (the context is shared by all threads).
  void LockErrorContext() const { errorLock_.lock(); }
  void UnlockErrorContext() const { errorLock_.unlock(); }
  void ClearErrorContext();
  void SetErrorContext(uint16_t code, const TErrorNames& names);
  // The current context; read it only while holding the error lock.
  const TErrorContext& ErrorContext() const { return errorContext_; }

  // ---- File registry ---------------------------------------------------------
  // Every base file that is open, or that must outlive its last close (memory
  // files), is kept here under its name: names compare trimmed and without
  // regard to case. Results are handle numbers or 0 on success and negative
  // engine error codes on failure; nothing here raises.

  int32_t CreateFile(const std::string& name, bool inMemory, bool temporary, bool hidden, TBaseFile*& file);
  int32_t OpenFile(const std::string& name, bool inMemory, bool hidden, bool temporary, bool exclusive,
                   bool& readOnly, bool& readOnlyForced, TBaseFile*& file);
  // 0, or -11010 when the object is not registered or has no open handle.
  int32_t CloseFile(TBaseFile* file, bool inMemory, int32_t handle);
  int32_t RenameFile(const std::string& oldName, bool inMemory, const std::string& newName);
  int32_t DeleteFile(const std::string& name, bool inMemory);
  bool FileExists(const std::string& name, bool inMemory);
  // Binary search of a registry; the caller holds that registry's lock.
  bool FindFile(const std::string& name, bool inMemory, int32_t& index);
  // Plain names (no folder) of the files that match the mask.
  void ListFiles(bool inMemory, const std::string& mask, std::vector<std::string>& list, bool withExtension);
  // A name no file of that kind has yet: the folder, the first five digits of
  // the calling thread's id, a number and the extension. The file is created
  // (empty) in the same step, so two threads or processes never get the same.
  std::string GetUniqueFileName(const std::string& folder, const std::string& extension, bool inMemory);
  size_t RegisteredFileCount(bool inMemory);

  // ---- Copy streams ------------------------------------------------------------
  int32_t CopyToFile(TBaseFile* source, int32_t sourceHandle, int step, const TCopyProgress& progress, int level,
                     const std::string& destName, bool inMemory);
  int32_t CopyFromFile(TBaseFile* dest, int32_t destHandle, int step, const TCopyProgress& progress,
                       const std::string& sourceName, bool inMemory);
  int32_t CopyToEngineFile(TBaseFile* source, int32_t sourceHandle, int step, const TCopyProgress& progress,
                           int level, TBaseFile* dest, int32_t destHandle);
  int32_t CopyFromEngineFile(TBaseFile* dest, int32_t destHandle, int step, const TCopyProgress& progress,
                             int64_t size, TBaseFile* backup, int32_t backupHandle);
  int32_t SkipEngineFileStream(TBaseFile* backup, int32_t backupHandle, int64_t size);

 protected:
  TEngineCore();

  void CheckInactive() const;
  void FreeRegistry(bool inMemory);

  int64_t maxFileSize_ = 0;
  uint32_t maxRecordCount_ = 0;
  TLockLayout lockLayout_;
  std::string lockFileName_;
  bool oldPlatform_ = false;
  std::mutex randomLock_;
  std::mt19937 random_;
  TEngineSettings settings_;
  bool isServer_ = false;
  bool active_ = false;

 private:
  struct FileRegistry {
    std::mutex lock;
    std::vector<std::unique_ptr<TBaseFile>> files;  // sorted by name
  };

  FileRegistry& Registry(bool inMemory) { return inMemory ? memoryFiles_ : physicalFiles_; }
  std::unique_ptr<TBaseFile> NewBaseFile(bool inMemory, const std::string& name);
  void SetSignatureDigest();

  std::vector<std::unique_ptr<TDataLocale>> locales_;
  TServiceHooks hooks_;
  std::vector<TCustomFunctionDefinition> customFunctions_;
  FileRegistry memoryFiles_;
  FileRegistry physicalFiles_;
  std::array<uint8_t, 16> signatureDigest_{};
  mutable std::recursive_mutex errorLock_;
  TErrorContext errorContext_;
};

// The process's engine core (the first engine object made), nullptr before
// one has been made.
TEngineCore* GetEngineCore();

}  // namespace korvex
