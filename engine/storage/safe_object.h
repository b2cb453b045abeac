// The base of every engine object whose identity crosses the remote protocol
// (sessions, database directories, cursors, statements, BLOB buffers).
//
// Such objects never travel as pointers. Each live object is entered in one
// process-wide registry under its kind and a random, non-zero 32-bit handle,
// and leaves it when its destructor begins. A handle received from a peer is
// turned back into an object only through Lookup, which answers from the
// registry without touching memory: a stale, forged or foreign handle, or one
// of another kind or another owner, gives nullptr. IsValid tests a pointer the
// same way. The registry is safe to use from any thread; the object found
// stays alive only as long as its owner keeps it, so a session looks up and
// uses its objects on its own thread.
#pragma once

#include <cstdint>

namespace korvex {

enum class SafeObjectKind : uint8_t {
  kObject,
  kSession,
  kDirectory,
  kCursor,
  kStatement,
  kBlobBuffer,
};

class TSafeObject {
 public:
  static constexpr char kValidityMark[] = "KORVEX_SIG";

  explicit TSafeObject(SafeObjectKind kind = SafeObjectKind::kObject);
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True only for a live registered object; never reads through the pointer.
  static bool IsValid(const void* object);

  // The live object of that kind with that handle, or nullptr. A non-zero
  // owner must match the object's owner as well.
  static TSafeObject* Lookup(uint32_t handle, SafeObjectKind kind, uint32_t owner = 0);

  template <typename T>
  static T* LookupAs(uint32_t handle, SafeObjectKind kind, uint32_t owner = 0) {
    return dynamic_cast<T*>(Lookup(handle, kind, owner));
  }

  uint32_t Handle() const { return handle_; }
  SafeObjectKind Kind() const { return kind_; }

  // The id of whoever owns the object (a server session, say); 0 for none.
  uint32_t Owner() const;
  void SetOwner(uint32_t owner);

  // The number of live objects of a kind.
  static int LiveCount(SafeObjectKind kind);

 private:
  // One length byte and the characters, as the engine's objects carry it.
  unsigned char mark_[11];
  SafeObjectKind kind_;
  uint32_t handle_;
};

}  // namespace korvex
