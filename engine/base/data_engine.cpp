#include "engine/base/data_engine.h"

#include <atomic>

namespace korvex {
namespace {

std::atomic<TDataEngine*> processEngine{nullptr};

}  // namespace

TDataEngine::TDataEngine() {
  TDataEngine* none = nullptr;
  processEngine.compare_exchange_strong(none, this);
}

TDataEngine::~TDataEngine() {
  TDataEngine* self = this;
  processEngine.compare_exchange_strong(self, nullptr);
}

TDataEngine* GetDataEngine() { return processEngine.load(); }

}  // namespace korvex
