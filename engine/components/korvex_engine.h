// TKORVEXEngine: the one component through which a process owns the engine.
//
// It makes and frees the engine object (TDataEngine), keeps every
// engine-wide setting (defaults set in one place, SetEngineDefaults), keeps
// the registry of session components and the auto-session numbers, switches
// the engine on and off, and turns the engine's hooks into component events.
//
// One per process: the unit makes the first on first use (GetEngineComponent);
// TKORVEXEngine::Create hands out that same object once more, and a third
// share is refused with "An engine component already exists". Each share is
// given back with Free; the last one deactivates the engine, frees every
// registered session (last registered first) and the engine object.
//
// Settings guarded while active raise "Cannot perform this operation when the
// engine is active" when the value would change, and keep their value; while a
// form is being read they only store. The session list and the auto-session
// numbers are kept under the component's lock.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/components/component.h"
#include "engine/components/korvex_functions.h"
#include "engine/components/korvex_params.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_server.h"
#include "engine/storage/engine_settings.h"
#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"
#include "platform/dataset/dataset.h"

namespace korvex::components {

using platform::dataset::TFieldType;

inline constexpr const char* kEngineVersionText = "4.26 Build 3";
// The engine's built-in password: the default of the settings that hold a
// password, never written to a log.
inline constexpr const char* kDefaultEnginePassword = "quillbarrow";

enum TEngineType { etClient, etServer };

class TKORVEXSession;
class TKORVEXDatabase;
class TKORVEXRecord;

class TKORVEXEngine : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TKORVEXEngine& sender)>;

  // One share of the process's engine component (see above).
  static TKORVEXEngine* Create();
  static void Free(TKORVEXEngine* engine);

  TDataEngine& Engine() const { return *engine_; }

  bool Active() const;
  void SetActive(bool active);
  std::string EngineVersion() const { return kEngineVersionText; }
  void SetEngineVersion(const std::string&) {}

  TEngineType EngineType() const { return engineType_; }
  void SetEngineType(TEngineType type);
  const std::string& EngineSignature() const { return settings_.EngineSignature; }
  void SetEngineSignature(const std::string& text);
  bool LargeFileSupport() const { return settings_.LargeFileSupport; }
  void SetLargeFileSupport(bool on);
  bool FilterRecordCounts = true;  // read by data sets counting filtered records
  const std::string& LockFileName() const { return settings_.LockFileName; }
  void SetLockFileName(const std::string& name);
  bool CreateTempTablesInDatabase() const { return settings_.CreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool on);
  // Every numeric and extension setting of the table: reads and writes by
  // the same rules (buffer minimums, threshold at most 100, a read-lock
  // count other than 0, extensions beginning with ".").
  const TEngineSettings& Settings() const { return settings_; }
  // Changes one or more settings at once by the rules above (refused while
  // active when anything would change).
  void ChangeSettings(const std::function<void(TEngineSettings&)>& change);
  void SetTableDataExtension(const std::string& value) {
    ChangeSettings([&](TEngineSettings& s) { s.TableDataExtension = value; });
  }
  void SetMaxTableIndexBufferSize(int32_t value) {
    ChangeSettings([&](TEngineSettings& s) { s.MaxTableIndexBufferSize = value; });
  }
  void SetTableFilterIndexThreshhold(uint8_t value) {
    ChangeSettings([&](TEngineSettings& s) { s.TableFilterIndexThreshhold = value; });
  }
  void SetTableMaxReadLockCount(uint16_t value) {
    ChangeSettings([&](TEngineSettings& s) { s.TableMaxReadLockCount = value; });
  }

  // Server settings, handed to the engine at activation only.
  const TServerSettings& ServerSettings() const { return server_; }
  void ChangeServerSettings(const std::function<void(TServerSettings&)>& change);

  // ---- Events
  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  // Hook events: assigning one (only while inactive) makes the engine call
  // it in place of its own processing (an exception from a compression event
  // becomes engine error 15001 or 15002); clearing it gives the processing back.
  using TCryptoInitEvent = std::function<std::vector<uint8_t>(TKORVEXEngine&, const uint8_t* key, int32_t keyLength)>;
  using TCryptoBlockEvent = std::function<void(TKORVEXEngine&, std::vector<uint8_t>& context, uint8_t* block)>;
  using TCryptoResetEvent = std::function<void(TKORVEXEngine&, std::vector<uint8_t>& context)>;
  using TCompressEvent =
      std::function<std::vector<uint8_t>(TKORVEXEngine&, const uint8_t* in, int32_t inBytes, int level)>;
  using TDecompressEvent = std::function<std::vector<uint8_t>(TKORVEXEngine&, const uint8_t* in, int32_t inBytes)>;
  using TTextIndexFilterEvent = std::function<void(TKORVEXEngine&, const std::string& tableName,
                                                   const std::string& fieldName, std::string& textToIndex)>;
  using TTextIndexTokenFilterEvent =
      std::function<void(TKORVEXEngine&, const std::string& tableName, const std::string& fieldName,
                         const std::string& token, bool& include)>;
  void SetOnCryptoInit(TCryptoInitEvent event);
  void SetOnEncryptBlock(TCryptoBlockEvent event);
  void SetOnDecryptBlock(TCryptoBlockEvent event);
  void SetOnCryptoReset(TCryptoResetEvent event);
  void SetOnCompress(TCompressEvent event);
  void SetOnDecompress(TDecompressEvent event);
  void SetOnTextIndexFilter(TTextIndexFilterEvent event);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event);

  // Server notifications (a server engine only), read at each call.
  std::function<void(TKORVEXEngine&)> OnServerStart, OnServerStop;
  std::function<void(TKORVEXEngine&, const TServerLogRecord& logRecord)> OnServerLogEvent;
  std::function<void(TKORVEXEngine&, int32_t& logCount)> OnServerLogCount;
  std::function<void(TKORVEXEngine&, int32_t number, TServerLogRecord& logRecord)> OnServerLogRecord;
  std::function<void(TKORVEXEngine&, bool isEncrypted, const std::string& connectAddress, std::any& userData)>
      OnServerConnect, OnServerReconnect;
  std::function<void(TKORVEXEngine&, const std::string& userName, std::any& userData)> OnServerLogin;
  std::function<void(TKORVEXEngine&, std::any& userData)> OnServerLogout;
  std::function<void(TKORVEXEngine&, std::any& userData, const std::string& lastConnectAddress)> OnServerDisconnect;
  std::function<void(TKORVEXEngine&, const std::string& eventName, bool& completed)> OnServerScheduledEvent;

  // ---- Custom functions and server procedures
  TKORVEXFunctions& Functions() { return functions_; }
  // A call of a custom function: its arguments in FunctionParams, the
  // result (Null at first) in Result.
  std::function<void(TKORVEXEngine& sender, const std::string& functionName, TKORVEXParams& functionParams,
                     TVariant& result)>
      OnCustomFunction;
  // A client called a server procedure: its parameters are in the calling
  // session's RemoteParams, which go back as the reply's.
  std::function<void(TKORVEXEngine& sender, TKORVEXSession& serverSession, const std::string& procedureName)>
      OnServerProcedure;
  // The relays the engine calls (the custom function's call record, see
  // exp_evaluator.h; a server procedure's parameters in their wire form).
  std::any CustomFunctionRelay(const std::string& functionName, const std::any& call);
  void ServerProcedureRelay(TSessionInternalMode* serverSession, const std::string& procedureName,
                            std::vector<uint8_t>& parameters, std::vector<uint8_t>& results);
  // The session component wrapping an engine session (made once per engine
  // session, freed with the engine component).
  TKORVEXSession& SessionWrapper(TDataSession* engineSession);

  // ---- Triggers and write errors
  // Around every insert, update and delete: the session and database
  // components of the engine's session and directory, the table's name and
  // the record. A before-trigger changes the record that is written by
  // setting its fields; an after-trigger sees it as written. An exception
  // other than the engine's becomes engine error 11314.
  using TTriggerEvent = std::function<void(TKORVEXEngine& sender, TKORVEXSession& session,
                                           TKORVEXDatabase& database, const std::string& tableName,
                                           TKORVEXRecord& currentRecord)>;
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger;
  TTriggerEvent BeforeDeleteTrigger, AfterDeleteTrigger;
  // A failed insert, update or delete: the action (fail at first) says
  // whether the engine fails, aborts or retries it.
  using TWriteErrorEvent = std::function<void(TKORVEXEngine& sender, TKORVEXSession& session,
                                              TKORVEXDatabase& database, const std::string& tableName,
                                              TKORVEXRecord& currentRecord, const std::exception& error,
                                              platform::dataset::TDataAction& action)>;
  TWriteErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  void TriggerRelay(TTriggerKind kind, TSessionInternalMode* session, uint8_t* oldRecord, uint8_t* newRecord,
                    int32_t recordNumber, TDataCursor* cursor, TDataDirectory* directory);
  void ErrorRelay(TErrorTriggerKind kind, TSessionInternalMode* session, int& action, const std::exception& error,
                  void* buffer, int32_t recordNumber, TDataCursor* cursor, TDataDirectory* directory);
  // The database component wrapping an engine directory of a session
  // wrapper (made once, owned by the session component).
  TKORVEXDatabase& DatabaseWrapper(TKORVEXSession& session, TDataDirectory* directory);

  // ---- Sessions
  void RegisterSession(TKORVEXSession* session);
  void UnregisterSession(TKORVEXSession* session);
  std::vector<TKORVEXSession*> Sessions();
  // Case-insensitive; an empty name is the default session; none: nullptr.
  TKORVEXSession* FindSession(const std::string& name);
  // The same, raising "Session name '%s' is not valid".
  TKORVEXSession& SessionByName(const std::string& name);
  int ReserveAutoSessionNumber();
  void ReleaseAutoSessionNumber(int number);
  // Last registered first.
  void DeactivateSessions();
  void FreeSessions();
  void CheckEngineInactive() const;
  // Writes the defaults of every setting and clears every hook.
  void SetEngineDefaults();

 protected:
  void Loaded() override;

 private:
  friend TKORVEXEngine& GetEngineComponent();
  TKORVEXEngine();
  ~TKORVEXEngine() override;
  void InstallServerRelays();
  // The custom-function, trigger and error relays go into the engine's
  // hooks before each activation.
  void InstallComponentRelays();
  // The wrappers of engine sessions and directories go with the sessions.
  void FreeWrappers();
  void SetHooks(const std::function<void(TServiceHooks&)>& change);

  std::unique_ptr<TDataEngine> engine_;
  TEngineType engineType_ = etClient;
  TEngineSettings settings_;
  TServerSettings server_;
  TServiceHooks hooks_;
  std::recursive_mutex lock_;
  std::vector<TKORVEXSession*> sessions_;
  std::set<int> autoSessionNumbers_;
  bool streamedActive_ = false;
  TKORVEXFunctions functions_{this};
  std::vector<std::pair<TDataSession*, TKORVEXSession*>> sessionWrappers_;
  std::vector<std::pair<TDataDirectory*, TKORVEXDatabase*>> databaseWrappers_;
};

// The process's engine component and default session ("Default"), made on
// first use.
TKORVEXEngine& GetEngineComponent();
TKORVEXSession& GetDefaultSession();
// The unit's end: frees its share of the engine component (every session
// with it when no other share is held). The next use starts afresh.
void ShutdownEngineComponents();
// The same without making them (nullptr when none), for components going away.
TKORVEXEngine* ExistingEngineComponent();
TKORVEXSession* ExistingDefaultSession();

// Builds and raises the engine's exception for a code, through the engine's
// one raise entry.
[[noreturn]] void RaiseEngineError(uint16_t code);

// The framework's field type of an engine type and subtype, and back.
TFieldType FieldTypeOfEngineType(uint8_t engineType, uint8_t subType);
void EngineTypeOfFieldType(TFieldType fieldType, uint8_t& engineType, uint8_t& subType);
// One engine field descriptor as a data-set field definition: number, name,
// type, size (declared size of strings and bytes, decimals of BCD, else 0)
// and the required flag.
platform::dataset::TFieldDef DecodeFieldDescriptor(const TFieldDefinition& descriptor);

// Errors of the components: the framework's database error.
using EComponentError = platform::dataset::EDatabaseError;

}  // namespace korvex::components
