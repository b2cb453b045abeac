// The engine's services with their built-in behaviour and hooks.
#include "engine/storage/service_hooks.h"

#include <cstdlib>
#include <cstring>

#include "engine/storage/compression.h"
#include "engine/storage/engine_core.h"
#include "engine/values/locale_compare.h"
#include "engine/values/locale_string_list.h"

namespace korvex {
namespace {

// Switches the session into internal mode for the length of a hook call and
// back off afterwards unless it was on before.
class InternalModeScope {
 public:
  // Reads the mode before turning it on. A nested scope on the same session thus finds it on and
  // leaves it on for the outer one; a null session is left alone at both ends.
  explicit InternalModeScope(TSessionInternalMode* session)
      : session_(session), wasOn_(session != nullptr && session->InternalMode()) {
    if (session_ != nullptr) session_->SetInternalMode(true);
  }
  ~InternalModeScope() {
    if (session_ != nullptr && !wasOn_) session_->SetInternalMode(false);
  }
  InternalModeScope(const InternalModeScope&) = delete;
  InternalModeScope& operator=(const InternalModeScope&) = delete;

 private:
  TSessionInternalMode* session_;
  bool wasOn_;
};

}  // namespace

void TEngineCore::SetServiceHooks(TServiceHooks hooks) {
  CheckInactive();
  hooks_ = std::move(hooks);
}

// ---- Cipher -----------------------------------------------------------------

std::unique_ptr<TCipherContext> TEngineCore::CryptoInit(const uint8_t* key, int32_t keyLength) {
  // The member filled here settles the cipher for the context's whole life: a context with
  // Blowfish set goes to the built-in code in the later calls, even where hooks are installed.
  auto context = std::make_unique<TCipherContext>();
  if (hooks_.CryptoInit) {
    context->Data = hooks_.CryptoInit(key, keyLength);
  } else {
    context->Blowfish = std::make_unique<BlowfishState>();
    std::memset(context->Blowfish.get(), 0, sizeof(BlowfishState));
    BlowfishInit(*context->Blowfish, key, static_cast<size_t>(keyLength), nullptr);
  }
  return context;
}

// Works in place on one 8-byte block. The built-in cipher chains its blocks (CBC), so each result
// depends on the blocks done since the last reset, and they must be decrypted in the order they
// were encrypted.
void TEngineCore::EncryptBlock(TCipherContext& context, uint8_t* block) {
  if (hooks_.EncryptBlock && !context.Blowfish)
    hooks_.EncryptBlock(context.Data, block);
  else if (context.Blowfish)
    BlowfishEncryptCBC(*context.Blowfish, block, block);
}

void TEngineCore::DecryptBlock(TCipherContext& context, uint8_t* block) {
  if (hooks_.DecryptBlock && !context.Blowfish)
    hooks_.DecryptBlock(context.Data, block);
  else if (context.Blowfish)
    BlowfishDecryptCBC(*context.Blowfish, block, block);
}

void TEngineCore::CryptoReset(TCipherContext& context) {
  if (hooks_.CryptoReset && !context.Blowfish)
    hooks_.CryptoReset(context.Data);
  else if (context.Blowfish)
    BlowfishResetIV(*context.Blowfish);
}

// Takes whole 8-byte blocks only: with a length of 20 the loop runs at 0 and 8, and bytes 16 to 19
// stay as they were.
void TEngineCore::EncryptBuffer(TCipherContext& context, void* buffer, int32_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  try {
    for (int32_t i = 0; i + 8 <= length; i += 8) EncryptBlock(context, bytes + i);
  } catch (...) {
    // The context is reset on failure too; otherwise the next buffer would start in the middle of
    // this one's chain.
    CryptoReset(context);
    throw;
  }
  CryptoReset(context);
}

void TEngineCore::DecryptBuffer(TCipherContext& context, void* buffer, int32_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  try {
    for (int32_t i = 0; i + 8 <= length; i += 8) DecryptBlock(context, bytes + i);
  } catch (...) {
    CryptoReset(context);
    throw;
  }
  CryptoReset(context);
}

// ---- Compression --------------------------------------------------------------

std::vector<uint8_t> TEngineCore::CompressBuffer(const void* source, int32_t count, int level) {
  // Whatever the hook or the built-in code throws ends here and becomes one engine error.
  // RaiseError stands after the try block so that catch (...) cannot swallow what it throws.
  try {
    if (hooks_.Compress) return hooks_.Compress(static_cast<const uint8_t*>(source), count, level);
    TMallocBlock output;
    size_t outputLength = 0;
    // The qualifier is needed: inside the class the plain name finds this member, not the free
    // function.
    korvex::CompressBuffer(source, static_cast<size_t>(count), level, output, outputLength);
    return std::vector<uint8_t>(output.get(), output.get() + outputLength);
  } catch (...) {
  }
  RaiseError(KORVEX_COMPRESS);
}

std::vector<uint8_t> TEngineCore::DecompressBuffer(const void* source, int32_t count, size_t maxOutput) {
  try {
    if (hooks_.Decompress) {
      std::vector<uint8_t> result = hooks_.Decompress(static_cast<const uint8_t*>(source), count);
      // The hook is not told the limit, so its result is measured once complete; one that is too
      // long falls through to RaiseError like a failure.
      if (result.size() <= maxOutput) return result;
    } else {
      TMallocBlock output;
      size_t outputLength = 0;
      korvex::DecompressBuffer(source, static_cast<size_t>(count), output, outputLength, maxOutput);
      return std::vector<uint8_t>(output.get(), output.get() + outputLength);
    }
  } catch (...) {
  }
  RaiseError(KORVEX_UNCOMPRESS);
}

void TEngineCore::DecompressAppend(const void* source, int32_t count, std::vector<uint8_t>& output, size_t maxOutput) {
  try {
    if (hooks_.Decompress) {
      const std::vector<uint8_t> result = hooks_.Decompress(static_cast<const uint8_t*>(source), count);
      if (result.size() <= maxOutput) {
        // Appended only after the size check, which holds maxOutput against the new bytes alone,
        // not against what output already had.
        output.insert(output.end(), result.begin(), result.end());
        return;
      }
    } else {
      korvex::DecompressAppend(source, static_cast<size_t>(count), output, maxOutput);
      return;
    }
  } catch (...) {
  }
  RaiseError(KORVEX_UNCOMPRESS);
}

// ---- Full-text words ------------------------------------------------------------

std::string TEngineCore::FilterTextIndexText(const std::string& tableName, const std::string& fieldName,
                                             const std::string& text) {
  if (!hooks_.TextIndexFilter) return text;
  try {
    // The hook edits a copy, so if it throws halfway the caller still gets the text as it was.
    std::string filtered = text;
    hooks_.TextIndexFilter(tableName, fieldName, filtered);
    return filtered;
  } catch (...) {
    return text;
  }
}

bool TEngineCore::FilterTextIndexToken(const std::string& tableName, const std::string& fieldName,
                                       const std::string& word) {
  if (!hooks_.TextIndexTokenFilter) return true;
  try {
    // Starts as true, so a hook that leaves it alone keeps the word, and so does one that throws.
    bool include = true;
    hooks_.TextIndexTokenFilter(tableName, fieldName, word, include);
    return include;
  } catch (...) {
    return true;
  }
}

// Builds words byte by byte: a space character ends a word, an include character extends it, and
// other bytes are dropped without ending it. With the apostrophe in neither set, "don't" becomes
// "dont". Once a word has 61 bytes, the rest up to the next space is dropped. The list's object
// slots hold plain numbers, not pointers: a count, or the byte offset of the word's first kept
// byte.
void TEngineCore::SplitTextIndexWords(const std::string& tableName, const std::string& fieldName,
                                      bool allowWildcard, bool countMode, const TCharSet& includeSet,
                                      const TCharSet& spaceSet, TLocaleStringList& list, const std::string& text) {
  list.Clear();
  std::string word;
  size_t wordStart = 0;
  auto endWord = [&] {
    if (word.empty()) return;
    if (FilterTextIndexToken(tableName, fieldName, word)) {
      // Counting relies on Add returning the same index for a repeated word; the number in its
      // slot then goes up by one each time, to 65535 at most.
      int index = list.Add(word);
      if (countMode) {
        auto count = reinterpret_cast<uintptr_t>(list.Objects(index));
        if (count < 65535) ++count;
        list.SetObject(index, reinterpret_cast<void*>(count));
      } else {
        list.SetObject(index, reinterpret_cast<void*>(static_cast<uintptr_t>(wordStart)));
      }
    }
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // Made unsigned first, since a char above 127 may be negative and would then be no index into
    // the sets.
    auto c = static_cast<uint8_t>(text[i]);
    bool wildcard = allowWildcard && c == '*';
    if (spaceSet.test(c) && !wildcard) {
      endWord();
    } else if ((includeSet.test(c) || wildcard) && word.size() < static_cast<size_t>(kMaxTextIndexWordLength)) {
      if (word.empty()) wordStart = i;
      word += static_cast<char>(c);
    }
  }
  // Text that does not end in a space character still has its last word open here.
  endWord();
}

void TEngineCore::GetDefaultTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceSet,
                                            TCharSet& includeSet) const {
  stopWords = DefaultStopWords();
  spaceSet = GetDefaultSpaceChars();
  includeSet = GetDefaultIncludeChars();
}

