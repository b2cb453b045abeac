/*
 * Runs the single engine component of the process: its shared lifetime, its settings, its sessions
 * and the passage of engine calls to the component's events. Settings and hooks are collected here
 * while the engine is inactive and handed to the data engine before or at activation. Once active,
 * the engine calls back through installed lambdas, which wrap its sessions, directories and
 * cursors in components before the user's handler runs. Shutdown goes the other way: sessions,
 * then wrappers, then the engine itself. The lists of sessions and wrappers are guarded by one
 * lock, and the last functions translate between engine and framework field types.
 */
#include "engine/components/korvex_engine.h"

#include <tuple>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_record.h"
#include "engine/components/korvex_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"
#include "engine/remote/remote_connection.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"
#include "engine/values/value_conversion.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {

TKORVEXEngine* g_engine = nullptr;
// Number of holders of the one engine: the unit itself counts as one, a caller of Create as
// another. `g_unitShare` remembers whether the unit still has its part to give back.
int g_shares = 0;
bool g_unitShare = false;
TKORVEXSession* g_defaultSession = nullptr;

// A tuple of references, used to compare two settings objects in one step. A setting missing from
// this list would go unnoticed by ChangeSettings: a change to it alone would compare as equal and
// be dropped.
auto Tie(const TEngineSettings& s) {
  return std::tie(s.EngineSignature, s.LargeFileSupport, s.LockFileName, s.TableDataExtension, s.TableIndexExtension,
                  s.TableBlobExtension, s.TableDataBackupExtension, s.TableIndexBackupExtension,
                  s.TableBlobBackupExtension, s.TableDataUpgradeExtension, s.TableIndexUpgradeExtension,
                  s.TableBlobUpgradeExtension, s.TableDataTempExtension, s.TableIndexTempExtension,
                  s.TableBlobTempExtension, s.CreateTempTablesInDatabase, s.MaxTableDataBufferSize,
                  s.MaxTableDataBufferCount, s.MaxTableIndexBufferSize, s.MaxTableIndexBufferCount,
                  s.MaxTableBlobBufferSize, s.MaxTableBlobBufferCount, s.TableFilterIndexThreshhold,
                  s.TableReadLockWaitTime, s.TableReadLockRetryCount, s.TableWriteLockWaitTime,
                  s.TableWriteLockRetryCount, s.TableTransLockWaitTime, s.TableTransLockRetryCount,
                  s.TableMaxReadLockCount);
}

// Serves ChangeServerSettings in the same way, so a new server setting has to be entered here too.
auto Tie(const TServerSettings& s) {
  return std::tie(s.ServerName, s.ServerDescription, s.ServerMainAddress, s.ServerMainPort,
                  s.ServerMainThreadCacheSize, s.ServerAdminAddress, s.ServerAdminPort, s.ServerAdminThreadCacheSize,
                  s.ServerEncryptedOnly, s.ServerEncryptionPassword, s.ServerConfigFileName, s.ServerConfigPassword);
}

TServerSettings DefaultServerSettings() {
  // The addresses and the encrypted-only switch are not set below and keep the values the
  // structure starts with.
  TServerSettings s;
  s.ServerName = "DEZERU";
  s.ServerDescription = "KORVEX Database Server";
  s.ServerMainPort = 12005;
  s.ServerMainThreadCacheSize = 10;
  s.ServerAdminPort = 12006;
  s.ServerAdminThreadCacheSize = 1;
  s.ServerEncryptionPassword = kDefaultEnginePassword;
  s.ServerConfigFileName = "dezeru.scf";
  s.ServerConfigPassword = kDefaultEnginePassword;
  return s;
}

bool SameName(const std::string& a, const std::string& b) { return SameComponentName(a, b); }

}  // namespace

TKORVEXEngine* TKORVEXEngine::Create() {
  GetEngineComponent();
  // GetEngineComponent has made sure of the unit's share, so the first Create raises the count
  // from 1 to 2 and a second one, finding 2, is refused.
  if (g_shares >= 2) throw EComponentError("An engine component already exists");
  ++g_shares;
  return g_engine;
}

void TKORVEXEngine::Free(TKORVEXEngine* engine) {
  // Null, a pointer to something else and a surplus call are ignored, so the count cannot go below
  // 0.
  if (!engine || engine != g_engine || g_shares <= 0) return;
  // After one Create the count is 2: the caller's Free brings it to 1 and the engine lives on, and
  // the unit's shutdown brings it to 0 and deletes it.
  if (--g_shares > 0) return;
  g_unitShare = false;
  delete engine;  // its sessions still find it while they go
  g_engine = nullptr;
  g_defaultSession = nullptr;
}

TKORVEXEngine::TKORVEXEngine() : engine_(std::make_unique<TDataEngine>()) {
  // The data engine already exists through the initializer list; SetEngineDefaults depends on
  // that, as it asks the engine whether it is active.
  engine_->LoadLocales();
  SetEngineDefaults();
  InstallServerRelays();
}

