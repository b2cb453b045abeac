// The engine core: settings, the raise entry, pending operating-system errors.
#include "engine/storage/engine_core.h"

#include <atomic>

#include "engine/values/md5.h"
#include "platform/os/exceptions.h"
#include "platform/os/os_errors.h"

namespace korvex {
namespace {

// Holds the engine's settings and turns an error code into an exception that carries its context.
// The first core constructed publishes itself here, and GetEngineCore hands it to code that has no
// core at hand. Setting changes pass through CheckInactive first, so a refusal leaves the object
// as it was. Operating-system and socket errors are parked per thread until that thread raises,
// when RaiseError copies them into the shared context under the error lock and throws.
std::atomic<TEngineCore*> processEngine{nullptr};

// Zero means nothing is pending. A value stays until the same thread overwrites it or raises.
thread_local int32_t pendingOSError = 0;
thread_local int32_t pendingSystemErrorNumber = 0;
thread_local int32_t pendingSocketError = 0;

std::string ShortText(const std::string& text) {
  return text.size() > kShortTextLength ? text.substr(0, kShortTextLength) : text;
}

}  // namespace

TEngineCore::TEngineCore() {
  SetSignatureDigest();
  TEngineCore* none = nullptr;
  // Succeeds only while the pointer is still null, so a later core leaves the first one published.
  processEngine.compare_exchange_strong(none, this);
}

TEngineCore::~TEngineCore() {
  FreeLocales();
  TEngineCore* self = this;
  // Withdraws the pointer only if it names this object; destroying another core leaves it alone.
  processEngine.compare_exchange_strong(self, nullptr);
}

TEngineCore* GetEngineCore() { return processEngine.load(); }

void TEngineCore::CheckInactive() const {
  if (active_) throw platform::Exception(kActiveEngineText);
}

void TEngineCore::SetSettings(TEngineSettings settings) {
  CheckInactive();
  NormalizeEngineSettings(settings, settings_);
  // Compared after normalizing, so the kept text decides, and before the move below, which would
  // make both sides equal.
  bool signatureChanged = settings.EngineSignature != settings_.EngineSignature;
  settings_ = std::move(settings);
  if (signatureChanged) SetSignatureDigest();
}

void TEngineCore::SetSignature(const std::string& text) {
  // Starts from a copy of the current settings so that the other fields survive the replacement.
  TEngineSettings settings = settings_;
  settings.EngineSignature = text;
  SetSettings(std::move(settings));
}

void TEngineCore::SetIsServer(bool isServer) {
  CheckInactive();
  isServer_ = isServer;
}

void TEngineCore::SetSignatureDigest() {
  signatureDigest_ = MD5OfString(settings_.EngineSignature);
}

std::string TEngineCore::GetVersionText(uint8_t versionByte) {
  static const char* const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Seven entries: byte 6 gives "4.00", while 7 and above give an empty text.
  return versionByte < std::size(kTexts) ? kTexts[versionByte] : "";
}

uint32_t TEngineCore::RandomNumber(uint32_t range) {
  if (range == 0) return 0;
  // Each thread draws from its own generator, seeded from the engine's once.
  thread_local std::minstd_rand generator(0);
  thread_local bool seeded = false;
  if (!seeded) {
    // The engine's generator is shared by all threads, so drawing a seed from it needs the lock;
    // later draws on this thread take none.
    std::lock_guard<std::mutex> guard(randomLock_);
    // Maps the draw to 1..modulus - 1, never 0: a draw of 2147483646 leaves remainder 0 and
    // becomes seed 1.
    generator.seed(static_cast<std::minstd_rand::result_type>(random_() % (std::minstd_rand::modulus - 1) + 1));
    seeded = true;
  }
  // Both bounds are inclusive, so range 10 yields 0 to 9. With range 0 the upper bound would wrap
  // to 4294967295, hence the early return.
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(generator);
}

void TEngineCore::ClearErrorContext() { errorContext_ = TErrorContext{}; }

// Takes no lock itself, so the caller must hold the error lock. The pending errors are those of
// the calling thread.
void TEngineCore::SetErrorContext(uint16_t code, const TErrorNames& names) {
  errorContext_.Code = code;
  errorContext_.OSErrorCode = pendingOSError;
  errorContext_.SystemErrorNumber = pendingSystemErrorNumber;
  errorContext_.SocketErrorCode = pendingSocketError;
  errorContext_.ServerAddress = ShortText(names.ServerAddress);
  errorContext_.UserName = ShortText(names.UserName);
  errorContext_.DatabaseName = ShortText(names.DatabaseName);
  errorContext_.TableName = ShortText(names.TableName);
  errorContext_.FieldName = ShortText(names.FieldName);
  errorContext_.IndexName = ShortText(names.IndexName);
  errorContext_.MessageText = ShortText(names.MessageText);
  errorContext_.ProcedureName = ShortText(names.ProcedureName);
  errorContext_.EventName = ShortText(names.EventName);
  errorContext_.Line = names.Line;
  errorContext_.Column = names.Column;
}

void TEngineCore::RaiseError(uint16_t code, const TErrorNames& names) {
  std::lock_guard<std::recursive_mutex> guard(errorLock_);
  ClearErrorContext();
  SetErrorContext(code, names);
  // Reset only after SetErrorContext has copied them; left standing, they would be reported again
  // with this thread's next, unrelated raise.
  pendingOSError = 0;
  pendingSystemErrorNumber = 0;
  pendingSocketError = 0;
  // The exception is built before the guard is left, so it sees its own context.
  throw EKORVEXEngineError(code, errorContext_);
}

void TEngineCore::RaiseError(uint16_t code) { RaiseError(code, TErrorNames{}); }

void TEngineCore::RaiseError(uint16_t code, const std::string& serverAddress, const std::string& userName,
                             const std::string& databaseName, const std::string& tableName,
                             const std::string& fieldName, const std::string& indexName,
                             const std::string& messageText, const std::string& procedureName,
                             const std::string& eventName, int32_t line, int32_t column) {
  TErrorNames names;
  names.ServerAddress = serverAddress;
  names.UserName = userName;
  names.DatabaseName = databaseName;
  names.TableName = tableName;
  names.FieldName = fieldName;
  names.IndexName = indexName;
  names.MessageText = messageText;
  names.ProcedureName = procedureName;
  names.EventName = eventName;
  names.Line = line;
  names.Column = column;
  RaiseError(code, names);
}

std::string TEngineCore::BuildErrorMessage(uint16_t code) const {
  // Re-entrant, so a thread already holding the error lock can build the text.
  std::lock_guard<std::recursive_mutex> guard(errorLock_);
  return EngineErrorText(code, errorContext_);
}

std::string TEngineCore::GetErrorName(uint16_t code) {
  const EngineErrorEntry* entry = FindEngineError(code);
  return entry == nullptr ? std::string() : std::string(entry->name);
}

uint16_t TEngineCore::GetExceptionErrorCode(const std::exception& exception) {
  // The pointer form of the cast yields null for other exception types instead of throwing.
  if (auto* engineError = dynamic_cast<const EKORVEXEngineError*>(&exception)) return engineError->ErrorCode();
  return KORVEX_OSUNKNOWN;
}

int32_t TEngineCore::MapLastOSError() {
  int32_t code = platform::os::OSErrorToEngineError();
  SetPendingOSError(code, platform::os::LastOSError());
  return code;
}

void TEngineCore::SetPendingOSError(int32_t engineCode, int32_t systemErrorNumber) {
  pendingOSError = engineCode;
  pendingSystemErrorNumber = systemErrorNumber;
}

void TEngineCore::SetPendingSocketError(int32_t socketError) { pendingSocketError = socketError; }

// Reading does not consume the value.
int32_t TEngineCore::PendingOSError() { return pendingOSError; }

int32_t TEngineCore::PendingSocketError() { return pendingSocketError; }

}  // namespace korvex
