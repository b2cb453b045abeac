/*
 * Converts between Windows-1252 and UTF-8 and checks the round trip and the replacement of what
 * cannot be converted.
 */
#include "platform/os/codepage.h"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(Codepage, SpanishTextAndTheEuroRoundTrip) {
  // The literal is split after \xBF because a hex escape would take in the D and e that follow.
  const std::string cp1252 = "\xBF" "Desea ELIMINAR a\xF1o " "\x80" " \xC1";  // ¿ ñ € Á
  const std::string utf8 = Cp1252ToUtf8(cp1252);
  EXPECT_EQ(utf8, "\xC2\xBF" "Desea ELIMINAR a\xC3\xB1o \xE2\x82\xAC \xC3\x81");
  EXPECT_EQ(Utf8ToCp1252(utf8), cp1252);
}

TEST(Codepage, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Codepage, OutsideTheCodePageAndMalformedInputBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");       // a CJK character
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");             // cut sequence
  EXPECT_EQ(Utf8ToCp1252("\xFF" "b"), "?b");          // invalid lead byte
  // Only the lead byte is replaced; the b after it is kept.
  EXPECT_EQ(Utf8ToCp1252("\xC3" "b"), "?b");          // bad continuation
}

}  // namespace
}  // namespace platform::os
