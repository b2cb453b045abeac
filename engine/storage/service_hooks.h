// The engine's service hooks: ciphers, compression, full-text word filters,
// custom functions and triggers.
//
// Each service has a built-in behaviour and a hook through which the engine
// component lets the program replace or extend it. Hooks are installed once,
// before activation, and never change afterwards, so any engine thread may
// call the services.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blowfish.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;

// A cipher context: the built-in Blowfish state, or the block a hook made.
struct TCipherContext {
  std::unique_ptr<BlowfishState> Blowfish;  // set for the built-in cipher
  std::vector<uint8_t> Data;                // a hook's context
  int32_t Size() const { return Blowfish ? static_cast<int32_t>(sizeof(BlowfishState)) : static_cast<int32_t>(Data.size()); }
};

// The part of an engine session that the engine switches around the hooks it
// calls on the session's behalf (internal mode).
class TSessionInternalMode {
 public:
  virtual ~TSessionInternalMode() = default;
  virtual bool InternalMode() const = 0;
  virtual void SetInternalMode(bool on) = 0;
};

// A custom SQL function: its name, then what the component and the
// expression engine keep about it.
struct TCustomFunctionDefinition {
  std::string Name;
  std::any Definition;
};

// Most custom functions the list hook may supply.
inline constexpr int kMaxCustomFunctions = 1023;
// Longest full-text word kept.
inline constexpr int kMaxTextIndexWordLength = 61;

enum TTriggerKind : int { tkBeforeInsert, tkAfterInsert, tkBeforeUpdate, tkAfterUpdate, tkBeforeDelete, tkAfterDelete };
enum TErrorTriggerKind : int { etInsert = 0, etUpdate = 1, etDelete = 3 };

struct TServiceHooks {
  std::function<std::vector<uint8_t>(const uint8_t* key, int32_t keyLength)> CryptoInit;
  std::function<void(std::vector<uint8_t>& context, uint8_t* block)> EncryptBlock;
  std::function<void(std::vector<uint8_t>& context, uint8_t* block)> DecryptBlock;
  std::function<void(std::vector<uint8_t>& context)> CryptoReset;
  std::function<std::vector<uint8_t>(const uint8_t* in, int32_t inBytes, int level)> Compress;
  std::function<std::vector<uint8_t>(const uint8_t* in, int32_t inBytes)> Decompress;
  std::function<void(const std::string& tableName, const std::string& fieldName, std::string& text)> TextIndexFilter;
  std::function<void(const std::string& tableName, const std::string& fieldName, const std::string& token,
                     bool& include)>
      TextIndexTokenFilter;
  std::function<std::any(const std::string& functionName, const std::any& parameters)> CustomFunction;
  std::function<void(std::vector<TCustomFunctionDefinition>& definitions, int capacity)> CustomFunctionList;
  // Old and new record images of the change (before an insert the old one
  // is empty, after a delete the new one).
  std::function<void(TTriggerKind kind, TSessionInternalMode* session, uint8_t* oldRecord, uint8_t* newRecord,
                     int32_t recordNumber, TDataCursor* cursor, TDataDirectory* directory)>
      Trigger;
  std::function<void(TErrorTriggerKind kind, TSessionInternalMode* session, int& action,
                     const std::exception& error, void* buffer, int32_t recordNumber, TDataCursor* cursor,
                     TDataDirectory* directory)>
      ErrorTrigger;
};

}  // namespace korvex