TKORVEXEngine::~TKORVEXEngine() {
  MarkDestroying();
  try {
    SetActive(false);
  } catch (...) {
  }
  // Sessions and owned components go while the data engine still exists, because closing them can
  // call into it; `engine_` is therefore reset last.
  FreeSessions();
  DestroyComponents();
  engine_.reset();
}

// The lambdas test the event members when they are called, not now, so installing them once in the
// constructor is enough and handlers may be assigned or removed later.
void TKORVEXEngine::InstallServerRelays() {
  TServerHooks hooks;
  hooks.OnServerStart = [this] {
    if (OnServerStart) OnServerStart(*this);
  };
  hooks.OnServerStop = [this] {
    if (OnServerStop) OnServerStop(*this);
  };
  hooks.OnServerLogEvent = [this](const TServerLogRecord& record) {
    // The handler receives a copy of its own, so what it does to the record does not reach the
    // engine's.
    if (OnServerLogEvent) OnServerLogEvent(*this, TServerLogRecord(record));
  };
  hooks.OnServerLogCount = [this] {
    // Without a handler the answer is an empty log, not an undefined number.
    int32_t count = 0;
    if (OnServerLogCount) OnServerLogCount(*this, count);
    return count;
  };
  hooks.OnServerLogRecord = [this](int32_t number, TServerLogRecord& record) {
    if (OnServerLogRecord) OnServerLogRecord(*this, number, record);
  };
  hooks.OnServerConnect = [this](bool encrypted, const std::string& address, std::any& userData) {
    if (OnServerConnect) OnServerConnect(*this, encrypted, address, userData);
  };
  hooks.OnServerReconnect = [this](bool encrypted, const std::string& address, std::any& userData) {
    if (OnServerReconnect) OnServerReconnect(*this, encrypted, address, userData);
  };
  hooks.OnServerDisconnect = [this](std::any& userData, const std::string& address) {
    if (OnServerDisconnect) OnServerDisconnect(*this, userData, address);
  };
  hooks.OnServerScheduledEvent = [this](const std::string& name, bool& completed) {
    if (OnServerScheduledEvent) OnServerScheduledEvent(*this, name, completed);
  };
  hooks.OnServerLogin = [this](const std::string& user, std::any& userData) {
    if (OnServerLogin) OnServerLogin(*this, user, userData);
  };
  hooks.OnServerLogout = [this](std::any& userData) {
    if (OnServerLogout) OnServerLogout(*this, userData);
  };
  hooks.OnServerProcedure = [this](TSessionInternalMode* session, const std::string& name,
                                   std::vector<uint8_t>& parameters, std::vector<uint8_t>& results) {
    ServerProcedureRelay(session, name, parameters, results);
  };
  engine_->SetServerHooks(std::move(hooks));
}

void TKORVEXEngine::SetEngineDefaults() {
  // The one setting that survives a reset; it is carried around the assignment of the fresh
  // structure.
  const bool keepTemp = settings_.CreateTempTablesInDatabase;
  settings_ = TEngineSettings{};
  settings_.CreateTempTablesInDatabase = keepTemp;
  server_ = DefaultServerSettings();
  hooks_ = TServiceHooks{};
  engineType_ = etClient;
  FilterRecordCounts = true;
  // A running engine keeps working with what it was started with; here only the component's stored
  // values are reset in that case.
  if (!engine_->Active()) {
    engine_->SetSettings(settings_);
    engine_->SetServiceHooks(hooks_);
    engine_->SetIsServer(false);
  }
}

bool TKORVEXEngine::Active() const { return engine_->Active(); }

void TKORVEXEngine::Loaded() {
  TComponent::Loaded();
  // Applies the state noted by SetActive during loading, now that the other streamed properties
  // are in place.
  if (streamedActive_) SetActive(true);
}

