/*
 * Keeps one process-wide registry, guarded by a mutex, with two indexes: handle to entry and
 * address to handle. The constructor enters an object in both under one lock, and the destructor
 * takes it out of both the same way. Lookups compare the kind and owner held in the entry, so a
 * handle that fails the test never leads to a read of the object.
 */
#include "engine/storage/safe_object.h"

#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/os/sync.h"

namespace korvex {
namespace {

struct Entry {
  TSafeObject* object;
  SafeObjectKind kind;
  uint32_t owner;
};

// Every request a server serves looks its objects up here.
struct Registry {
  platform::os::ShortHoldMutex mutex;
  std::unordered_map<uint32_t, Entry> byHandle;
  std::unordered_map<const void*, uint32_t> byAddress;
  std::mt19937 random{std::random_device{}()};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives static objects that are destroyed late
  return *registry;
}

}  // namespace

TSafeObject::TSafeObject(SafeObjectKind kind) : kind_(kind), handle_(0) {
  // sizeof counts the closing zero, so the length byte is 10 and the ten characters fill the rest
  // of the 11 bytes.
  mark_[0] = static_cast<unsigned char>(sizeof kValidityMark - 1);
  std::memcpy(mark_ + 1, kValidityMark, sizeof kValidityMark - 1);
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Draws again on 0 and on a handle in use, so live objects never share one. The test and the
  // entry need the same lock, or two threads could settle on one handle.
  do {
    handle_ = static_cast<uint32_t>(registry.random());
  } while (handle_ == 0 || registry.byHandle.count(handle_) != 0);
  registry.byHandle.emplace(handle_, Entry{this, kind_, 0});
  registry.byAddress.emplace(this, handle_);
}

TSafeObject::~TSafeObject() {
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.byHandle.erase(handle_);
    registry.byAddress.erase(this);
  }
  mark_[0] = 0;
}

bool TSafeObject::IsValid(const void* object) {
  if (object == nullptr) return false;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.byAddress.count(object) != 0;
}

TSafeObject* TSafeObject::Lookup(uint32_t handle, SafeObjectKind kind, uint32_t owner) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.byHandle.find(handle);
  if (found == registry.byHandle.end()) return nullptr;
  const Entry& entry = found->second;
  // An owner of 0 in the call matches any entry; a call for owner 7 fails on an entry whose owner
  // is 0 or 8.
  if (entry.kind != kind || (owner != 0 && entry.owner != owner)) return nullptr;
  return entry.object;
}

uint32_t TSafeObject::Owner() const {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.byHandle.find(handle_);
  return found != registry.byHandle.end() ? found->second.owner : 0;
}

void TSafeObject::SetOwner(uint32_t owner) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.byHandle.find(handle_);
  if (found != registry.byHandle.end()) found->second.owner = owner;
}

int TSafeObject::LiveCount(SafeObjectKind kind) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  int count = 0;
  for (const auto& [handle, entry] : registry.byHandle)
    if (entry.kind == kind) ++count;
  return count;
}

}  // namespace korvex
