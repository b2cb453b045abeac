/*
 * Checks that live objects can be found by numeric handle, kind and owner, or by raw address, and
 * that they stop being found once destroyed. Each test creates objects, queries them through the
 * static functions of TSafeObject, then frees them and, where it matters, asks again.
 */
#include "engine/storage/safe_object.h"

#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

class FakeCursor : public TSafeObject {
 public:
  FakeCursor() : TSafeObject(SafeObjectKind::kCursor) {}
  int value = 42;
};

TEST(TSafeObject, LiveObjectsAreFoundByHandleAndKindOnly) {
  auto cursor = std::make_unique<FakeCursor>();
  uint32_t handle = cursor->Handle();
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(TSafeObject::IsValid(cursor.get()));
  EXPECT_EQ(TSafeObject::Lookup(handle, SafeObjectKind::kCursor), cursor.get());
  EXPECT_EQ(TSafeObject::LookupAs<FakeCursor>(handle, SafeObjectKind::kCursor)->value, 42);
  EXPECT_EQ(TSafeObject::Lookup(handle, SafeObjectKind::kSession), nullptr) << "another kind";
  EXPECT_EQ(TSafeObject::Lookup(handle + 1, SafeObjectKind::kCursor), nullptr) << "a forged handle";
  EXPECT_EQ(TSafeObject::Lookup(0, SafeObjectKind::kCursor), nullptr);

  cursor->SetOwner(7);
  EXPECT_EQ(TSafeObject::Lookup(handle, SafeObjectKind::kCursor, 7), cursor.get());
  EXPECT_EQ(TSafeObject::Lookup(handle, SafeObjectKind::kCursor, 8), nullptr) << "another session's object";

  // The address outlives the object, so IsValid has to decide from the pointer's value alone;
  // reading through it would touch freed memory.
  const void* address = cursor.get();
  cursor.reset();
  EXPECT_FALSE(TSafeObject::IsValid(address)) << "a destroyed object";
  EXPECT_EQ(TSafeObject::Lookup(handle, SafeObjectKind::kCursor), nullptr) << "a stale handle";
}

// A check that read the bytes at the address could be fooled by the stack buffer and would fault
// on 0x10.
TEST(TSafeObject, ArbitraryPointersAreRefusedWithoutBeingRead) {
  EXPECT_FALSE(TSafeObject::IsValid(nullptr));
  char bytes[64] = "\x0AKORVEX_SIG";  // looks like a live mark
  EXPECT_FALSE(TSafeObject::IsValid(bytes));
  EXPECT_FALSE(TSafeObject::IsValid(reinterpret_cast<const void*>(0x10)));  // unreadable
}

TEST(TSafeObject, HandlesAreUniqueAmongLiveObjects) {
  std::vector<std::unique_ptr<TSafeObject>> objects;
  std::set<uint32_t> handles;
  // Statements may already be alive in the process, so the counts are compared with this starting
  // value and not with zero.
  int before = TSafeObject::LiveCount(SafeObjectKind::kStatement);
  for (int i = 0; i < 1000; ++i) {
    objects.push_back(std::make_unique<TSafeObject>(SafeObjectKind::kStatement));
    handles.insert(objects.back()->Handle());
  }
  // The set drops duplicates, so a size of 1000 means no two live objects shared a handle.
  EXPECT_EQ(handles.size(), 1000u);
  EXPECT_EQ(TSafeObject::LiveCount(SafeObjectKind::kStatement), before + 1000);
  objects.clear();
  EXPECT_EQ(TSafeObject::LiveCount(SafeObjectKind::kStatement), before);
}

}  // namespace
}  // namespace korvex