void TKORVEXEngine::SetActive(bool active) {
  if (Loading()) {
    // Properties arrive in file order while a form loads, so activating at once could start the
    // engine with half of its settings.
    streamedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (active) {
    // Runs while the engine is still inactive, so the handler can still change settings and hooks
    // without being refused by CheckEngineInactive; the two calls that follow pick those changes
    // up.
    if (OnStartup) OnStartup(*this);
    InstallComponentRelays();
    engine_->Activate(settings_.LockFileName, server_);
    if (engineType_ == etServer) {
      engine_->StartAdminServer();
      engine_->StartMainServer();
    }
  } else {
    // The wrappers are attached to engine sessions, so they are freed before Deactivate ends those
    // sessions. OnShutdown comes last and sees an inactive engine.
    DeactivateSessions();
    FreeWrappers();
    engine_->Deactivate();
    if (OnShutdown) OnShutdown(*this);
  }
}

void TKORVEXEngine::CheckEngineInactive() const {
  // During loading the check passes, since the properties are then being read and not changed by a
  // user.
  if (!Loading() && Active()) throw EComponentError(TEngineCore::kActiveEngineText);
}

void TKORVEXEngine::SetEngineType(TEngineType type) {
  if (type == engineType_) return;
  CheckEngineInactive();
  engineType_ = type;
  if (!Active()) engine_->SetIsServer(type == etServer);
}

// Common path of the engine setters. The change is made on a copy and normalized against the
// present values, and is compared before the activity check, so assigning a value already in force
// is accepted on a running engine while a real change raises an error.
void TKORVEXEngine::ChangeSettings(const std::function<void(TEngineSettings&)>& change) {
  TEngineSettings changed = settings_;
  change(changed);
  NormalizeEngineSettings(changed, settings_);
  if (Tie(changed) == Tie(settings_)) return;
  CheckEngineInactive();
  settings_ = std::move(changed);
  if (!Active()) engine_->SetSettings(settings_);
}

void TKORVEXEngine::SetEngineSignature(const std::string& text) {
  ChangeSettings([&](TEngineSettings& s) { s.EngineSignature = text; });
}
void TKORVEXEngine::SetLargeFileSupport(bool on) {
  ChangeSettings([&](TEngineSettings& s) { s.LargeFileSupport = on; });
}
void TKORVEXEngine::SetLockFileName(const std::string& name) {
  ChangeSettings([&](TEngineSettings& s) { s.LockFileName = name; });
}
void TKORVEXEngine::SetCreateTempTablesInDatabase(bool on) {
  ChangeSettings([&](TEngineSettings& s) { s.CreateTempTablesInDatabase = on; });
}

void TKORVEXEngine::ChangeServerSettings(const std::function<void(TServerSettings&)>& change) {
  TServerSettings changed = server_;
  change(changed);
  if (Tie(changed) == Tie(server_)) return;
  CheckEngineInactive();
  // Not passed to the data engine here, unlike the engine settings; SetActive hands the server
  // settings over with Activate.
  server_ = std::move(changed);
}

void TKORVEXEngine::SetHooks(const std::function<void(TServiceHooks&)>& change) {
  // Function objects cannot be compared, so there is no test for "nothing changed" and an active
  // engine refuses even the same handler.
  CheckEngineInactive();
  TServiceHooks changed = hooks_;
  change(changed);
  engine_->SetServiceHooks(changed);
  // Stored after the engine has taken the new hooks, so an exception there leaves the component's
  // record as it was.
  hooks_ = std::move(changed);
}

namespace {

// The relay of a hook event: the event with this engine as sender, or none.
template <class Hook, class Event, class Call>
void Relay(Hook& hook, Event event, Call call) {
  // A cleared event has to leave an empty hook. A wrapper around an empty event would look like an
  // installed handler to the engine and fail when called.
  if (!event) {
    hook = nullptr;
    return;
  }
  hook = call(std::move(event));
}

}  // namespace

// Pattern of the hook setters below: the event is moved into a lambda that adds this component as
// the sender, and SetHooks installs the result. The lambda owns its copy of the event, so the
// argument need not outlive the call.
void TKORVEXEngine::SetOnCryptoInit(TCryptoInitEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.CryptoInit, std::move(event), [this](TCryptoInitEvent e) {
      return [this, e](const uint8_t* key, int32_t length) { return e(*this, key, length); };
    });
  });
}
void TKORVEXEngine::SetOnEncryptBlock(TCryptoBlockEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.EncryptBlock, std::move(event), [this](TCryptoBlockEvent e) {
      return [this, e](std::vector<uint8_t>& context, uint8_t* block) { e(*this, context, block); };
    });
  });
}
void TKORVEXEngine::SetOnDecryptBlock(TCryptoBlockEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.DecryptBlock, std::move(event), [this](TCryptoBlockEvent e) {
      return [this, e](std::vector<uint8_t>& context, uint8_t* block) { e(*this, context, block); };
    });
  });
}
void TKORVEXEngine::SetOnCryptoReset(TCryptoResetEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.CryptoReset, std::move(event), [this](TCryptoResetEvent e) {
      return [this, e](std::vector<uint8_t>& context) { e(*this, context); };
    });
  });
}
void TKORVEXEngine::SetOnCompress(TCompressEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.Compress, std::move(event), [this](TCompressEvent e) {
      return [this, e](const uint8_t* in, int32_t bytes, int level) { return e(*this, in, bytes, level); };
    });
  });
}
void TKORVEXEngine::SetOnDecompress(TDecompressEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.Decompress, std::move(event), [this](TDecompressEvent e) {
      return [this, e](const uint8_t* in, int32_t bytes) { return e(*this, in, bytes); };
    });
  });
}
void TKORVEXEngine::SetOnTextIndexFilter(TTextIndexFilterEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.TextIndexFilter, std::move(event), [this](TTextIndexFilterEvent e) {
      return [this, e](const std::string& table, const std::string& field, std::string& text) {
        e(*this, table, field, text);
      };
    });
  });
}
void TKORVEXEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event) {
  SetHooks([&](TServiceHooks& h) {
    Relay(h.TextIndexTokenFilter, std::move(event), [this](TTextIndexTokenFilterEvent e) {
      return [this, e](const std::string& table, const std::string& field, const std::string& token, bool& include) {
        e(*this, table, field, token, include);
      };
    });
  });
}

