/*
 * Registers the engine for the whole process and guards its settings. The first engine built
 * stores itself in processEngine, which GetDataEngine reads. Settings change only while the engine
 * is inactive, and SetSignature goes through SetSettings so that the signature digest follows the
 * signature text.
 */
#include "engine/base/data_engine.h"

#include <atomic>

#include "engine/base/data_session.h"
#include "engine/base/md5.h"
#include "platform/os/exceptions.h"

namespace korvex {
namespace {

std::atomic<TDataEngine*> processEngine{nullptr};

}  // namespace

TDataEngine::TDataEngine() {
  SetSignatureDigest();
  TDataEngine* none = nullptr;
  // Succeeds only while no engine is registered; a second engine leaves the first in place.
  processEngine.compare_exchange_strong(none, this);
}

TDataEngine::~TDataEngine() {
  // Sessions close their files before deactivation frees the registries.
  FreeAllSessions();
  Deactivate();
  FreeLocales();
  TDataEngine* self = this;
  // Clears the pointer only if it is this engine's, so destroying an unregistered engine changes
  // nothing.
  processEngine.compare_exchange_strong(self, nullptr);
}

TDataEngine* GetDataEngine() { return processEngine.load(); }

void TDataEngine::CheckInactive() const {
  if (active_) throw platform::Exception(kActiveEngineText);
}

void TDataEngine::SetSettings(TEngineSettings settings) {
  CheckInactive();
  NormalizeEngineSettings(settings, settings_);
  // Compared after normalizing and before the move below overwrites the old signature.
  bool signatureChanged = settings.EngineSignature != settings_.EngineSignature;
  settings_ = std::move(settings);
  if (signatureChanged) SetSignatureDigest();
}

void TDataEngine::SetSignature(const std::string& text) {
  TEngineSettings settings = settings_;
  settings.EngineSignature = text;
  SetSettings(std::move(settings));
}

void TDataEngine::SetIsServer(bool isServer) {
  CheckInactive();
  isServer_ = isServer;
}

void TDataEngine::SetSignatureDigest() {
  signatureDigest_ = MD5OfString(settings_.EngineSignature);
}

std::string TDataEngine::GetVersionText(uint8_t versionByte) {
  static const char* const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Byte 4 gives "2.00"; 7 and above give an empty text.
  return versionByte < std::size(kTexts) ? kTexts[versionByte] : "";
}

}  // namespace korvex
