#include "platform/text/cp932.h"

#include <gtest/gtest.h>

namespace lumivo::text {
namespace {

TEST(Cp932, RoundTripsJapaneseAndAscii) {
  const std::string utf8 = "e:\\データ\\ファイル・一覧.txt";
  auto wire = ToCp932(utf8);
  ASSERT_TRUE(wire.has_value());
  // "デ" is 83 66 in code page 932; the backslash stays the single byte 0x5C.
  EXPECT_EQ(wire->substr(0, 5), std::string("e:\\\x83\x66", 5));
  EXPECT_EQ(FromCp932(*wire), utf8);
}

TEST(Cp932, KatakanaMiddleDotIsTwoBytes) { EXPECT_EQ(ToCp932("・"), std::string("\x81\x45")); }

TEST(Cp932, RefusesWhatItCannotCarry) {
  EXPECT_FALSE(ToCp932("\xF0\x9F\x98\x80").has_value());  // an emoji
  EXPECT_FALSE(ToCp932("\xC3").has_value());              // broken UTF-8
  EXPECT_FALSE(FromCp932("\x83").has_value());            // lead byte cut off
  EXPECT_FALSE(FromCp932("\xFF").has_value());            // no such byte
}

TEST(Cp932, EmptyStaysEmpty) {
  EXPECT_EQ(ToCp932(""), std::string());
  EXPECT_EQ(FromCp932(""), std::string());
}

}  // namespace
}  // namespace lumivo::text