// ---- Custom functions and server procedures

void TKORVEXEngine::InstallComponentRelays() {
  // Works on a copy, so `hooks_` holds the user's hooks alone. SetHooks replaces the engine's set
  // without these relays, which is why SetActive calls this method at each activation.
  TServiceHooks hooks = hooks_;
  hooks.CustomFunctionList = [this](std::vector<TCustomFunctionDefinition>& definitions, int capacity) {
    definitions.clear();
    for (const TFunctionDescriptor& descriptor : functions_.BuildEngineFunctionList()) {
      // Stops at the number of definitions the engine has room for; the remaining functions are
      // left out.
      if (static_cast<int>(definitions.size()) >= capacity) break;
      TCustomFunctionDef definition;
      // Reads the packed descriptor: the name occupies bytes 0 to 128, result type and subtype
      // follow at 129 and 130, the parameter count at 131, and then two bytes per parameter. The
      // second parameter (i = 1) has its type at 134 and its subtype at 135.
      definition.Name = LoadShortText(descriptor.data(), 129);
      definition.DataType = descriptor[129];
      definition.SubType = descriptor[130];
      for (int i = 0; i < descriptor[131]; ++i) {
        definition.Params.push_back({descriptor[static_cast<size_t>(132 + 2 * i)],
                                     descriptor[static_cast<size_t>(133 + 2 * i)]});
      }
      definitions.push_back(TCustomFunctionDefinition{definition.Name, definition});
    }
  };
  hooks.CustomFunction = [this](const std::string& name, const std::any& call) {
    return CustomFunctionRelay(name, call);
  };
  hooks.Trigger = [this](TTriggerKind kind, TSessionInternalMode* session, uint8_t* oldRecord, uint8_t* newRecord,
                         int32_t recordNumber, TDataCursor* cursor, TDataDirectory* directory) {
    TriggerRelay(kind, session, oldRecord, newRecord, recordNumber, cursor, directory);
  };
  hooks.ErrorTrigger = [this](TErrorTriggerKind kind, TSessionInternalMode* session, int& action,
                              const std::exception& error, void* buffer, int32_t recordNumber, TDataCursor* cursor,
                              TDataDirectory* directory) {
    ErrorRelay(kind, session, action, error, buffer, recordNumber, cursor, directory);
  };
  engine_->SetServiceHooks(hooks);
}

namespace {

// A custom function's result in the engine's form of the declared type:
// the value goes into a natural engine type first and is then converted;
// what does not convert is null (an empty answer).
std::any FunctionResult(const TVariant& result, uint8_t resultType, uint8_t resultSubType) {
  // An empty `std::any` stands for null throughout this function.
  if (std::holds_alternative<TUnassigned>(result) || std::holds_alternative<TNullValue>(result)) return {};
  if (resultType == dtBlob) {
    const auto* text = std::get_if<std::string>(&result);
    // Only text can become a BLOB result. It is converted to code page 1252 and closed with a zero
    // byte, so "AB" gives three bytes.
    if (!text) return {};
    const std::string native = platform::os::Utf8ToCp1252(*text);
    std::vector<uint8_t> bytes(native.begin(), native.end());
    bytes.push_back(0);
    return bytes;
  }
  std::vector<uint8_t> buffer(kMaxValueBufferSize, 0);
  // Stays 0 when the variant holds a type without a branch below; that is taken as null after the
  // visit.
  uint8_t type = 0;
  int size = 0;
  int scale = 0;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int16_t> || std::is_same_v<V, uint8_t>) {
          type = dtSmallInt, size = 2, StoreU16(buffer.data(), static_cast<uint16_t>(v));
        } else if constexpr (std::is_same_v<V, uint16_t>) {
          type = dtWord, size = 2, StoreU16(buffer.data(), v);
        } else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, uint32_t>) {
          type = dtInteger, size = 4, StoreU32(buffer.data(), static_cast<uint32_t>(v));
        } else if constexpr (std::is_same_v<V, int64_t>) {
          type = dtLargeInt, size = 8, StoreU64(buffer.data(), static_cast<uint64_t>(v));
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          type = dtFloat, size = 8, StoreF64(buffer.data(), static_cast<double>(v));
        } else if constexpr (std::is_same_v<V, TCurrencyValue>) {
          type = dtDecimal, size = kDecimalSize, scale = 4;
          CurrencyToBcdValue(v.Scaled, kDecimalPrecision, 4, buffer.data());
        } else if constexpr (std::is_same_v<V, TDateValue>) {
          type = dtTimeStamp, size = 8, StoreF64(buffer.data(), DateTimeToTimeStampValue(v.Value));
        } else if constexpr (std::is_same_v<V, bool>) {
          type = dtBoolean, size = 2, StoreU16(buffer.data(), v ? 1 : 0);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // Longer texts are cut to the engine's longest value text.
          const std::string native = platform::os::Utf8ToCp1252(v).substr(0, kMaxValueTextLength);
          // The terminator is counted but not written, as the buffer is filled with zeros from the
          // start.
          type = dtString, size = static_cast<int>(native.size()) + 1;
          std::memcpy(buffer.data(), native.data(), native.size());
        }
      },
      result);
  if (type == 0) return {};
  const int resultSize = GetTypeMaxSize(resultType, resultSubType);
  const int resultScale = resultType == dtDecimal ? 4 : 0;
  if (resultSize <= 0) return {};
  // The conversion below works in place, so the buffer must hold the larger of the two forms. It
  // is enlarged and never reduced here.
  buffer.resize(std::max<size_t>(buffer.size(), static_cast<size_t>(resultSize)), 0);
  if (type != resultType &&
      !ConvertFieldValue(type, size, scale, resultType, resultSize, resultScale, buffer.data())) {
    return {};
  }
  size_t length = static_cast<size_t>(type == resultType ? size : resultSize);
  // A text may be shorter than its declared maximum, so the length is measured again: "abc" gives
  // 4 with its terminator, whatever size the type allows.
  if (resultType == dtString) length = strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()) + 1;
  buffer.resize(length);
  return buffer;
}

}  // namespace

