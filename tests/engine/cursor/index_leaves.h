// The leaves of a table's primary index in chain order, each pinned while
// `pinned` holds it (tests break their links by hand).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/session/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace korvex::testing {

inline void PinPrimaryLeaves(TDataTable& table, std::vector<TPinnedBuffer<TPage>>& pinned,
                             std::vector<TPage*>& leaves) {
  uint32_t number = table.GetIndexRootPage(0);
  for (;;) {  // down the first keys to the first leaf
    TPage* page = nullptr;
    ASSERT_TRUE(table.GetIndexPage(nullptr, 0, number, page));
    TPinnedBuffer<TPage> held(table.IndexFile(), page);
    if (PageIsLeaf(page->GetPageType())) break;
    number = page->GetKeyRecord(1);
  }
  while (number != 0) {
    TPage* page = nullptr;
    ASSERT_TRUE(table.GetIndexPage(nullptr, 0, number, page));
    pinned.emplace_back(table.IndexFile(), page);
    leaves.push_back(page);
    number = page->GetNextPage();
  }
}

}  // namespace korvex::testing
