#include "engine/components/component.h"

#include <algorithm>

namespace korvex::components {

bool SameComponentName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->owned_.push_back(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  DestroyComponents();
  if (owner_) std::erase(owner_->owned_, this);
}

void TComponent::DestroyComponents() {
  while (!owned_.empty()) {
    TComponent* last = owned_.back();
    delete last;  // takes itself out of owned_
  }
}

void TComponent::BeginLoading() {
  loading_ = true;
  for (TComponent* component : owned_) component->BeginLoading();
}

void TComponent::EndLoading() {
  loading_ = false;
  Loaded();
  for (TComponent* component : std::vector<TComponent*>(owned_)) component->EndLoading();
}

}  // namespace korvex::components