std::any TKORVEXEngine::CustomFunctionRelay(const std::string& functionName, const std::any& call) {
  if (!OnCustomFunction) return {};
  // The `any` carries a pointer to the call. This form of the cast answers null for other contents
  // instead of throwing, so a foreign call is treated as null.
  const auto* const* record = std::any_cast<TCustomFunctionCall*>(&call);
  if (!record || !*record) return {};
  const TCustomFunctionCall& arguments = **record;
  TEngineParams engineParams;
  engineParams.Descriptors = arguments.Params;
  engineParams.Values = arguments.ParamRecord;
  for (const TCustomFunctionArgument& value : arguments.LongValues) {
    // Long values are copied into the parameters. A negative length counts as 0 and gives an empty
    // value, which keeps the end pointer from lying before the start.
    engineParams.BlobCopies.emplace_back(value.Data, value.Data + std::max(value.Length, 0));
  }
  TKORVEXParams functionParams("Engine");
  functionParams.LoadFromEngineParams(engineParams);
  // A handler that sets no result therefore answers null.
  TVariant result = TNullValue{};
  OnCustomFunction(*this, functionName, functionParams, result);
  uint8_t type = arguments.ResultType;
  uint8_t subType = 0;
  if (const TKORVEXFunction* function = functions_.FindFunction(functionName)) {
    // Only the subtype found here is used further. The result type comes from the call itself,
    // since that is the form the engine expects back; a function not in the list leaves the
    // subtype 0.
    ParamEngineType(function->ResultType(), type, subType);
  }
  return FunctionResult(result, arguments.ResultType, subType);
}

TKORVEXSession& TKORVEXEngine::SessionWrapper(TDataSession* engineSession) {
  // Search and insertion happen under the same lock, so two threads asking for one engine session
  // get the same wrapper and not one each.
  std::lock_guard guard(lock_);
  for (const auto& [session, wrapper] : sessionWrappers_) {
    if (session == engineSession) return *wrapper;
  }
  auto* wrapper = new TKORVEXSession(nullptr);  // registered with this component, freed with it
  wrapper->AttachToEngineSession(engineSession);
  sessionWrappers_.emplace_back(engineSession, wrapper);
  return *wrapper;
}

void TKORVEXEngine::ServerProcedureRelay(TSessionInternalMode* serverSession, const std::string& procedureName,
                                         std::vector<uint8_t>& parameters, std::vector<uint8_t>& results) {
  // Emptied first, so a call without a handler or with a session of another kind answers with no
  // results and not with old bytes.
  results.clear();
  auto* engineSession = dynamic_cast<TDataSession*>(serverSession);
  if (!OnServerProcedure || !engineSession) return;
  TKORVEXSession& session = SessionWrapper(engineSession);
  TEngineParams received;
  // Parameters that cannot be read are reported as an invalid request before the handler sees
  // them.
  if (!TEngineParams::Read(parameters, received)) RaiseEngineError(KORVEX_REMOTEINVREQUEST);
  session.RemoteParams().LoadFromEngineParams(received);
  OnServerProcedure(*this, session, procedureName);
  // The same parameter set carries both directions: the handler reads the received values from it
  // and leaves its results in it.
  results = session.RemoteParams().BuildEngineParams().Write();
}

// ---- Triggers and write errors