TCharSet TEngineCore::GetDefaultSpaceChars() const { return DefaultTextIndexSpaceChars(); }

TCharSet TEngineCore::GetDefaultIncludeChars() const { return DefaultTextIndexIncludeChars(); }

// ---- Custom functions -------------------------------------------------------------

void TEngineCore::LoadCustomFunctions() {
  customFunctions_.clear();
  if (!hooks_.CustomFunctionList) return;
  hooks_.CustomFunctionList(customFunctions_, kMaxCustomFunctions);
  // The hook is told the capacity but could exceed it, so entries from index 1023 on are cut here.
  if (customFunctions_.size() > static_cast<size_t>(kMaxCustomFunctions)) customFunctions_.resize(kMaxCustomFunctions);
}

void TEngineCore::FreeCustomFunctions() { customFunctions_.clear(); }

// A linear search in which the first of several equal names wins. The pointer leads into
// customFunctions_, so it must not be used after LoadCustomFunctions or FreeCustomFunctions.
const TCustomFunctionDefinition* TEngineCore::FindCustomFunction(const std::string& name) const {
  for (const auto& definition : customFunctions_)
    if (CompareShortText(definition.Name, name) == 0) return &definition;
  return nullptr;
}

std::any TEngineCore::CallCustomFunction(const std::string& name, const std::any& parameters) {
  if (!hooks_.CustomFunction) return {};
  return hooks_.CustomFunction(name, parameters);
}

// ---- Triggers -----------------------------------------------------------------------

void TEngineCore::DoTrigger(TTriggerKind kind, TSessionInternalMode* session, uint8_t* oldRecord,
                            uint8_t* newRecord, int32_t recordNumber, TDataCursor* cursor,
                            TDataDirectory* directory) {
  if (!hooks_.Trigger) return;
  // The scope's destructor restores the mode even when the trigger throws, and the exception goes
  // on to the caller.
  InternalModeScope mode(session);
  hooks_.Trigger(kind, session, oldRecord, newRecord, recordNumber, cursor, directory);
}

void TEngineCore::DoErrorTrigger(TErrorTriggerKind kind, TSessionInternalMode* session, int& action,
                                 const std::exception& error, void* buffer, int32_t recordNumber,
                                 TDataCursor* cursor, TDataDirectory* directory) {
  // Without a hook, action keeps the value the caller set.
  if (!hooks_.ErrorTrigger) return;
  InternalModeScope mode(session);
  hooks_.ErrorTrigger(kind, session, action, error, buffer, recordNumber, cursor, directory);
}

}  // namespace korvex
