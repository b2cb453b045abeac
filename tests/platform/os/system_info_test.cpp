/*
 * Checks process, clock and locale queries, by exact value where arithmetic decides and by shape
 * or bound where the machine does.
 */
#include "platform/os/system_info.h"

#include <ctime>
#include <regex>

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(SystemInfo, NamesIdsAndClocks) {
  EXPECT_FALSE(GetCurrentFolder().empty());
  EXPECT_EQ(GetTempFolder().back(), '/');
  EXPECT_LE(GetComputerNameText().size(), 15u);
  EXPECT_NE(CurrentProcessId(), 0u);
  EXPECT_GT(OSVersionNumber(), 10000);
  EXPECT_EQ(OSPlatformId(), 2u);
  // Tick counts wrap at 32 bits: 0x10 ticks up to the wrap and 0x10 after it make 0x20.
  EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
  // 25569 is 1 January 1970 counted in days from 30 December 1899; two seconds allow for the gap
  // between the clock reads.
  EXPECT_NEAR(NowUtc(), 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0, 2.0 / 86400.0);

  std::string guid = NewGuidText();
  EXPECT_TRUE(std::regex_match(guid, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
      << guid;
  EXPECT_NE(NewGuidText(), guid);
}

TEST(LocaleIds, BuildSplitAndKnow) {
  // The sublanguage sits above ten bits of primary language: 3 * 0x400 + 0x0A = 0x0C0A.
  EXPECT_EQ(MakeLanguageId(0x0A, 3), 0x0C0Au);
  EXPECT_EQ(PrimaryLanguageOf(0x0C0A), 0x0Au);
  EXPECT_EQ(SubLanguageOf(0x0C0A), 3u);
  EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
  EXPECT_EQ(MakeLocaleId(0x12345, 0), 0x2345u);

  EXPECT_TRUE(IsLocaleInstalled(0x0C0A));
  EXPECT_EQ(LocaleNameOf(0x0C0A), "es-ES");
  EXPECT_EQ(LocaleNameOf(0x10407), "de-DE-u-co-phonebk");
  EXPECT_FALSE(IsLocaleInstalled(0));
  EXPECT_FALSE(IsLocaleInstalled(0x7777));
  int count = 0;
  const uint32_t* ids = InstalledLocaleIds(count);
  ASSERT_GT(count, 50);
  // Strictly ascending, so no id appears twice.
  for (int i = 1; i < count; ++i) EXPECT_LT(ids[i - 1], ids[i]);
}

}  // namespace
}  // namespace platform::os