void TKORVEXEngine::FreeWrappers() {
  std::vector<std::pair<TDataSession*, TKORVEXSession*>> wrappers;
  {
    std::lock_guard guard(lock_);
    // The list is taken over under the lock and the sessions are deleted outside it, because their
    // removal comes back to this component and changes its lists. The database entries are merely
    // forgotten; their components go with the sessions.
    wrappers.swap(sessionWrappers_);
    databaseWrappers_.clear();
  }
  for (auto& entry : wrappers) delete entry.second;  // with the database components they own
}

TKORVEXDatabase& TKORVEXEngine::DatabaseWrapper(TKORVEXSession& session, TDataDirectory* directory) {
  std::lock_guard guard(lock_);
  for (const auto& [engineDirectory, wrapper] : databaseWrappers_) {
    // Both parts of the key count: two sessions working in the same directory need separate
    // components, as each one belongs to its session.
    if (engineDirectory == directory && wrapper->Session() == &session) return *wrapper;
  }
  auto* wrapper = new TKORVEXDatabase(&session);  // the session component frees it
  wrapper->AttachToEngineDirectory(directory);
  databaseWrappers_.emplace_back(directory, wrapper);
  return *wrapper;
}

void TKORVEXEngine::TriggerRelay(TTriggerKind kind, TSessionInternalMode* session, uint8_t* oldRecord,
                                 uint8_t* newRecord, int32_t recordNumber, TDataCursor* cursor,
                                 TDataDirectory* directory) {
  // The engine calls this for each kind of trigger, so without handlers it returns before wrappers
  // are looked up or created.
  if (!BeforeInsertTrigger && !AfterInsertTrigger && !BeforeUpdateTrigger && !AfterUpdateTrigger &&
      !BeforeDeleteTrigger && !AfterDeleteTrigger) {
    return;
  }
  auto* engineSession = dynamic_cast<TDataSession*>(session);
  // The handlers receive references to a session, a database and a record, so a call that cannot
  // supply them is passed over.
  if (!engineSession || !cursor || !directory) return;
  TKORVEXSession& sessionComponent = SessionWrapper(engineSession);
  TKORVEXDatabase& database = DatabaseWrapper(sessionComponent, directory);
  TKORVEXRecord& record = RecordOfCursor(*cursor);
  const std::string tableName = cursor->GetDisplayTableName();
  auto call = [&](const TTriggerEvent& event) {
    try {
      event(*this, sessionComponent, database, tableName, record);
    } catch (const EKORVEXEngineError&) {
      throw;
    } catch (const std::exception& error) {
      Engine().RaiseError(KORVEX_TRIGGERERROR,
                          TErrorNames{.TableName = tableName, .MessageText = std::string(error.what()).substr(0, 255)});
    }
  };
  auto before = [&](const TTriggerEvent& event) {
    if (!event) return;
    record.BindForEdit(cursor, recordNumber, newRecord, oldRecord);
    try {
      call(event);
    } catch (...) {
      // A failed before-trigger ends the record's edit at once. After success the record stays
      // bound, and the after-trigger finishes it.
      record.Finish();
      throw;
    }
  };
  auto after = [&](const TTriggerEvent& event) {
    // Stands before the test for a handler: the binding made by the before-trigger must end even
    // when there is no after-trigger.
    record.Finish();
    if (!event) return;
    record.DataSet().Bind(cursor, recordNumber, newRecord, oldRecord, true);
    call(event);
  };
  // The old record's BLOBs are opened for both triggers of an update or a
  // delete: the after-trigger still reads the values as they were (the
  // write ends by giving these handles back).
  auto openOldBlobs = [&](const TTriggerEvent& beforeEvent, const TTriggerEvent& afterEvent) {
    // Skipped when neither trigger has a handler, when there is no old record or when the table
    // has no BLOB fields, so writes that need no old BLOBs do not pay for opening them.
    if ((beforeEvent || afterEvent) && oldRecord != nullptr && cursor->GetBlobFieldCount() > 0) {
      cursor->OpenAllBlobs(oldRecord, true);
    }
  };
  switch (kind) {
    case tkBeforeInsert: before(BeforeInsertTrigger); break;
    case tkAfterInsert: after(AfterInsertTrigger); break;
    case tkBeforeUpdate:
      // Has to come before the handler runs, which may already read the old BLOB values. The
      // insert cases have no such step, as there is no earlier row.
      openOldBlobs(BeforeUpdateTrigger, AfterUpdateTrigger);
      before(BeforeUpdateTrigger);
      break;
    case tkAfterUpdate: after(AfterUpdateTrigger); break;
    case tkBeforeDelete:
      openOldBlobs(BeforeDeleteTrigger, AfterDeleteTrigger);
      before(BeforeDeleteTrigger);
      break;
    case tkAfterDelete: after(AfterDeleteTrigger); break;
  }
}

