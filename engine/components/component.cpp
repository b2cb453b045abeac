/*
 * Keeps a tree of components in which a constructor enters the object in its owner's list, a
 * destructor frees what it owns and then leaves that list, and the loading flag is passed down
 * from owner to owned.
 */
#include "engine/components/component.h"

#include <algorithm>

#include "engine/values/text_primitives.h"

namespace korvex::components {

bool SameComponentName(const std::string& a, const std::string& b) { return SameShortName(a, b); }

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Folded by hand, so the locale has no influence.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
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
  // Runs over a copy, since a Loaded override may create components and so change owned_.
  for (TComponent* component : std::vector<TComponent*>(owned_)) component->EndLoading();
}

}  // namespace korvex::components
