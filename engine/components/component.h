// TComponent: the little of the class library's component model the engine
// components need: a name, an owner that frees what it owns (last first),
// and the form-reading flag during which setters store without checks and
// after which Loaded runs.
//
// A component made with an owner is freed by it; one without an owner by
// whoever made it. Freeing an owned component first takes it out of its
// owner's list. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvex::components {

// Component, session and database names compare as the engine compares
// names: without regard to case or to blanks at both ends.
bool SameComponentName(const std::string& a, const std::string& b);
// Names of collection items (definitions, parameters, functions): equal
// without regard to the case of ASCII letters.
bool SameText(const std::string& a, const std::string& b);
// The first item whose name (nameOf(item)) is `name` by SameText, or nullptr.
template <class Item, class NameOf>
Item* FindByName(const std::vector<std::unique_ptr<Item>>& items, const std::string& name, NameOf nameOf) {
  for (const auto& item : items) {
    if (SameText(nameOf(*item), name)) return item.get();
  }
  return nullptr;
}

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return owned_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }

  // Form reading: between BeginLoading and EndLoading (which runs Loaded on
  // the component and on what it owns, in order).
  bool Loading() const { return loading_; }
  void BeginLoading();
  void EndLoading();
  // Set while the destructor runs.
  bool Destroying() const { return destroying_; }

 protected:
  virtual void Loaded() {}
  // Each subclass destructor calls this first, so that owned components go
  // while the owner is still whole.
  void DestroyComponents();
  void MarkDestroying() { destroying_ = true; }

 private:
  TComponent* owner_;
  std::vector<TComponent*> owned_;
  std::string name_;
  bool loading_ = false;
  bool destroying_ = false;
};

}  // namespace korvex::components
