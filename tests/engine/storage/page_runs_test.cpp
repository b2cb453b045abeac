#include "engine/storage/page_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/resident_memory.h"

namespace korvex {
namespace {

using testing_support::ResidentKiB;

struct THeld {
  std::unique_ptr<TPageBytes> Bytes;
  uint8_t Mark;
};

void Fill(TPageBytes& bytes, uint8_t mark) { std::memset(bytes.data(), mark, bytes.size()); }

bool Intact(const TPageBytes& bytes, uint8_t mark) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes.data()[i] != mark) return false;
  return true;
}

// Pages of every size, grown, shrunk and freed at random past the heap
// rooms and across many mapped blocks: no page's bytes are touched by
// another's, and a room is never much larger than what it was asked for.
TEST(PageRunsTest, PagesOfManySizesKeepTheirBytes) {
  TPageRunsHold hold;
  TPageRuns& runs = *hold.Get();
  std::mt19937 random(78);
  std::uniform_int_distribution<size_t> size(1, 20000);
  std::vector<THeld> held;
  uint8_t mark = 0;
  for (int step = 0; step < 6000; ++step) {
    const int action = static_cast<int>(random() % 8);
    if (action < 4 || held.empty()) {
      THeld page{std::make_unique<TPageBytes>(runs), ++mark};
      page.Bytes->resize(size(random));
      for (size_t i = 0; i < page.Bytes->size(); ++i) ASSERT_EQ(page.Bytes->data()[i], 0);
      Fill(*page.Bytes, page.Mark);
      held.push_back(std::move(page));
    } else {
      THeld& page = held[random() % held.size()];
      ASSERT_TRUE(Intact(*page.Bytes, page.Mark)) << step;
      if (action == 4) {
        std::swap(page, held.back());
        held.pop_back();
      } else if (action == 5) {
        page.Bytes->resize(page.Bytes->size() / 3);
        page.Bytes->shrink_to_fit();
      } else {
        const size_t was = page.Bytes->size();
        page.Bytes->resize(was + size(random));
        for (size_t i = was; i < page.Bytes->size(); ++i) ASSERT_EQ(page.Bytes->data()[i], 0);
        Fill(*page.Bytes, page.Mark);
      }
    }
    if (!held.empty()) {
      const TPageBytes& last = *held.back().Bytes;
      EXPECT_LE(last.capacity(), last.size() + last.size() / 16 + 64);
    }
  }
  EXPECT_GT(runs.MappedBytes(), 4 * TPageRuns::kMappedBlockBytes);
  for (const THeld& page : held) ASSERT_TRUE(Intact(*page.Bytes, page.Mark));
}

// The first rooms come from the heap; past them from mapped blocks, which
// go back to the system when the last room comes back (the runs are used
// again afterwards, from the heap first).
TEST(PageRunsTest, TheLastRoomBackUnmapsTheBlocks) {
  TPageRunsHold hold;
  TPageRuns& runs = *hold.Get();
  constexpr size_t kPage = 4000;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<TPageBytes>> pages;
    while (runs.MappedBytes() == 0) {
      pages.push_back(std::make_unique<TPageBytes>(runs));
      pages.back()->resize(kPage);
    }
    EXPECT_GE(runs.HeapBytes() + TPageRuns::RoomBytes(kPage), TPageRuns::kHeapBytes);
    const size_t heapPages = pages.size() - 1;
    while (pages.size() < heapPages + 16 * TPageRuns::kMappedBlockBytes / kPage) {
      pages.push_back(std::make_unique<TPageBytes>(runs));
      pages.back()->resize(kPage);
      std::memset(pages.back()->data(), 0x3C, kPage);
    }
    const int64_t filled = ResidentKiB();
    EXPECT_GE(runs.MappedBytes(), 16 * TPageRuns::kMappedBlockBytes);
    // Rooms given back are taken again before a block is cut further.
    const size_t mapped = runs.MappedBytes();
    for (size_t i = heapPages; i < heapPages + 1000; ++i) {
      pages[i]->clear();
      pages[i]->shrink_to_fit();
    }
    for (size_t i = heapPages; i < heapPages + 1000; ++i) pages[i]->resize(kPage);
    EXPECT_EQ(runs.MappedBytes(), mapped);
    pages.resize(1);
    EXPECT_EQ(runs.MappedBytes(), mapped) << "a room is still taken";
    pages.clear();
    EXPECT_EQ(runs.MappedBytes(), 0u);
    EXPECT_EQ(runs.HeapBytes(), 0u);
    EXPECT_LE(ResidentKiB(), filled - 24 * 1024) << "round " << round;
  }
}

// Runs whose owner let go live until the last page gives its room back.
TEST(PageRunsTest, DroppedRunsLiveUntilTheLastRoom) {
  auto hold = std::make_unique<TPageRunsHold>();
  TPageRuns& runs = *hold->Get();
  std::vector<std::unique_ptr<TPageBytes>> pages;
  for (int i = 0; i < 2000; ++i) {
    pages.push_back(std::make_unique<TPageBytes>(runs));
    pages.back()->assign(3000, static_cast<uint8_t>(i));
  }
  hold.reset();
  pages[7]->resize(9000);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(pages[static_cast<size_t>(i)]->data()[2999], static_cast<uint8_t>(i));
  pages.clear();
}

}  // namespace
}  // namespace korvex
