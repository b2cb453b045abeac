#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/record_runs.h"
#include "tests/support/resident_memory.h"

namespace korvex {
namespace {

struct TRoom {
  uint8_t* Bytes;
  uint8_t Mark;
};

void Fill(const TRoom& room, size_t bytes) { std::memset(room.Bytes, room.Mark, bytes); }

bool Intact(const TRoom& room, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (room.Bytes[i] != room.Mark) return false;
  return true;
}

using testing_support::ResidentKiB;

// Rooms taken from runs never overlap a room still held: across blocks,
// after rooms were given back and taken again, and mixed with rooms of
// their own.
TEST(RecordRunsTest, RoomsHeldNeverOverlap) {
  constexpr size_t kBytes = 200;
  TRecordRuns* runs = TRecordRuns::Create(kBytes);
  std::vector<TRoom> held;
  const size_t perBlock = TRecordRuns::kBlockBytes / kBytes;
  uint8_t mark = 0;
  auto take = [&](bool alone) {
    TRoom room{static_cast<uint8_t*>(alone ? TRecordRuns::TakeAlone(kBytes) : runs->Take()), ++mark};
    EXPECT_EQ(reinterpret_cast<uintptr_t>(room.Bytes) % alignof(std::max_align_t), 0u);
    Fill(room, kBytes);
    held.push_back(room);
  };
  for (size_t i = 0; i < 3 * perBlock; ++i) take(i % 50 == 0);
  // Every other room back, then as many again.
  std::vector<TRoom> kept;
  for (size_t i = 0; i < held.size(); ++i) {
    if (i % 2 == 0)
      TRecordRuns::Give(held[i].Bytes);
    else
      kept.push_back(held[i]);
  }
  held = kept;
  for (size_t i = 0; i < 2 * perBlock; ++i) take(i % 7 == 0);
  for (const TRoom& room : held) ASSERT_TRUE(Intact(room, kBytes));
  for (const TRoom& room : held) TRecordRuns::Give(room.Bytes);
  runs->Drop();
}

// Runs dropped while rooms are still held keep those rooms' blocks until
// the last comes back: later runs never take them over.
TEST(RecordRunsTest, DroppedRunsKeepTheirBlocksWhileRoomsAreHeld) {
  constexpr size_t kBytes = TRecordRuns::kBlockBytes - 64;  // one room per block
  ASSERT_TRUE(TRecordRuns::Fits(kBytes));
  ASSERT_FALSE(TRecordRuns::Fits(TRecordRuns::kBlockBytes));
  for (const bool shelved : {false, true}) {
    SCOPED_TRACE(shelved ? "shelved" : "freed");
    TRecordRuns* first = TRecordRuns::Create(kBytes, shelved);
    const TRoom survivor{static_cast<uint8_t*>(first->Take()), 0x5A};
    Fill(survivor, kBytes);
    first->Drop();
    // More blocks than the process keeps for reuse: a freed block would be
    // among them.
    TRecordRuns* second = TRecordRuns::Create(kBytes, shelved);
    std::vector<void*> rooms;
    for (int i = 0; i < 600; ++i) {
      rooms.push_back(second->Take());
      std::memset(rooms.back(), 0xA5, kBytes);
    }
    EXPECT_TRUE(Intact(survivor, kBytes));
    TRecordRuns::Give(survivor.Bytes);
    for (void* room : rooms) TRecordRuns::Give(room);
    second->Drop();
  }
}

// Runs shelved after their first blocks were cut to their slots put only
// whole blocks on the shelf: the next runs find room for their slot in
// every block they take from it.
TEST(RecordRunsTest, OnlyWholeBlocksAreShelved) {
  constexpr size_t kSmall = 25000;  // two rooms per block, a cut block
  constexpr size_t kLarge = TRecordRuns::kBlockBytes - 64;  // one room per block
  constexpr size_t kWord = alignof(std::max_align_t);
  // Rooms that hold every block the shelf kept, so the first runs make
  // blocks of their own.
  TRecordRuns* drain = TRecordRuns::Create(kLarge);
  std::vector<void*> drained;
  for (int i = 0; i < 600; ++i) drained.push_back(drain->Take());
  TRecordRuns* first = TRecordRuns::Create(kSmall);
  std::vector<TRoom> rooms;
  for (uint8_t mark = 1; mark <= 5; ++mark) rooms.push_back({static_cast<uint8_t*>(first->Take()), mark});
  first->Shelve();
  for (uint8_t mark = 6; mark <= 9; ++mark) rooms.push_back({static_cast<uint8_t*>(first->Take()), mark});
  for (const TRoom& room : rooms) Fill(room, kSmall);
  for (const TRoom& room : rooms) ASSERT_TRUE(Intact(room, kSmall));
  for (const TRoom& room : rooms) TRecordRuns::Give(room.Bytes);
  first->Drop();
  for (void* room : drained) TRecordRuns::Give(room);
  drain->Drop();
  TRecordRuns* second = TRecordRuns::Create(kLarge);
  rooms.clear();
  for (uint8_t mark = 1; mark <= 8; ++mark) {
    rooms.push_back({static_cast<uint8_t*>(second->Take()), static_cast<uint8_t>(0x80 + mark)});
    // The room's slot starts its block (its word before it).
    EXPECT_GE(malloc_usable_size(rooms.back().Bytes - kWord), kLarge + kWord);
    Fill(rooms.back(), kLarge);
  }
  for (const TRoom& room : rooms) EXPECT_TRUE(Intact(room, kLarge));
  for (const TRoom& room : rooms) TRecordRuns::Give(room.Bytes);
  second->Drop();
}

// A large cache's runs take their blocks past the first few from the
// system, and give them back when the runs end: a closed table's records
// leave no freed but resident memory behind (heap blocks below a block
// still in use would stay).
TEST(RecordRunsTest, ALargeRunsMemoryGoesBackToTheSystemWhenItEnds) {
  constexpr size_t kBytes = 4000;
  constexpr size_t kRooms = (size_t{24} << 20) / kBytes;
  const int64_t before = ResidentKiB();
  TRecordRuns* runs = TRecordRuns::Create(kBytes);
  std::vector<TRoom> rooms;
  std::vector<std::unique_ptr<uint8_t[]>> heapAfter;
  for (size_t i = 0; i < kRooms; ++i) {
    rooms.push_back({static_cast<uint8_t*>(runs->Take()), static_cast<uint8_t>(i)});
    Fill(rooms.back(), kBytes);
    // Heap blocks taken after the runs' own (too large for the heap's
    // free lists, so they come from its top).
    if (i % 512 == 0) heapAfter.push_back(std::make_unique<uint8_t[]>(70 << 10));
  }
  const int64_t held = ResidentKiB();
  EXPECT_GE(held - before, 20 * 1024);
  for (size_t i = 0; i < kRooms; i += 97) ASSERT_TRUE(Intact(rooms[i], kBytes));
  for (const TRoom& room : rooms) TRecordRuns::Give(room.Bytes);
  runs->Drop();
  // What stays is at most the heap blocks runs take before mapping.
  static_assert(TRecordRuns::kHeapRunBytes <= size_t{2} << 20);
  EXPECT_LE(ResidentKiB() - before, 4096);
}


// While rooms' worth of the budget is lent, a cache turning over at the
// smaller size gathers its rooms in the first blocks and the mapped blocks
// past them give their memory back; rooms held keep their bytes, and
// rooms taken again after the room came back are whole. With nothing
// lent, blocks emptied and refilled (a walk's batch given back and taken
// again) keep their memory: no page is faulted in twice. When the room
// comes back, the rooms taken again use the heap memory the borrower
// freed instead of the blocks' given back.
TEST(RecordRunsTest, LentRoomsMemoryGoesBackWhileTheOthersStay) {
  constexpr size_t kBytes = 4000;
  constexpr size_t kRooms = (size_t{24} << 20) / kBytes;
  const int64_t before = ResidentKiB();
  TRecordRuns* runs = TRecordRuns::Create(kBytes);
  std::vector<TRoom> rooms;
  uint8_t mark = 0;
  auto take = [&] {
    rooms.push_back({static_cast<uint8_t*>(runs->Take()), ++mark});
    Fill(rooms.back(), kBytes);
  };
  auto giveAt = [&](size_t i) {
    TRecordRuns::Give(rooms[i].Bytes);
    rooms[i] = rooms.back();
    rooms.pop_back();
  };
  for (size_t i = 0; i < kRooms; ++i) take();
  const int64_t full = ResidentKiB();
  ASSERT_GE(full - before, 20 * 1024);

  // Every room back and taken again, nothing lent: the memory stays.
  while (!rooms.empty()) giveAt(rooms.size() - 1);
  EXPECT_GE(ResidentKiB(), full - 1024);
  for (size_t i = 0; i < kRooms; ++i) take();

  // Half lent: the cache drops to half and turns over a few times.
  runs->SetLent(kRooms / 2);
  uint64_t random = 12345;
  auto next = [&random] { return (random = random * 6364136223846793005u + 1442695040888963407u) >> 33; };
  while (rooms.size() > kRooms - kRooms / 2) giveAt(next() % rooms.size());
  for (size_t turn = 0; turn < 4 * kRooms; ++turn) {
    giveAt(next() % rooms.size());
    take();
  }
  for (const TRoom& room : rooms) ASSERT_TRUE(Intact(room, kBytes));
  const int64_t lent = ResidentKiB();
  EXPECT_LE(lent - before, (full - before) / 2 + 4 * 1024);

  // The borrower's pages, on the heap (a block after them keeps the heap's
  // top from going back by itself; earlier tests' free heap memory goes
  // back first, or the pages would reuse it).
  malloc_trim(0);
  const int64_t trimmed = ResidentKiB();
  std::vector<std::unique_ptr<uint8_t[]>> pages;
  for (size_t i = 0; i < kRooms / 2; ++i) {
    pages.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBytes));
    std::memset(pages.back().get(), 1, kBytes);
  }
  const auto top = std::make_unique<uint8_t[]>(64);
  const int64_t borrowed = ResidentKiB();
  ASSERT_GE(borrowed - trimmed, 8 * 1024);

  // The room comes back: the borrower frees its pages and the rooms taken
  // use their memory, not the blocks' given back (held twice).
  pages.clear();
  runs->SetLent(0);
  while (rooms.size() < kRooms) take();
  for (const TRoom& room : rooms) ASSERT_TRUE(Intact(room, kBytes));
  const int64_t back = ResidentKiB();
  EXPECT_GE(back, borrowed - 3 * 1024);
  EXPECT_LE(back, borrowed + 3 * 1024);
  for (const TRoom& room : rooms) TRecordRuns::Give(room.Bytes);
  runs->Drop();
}

}  // namespace
}  // namespace korvex
