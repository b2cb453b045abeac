#include <gtest/gtest.h>

#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

class TextIndexParams : public testing::CursorFolderTest {};

TEST_F(TextIndexParams, NewTablesStartFromTheDefaults) {
  std::vector<std::string> defaults;
  TCharSet space, include;
  engine_.GetDefaultTextIndexParams(defaults, space, include);
  ASSERT_EQ(defaults.size(), 22u);

  TDataCursor& cursor = NewCursor("T");
  cursor.SetNewTableTextIndexParams(nullptr, TCharSet{}, TCharSet{});
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 22);
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);
  EXPECT_TRUE(cursor.TextIndexParamsChanged());

  std::vector<std::string> none;
  TCharSet comma;
  comma.set(',');
  cursor.SetNewTableTextIndexParams(&none, comma, TCharSet{});
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 0);  // an empty list clears them
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), comma);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);

  std::vector<std::string> mine = {"el", "la", "EL"};
  cursor.SetTextIndexParams(&mine, comma, comma);
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), 2);  // equal words ignoring case count once
}

}  // namespace
}  // namespace korvex
