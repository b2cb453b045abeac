// TDataEngine: the one engine object of a process.
//
// It holds the error context and the single raise entry of the engine. Every
// engine routine reaches it through GetDataEngine(); the first engine object
// made in the process registers itself there and unregisters when destroyed.
//
// Locks: the error lock (re-entrant) guards the error context; a raise holds
// it from clearing the context until the exception has been built. The
// pending operating-system and socket errors belong to the calling thread.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/base/engine_errors.h"

namespace korvex {

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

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

 private:
  mutable std::recursive_mutex errorLock_;
  TErrorContext errorContext_;
};

// The process's engine object, nullptr before one has been made.
TDataEngine* GetDataEngine();

}  // namespace korvex