void TKORVEXEngine::ErrorRelay(TErrorTriggerKind kind, TSessionInternalMode* session, int& action,
                               const std::exception& error, void* buffer, int32_t recordNumber, TDataCursor* cursor,
                               TDataDirectory* directory) {
  // Set at the start so that each early return below leaves the write failing, as it would without
  // handlers.
  action = platform::dataset::daFail;
  if (!OnInsertError && !OnUpdateError && !OnDeleteError) return;
  auto* engineSession = dynamic_cast<TDataSession*>(session);
  if (!engineSession || !cursor || !directory) return;
  TKORVEXSession& sessionComponent = SessionWrapper(engineSession);
  TKORVEXDatabase& database = DatabaseWrapper(sessionComponent, directory);
  TKORVEXRecord& record = RecordOfCursor(*cursor);
  // A kind that is neither insert nor update is handled as a delete. The chosen event may still be
  // empty; the answer then stays daFail.
  const TWriteErrorEvent& event = kind == etInsert ? OnInsertError : (kind == etUpdate ? OnUpdateError : OnDeleteError);
  platform::dataset::TDataAction answer = platform::dataset::daFail;
  if (event) {
    auto* recordBuffer = static_cast<uint8_t*>(buffer);
    // One buffer serves as both new and old record, so changes the handler makes are visible in
    // the record that a retry writes.
    record.BindForEdit(cursor, recordNumber, recordBuffer, recordBuffer);
    event(*this, sessionComponent, database, cursor->GetDisplayTableName(), record, error, answer);
  }
  action = answer;
  // On a retry the record is left unfinished for the next attempt; with other answers the edit
  // ends here.
  if (answer != platform::dataset::daRetry) record.Finish();
}

// ---- Sessions

void TKORVEXEngine::RegisterSession(TKORVEXSession* session) {
  std::lock_guard guard(lock_);
  sessions_.push_back(session);
}

void TKORVEXEngine::UnregisterSession(TKORVEXSession* session) {
  std::lock_guard guard(lock_);
  std::erase(sessions_, session);
}

std::vector<TKORVEXSession*> TKORVEXEngine::Sessions() {
  std::lock_guard guard(lock_);
  // A copy, so callers can walk the sessions without holding the lock while others come and go.
  return sessions_;
}

