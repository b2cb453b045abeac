#include "engine/session/data_engine.h"

#include "engine/session/data_session.h"

namespace korvex {

TDataEngine::TDataEngine() = default;

TDataEngine::~TDataEngine() {
  // Sessions close their files before deactivation frees the registries.
  FreeAllSessions();
  Deactivate();
}

// Only engine objects are made as cores (the core's constructor is protected).
TDataEngine* GetDataEngine() { return static_cast<TDataEngine*>(GetEngineCore()); }

}  // namespace korvex