TKORVEXSession* TKORVEXEngine::FindSession(const std::string& name) {
  // An empty name means the default session, which can be null before the unit has made it or
  // while it is being torn down; SessionByName turns that into an error.
  if (name.empty()) return g_defaultSession;
  std::lock_guard guard(lock_);
  for (TKORVEXSession* session : sessions_) {
    if (SameName(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TKORVEXSession& TKORVEXEngine::SessionByName(const std::string& name) {
  TKORVEXSession* session = FindSession(name);
  if (!session) throw EComponentError(platform::dataset::FormatMessage("Session name '%s' is not valid", name));
  return *session;
}

int TKORVEXEngine::ReserveAutoSessionNumber() {
  std::lock_guard guard(lock_);
  // Takes the lowest free number, so released ones are used again: with 0, 1 and 3 taken the
  // answer is 2.
  int number = 0;
  while (autoSessionNumbers_.contains(number)) ++number;
  autoSessionNumbers_.insert(number);
  return number;
}

void TKORVEXEngine::ReleaseAutoSessionNumber(int number) {
  // Negative numbers are not handed out by the method above, so a session without a reserved
  // number can pass one harmlessly.
  if (number < 0) return;
  std::lock_guard guard(lock_);
  autoSessionNumbers_.erase(number);
}

void TKORVEXEngine::DeactivateSessions() {
  const std::vector<TKORVEXSession*> sessions = Sessions();
  // Goes from the newest session to the oldest, over a copy, so that handlers which add or remove
  // sessions do not disturb the loop's iterators.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) (*it)->SetActive(false);
}

void TKORVEXEngine::FreeSessions() {
  // Looks at the list afresh in each round, because deleting a session changes it. The loop ends
  // only if a session takes itself off the list when deleted. The lock is given up before the
  // delete, as that removal needs it.
  for (;;) {
    TKORVEXSession* last = nullptr;
    {
      std::lock_guard guard(lock_);
      if (sessions_.empty()) return;
      last = sessions_.back();
    }
    // Forgotten before the delete, so an empty name no longer leads to a session that is being
    // destroyed.
    if (last == g_defaultSession) g_defaultSession = nullptr;
    std::erase_if(sessionWrappers_, [last](const auto& entry) { return entry.second == last; });
    // Reads the session through the database component, so it has to run while the session and its
    // components still exist.
    std::erase_if(databaseWrappers_, [last](const auto& entry) { return entry.second->Session() == last; });
    delete last;  // unregisters itself
  }
}

// ---- The unit

TKORVEXEngine& GetEngineComponent() {
  if (!g_engine) {
    // The pointer is stored before the default session is made. If the session's constructor asks
    // for the engine, it finds this one and does not start building another.
    g_engine = new TKORVEXEngine();
    g_shares = 1;
    g_unitShare = true;
    g_defaultSession = new TKORVEXSession(nullptr);
    g_defaultSession->SetSessionName("Default");
  }
  return *g_engine;
}

// These two do not create anything and may answer null, which suits code that runs during teardown
// and must not bring the engine back to life.
TKORVEXEngine* ExistingEngineComponent() { return g_engine; }
TKORVEXSession* ExistingDefaultSession() { return g_defaultSession; }

TKORVEXSession& GetDefaultSession() {
  GetEngineComponent();
  return *g_defaultSession;
}

void ShutdownEngineComponents() {
  if (g_engine && g_unitShare) {
    // Cleared first, so a repeated shutdown does not take a second share. If a caller of Create
    // still holds one, the engine stays until that caller frees it.
    g_unitShare = false;
    TKORVEXEngine::Free(g_engine);
  }
}

void RaiseEngineError(uint16_t code) { GetEngineComponent().Engine().RaiseError(code); }

// ---- Types

TFieldType FieldTypeOfEngineType(uint8_t engineType, uint8_t subType) {
  using namespace platform::dataset;
  // Text and byte types share the same subtypes: a fixed, wide or GUID subtype decides the field
  // type, and otherwise the plain type given by the caller is used.
  auto textKind = [subType](TFieldType plain) {
    switch (subType) {
      case stFixedChar: return ftFixedChar;
      case stWideChar: return ftWideString;
      case stGuid: return ftGuid;
      default: return plain;
    }
  };
  switch (engineType) {
    case 1: return textKind(ftString);
    case 2: return ftDate;
    case 3:
      switch (subType) {
        case 22: case 24: case 33: return ftMemo;
        case 26: return ftGraphic;
        default: return ftBlob;
      }
    case 4: return ftBoolean;
    case 5: return ftSmallint;
    case 6: return subType == stAutoInc ? ftAutoInc : ftInteger;
    case 7: return subType == stMoney ? ftCurrency : ftFloat;
    case 8: return ftBCD;
    case 9: return textKind(ftBytes);
    case 10: return ftTime;
    case 11: return ftDateTime;
    case 12: return ftWord;
    case 13: return ftInteger;
    case 15: return textKind(ftVarBytes);
    case 18: case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
  }
}

// The reverse mapping, which does not bring every type back: engine type 13 reads as ftInteger and
// is written as 6, and 19 reads as ftLargeint and is written as 18. A field type without a
// counterpart gives 0.
void EngineTypeOfFieldType(TFieldType fieldType, uint8_t& engineType, uint8_t& subType) {
  using namespace platform::dataset;
  subType = 0;
  switch (fieldType) {
    case ftString: engineType = 1; break;
    case ftFixedChar: engineType = 1; subType = 31; break;
    case ftWideString: engineType = 1; subType = 32; break;
    case ftGuid: engineType = 1; subType = 50; break;
    case ftSmallint: engineType = 5; break;
    case ftInteger: engineType = 6; break;
    case ftAutoInc: engineType = 6; subType = 29; break;
    case ftWord: engineType = 12; break;
    case ftBoolean: engineType = 4; break;
    case ftFloat: engineType = 7; break;
    case ftCurrency: engineType = 7; subType = 21; break;
    case ftBCD: engineType = 8; break;
    case ftDate: engineType = 2; break;
    case ftTime: engineType = 10; break;
    case ftDateTime: engineType = 11; break;
    case ftBytes: engineType = 9; break;
    case ftVarBytes: engineType = 15; break;
    case ftBlob: engineType = 3; break;
    // Formatted memos share the plain memo's code, so they read back as ftMemo.
    case ftMemo: case ftFmtMemo: engineType = 3; subType = 22; break;
    case ftGraphic: engineType = 3; subType = 26; break;
    // These kinds keep no subtype and therefore read back as ftBlob.
    case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: engineType = 3; break;
    case ftCursor: engineType = 17; break;
    case ftLargeint: engineType = 18; break;
    case ftADT: engineType = 20; break;
    case ftArray: engineType = 21; break;
    case ftReference: engineType = 22; break;
    case ftDataSet: engineType = 23; break;
    default: engineType = 0; break;
  }
}

platform::dataset::TFieldDef DecodeFieldDescriptor(const TFieldDefinition& descriptor) {
  platform::dataset::TFieldDef def;
  def.FieldNo = descriptor.FieldNumber;
  def.Name = descriptor.Name;
  def.DataType = FieldTypeOfEngineType(descriptor.DataType, descriptor.SubType);
  // The framework's size means different things: the length for types 1, 9 and 15, the number of
  // decimals for type 8, and 0 for the rest. A type 8 column with scale 4 thus gets size 4,
  // whatever its stored length.
  switch (descriptor.DataType) {
    case 1: case 9: case 15: def.Size = descriptor.Size; break;
    case 8: def.Size = descriptor.Scale; break;
    default: def.Size = 0; break;
  }
  def.Required = descriptor.Required;
  return def;
}

}  // namespace korvex::components
