#include "core/platform/text/cp932.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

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

// Windows' table is the one the peers use; glibc's differs in these characters,
// so both builds must give exactly these answers.
struct TableCase {
  const char* name;
  std::string_view utf8;
  std::optional<std::string_view> cp932;
};

class Cp932Table : public ::testing::TestWithParam<TableCase> {};

TEST_P(Cp932Table, EncodesAsWindowsDoes) {
  const TableCase& c = GetParam();
  const std::string text = "a" + std::string(c.utf8) + "\\b";
  auto wire = ToCp932(text);
  if (!c.cp932) {
    EXPECT_FALSE(wire.has_value()) << *wire;
    return;
  }
  ASSERT_TRUE(wire.has_value());
  EXPECT_EQ(*wire, "a" + std::string(*c.cp932) + "\\b");
}

INSTANTIATE_TEST_SUITE_P(
    Cp932, Cp932Table,
    ::testing::Values(TableCase{"CentSign", "\u00A2", std::nullopt}, TableCase{"PoundSign", "\u00A3", std::nullopt},
                      TableCase{"YenSign", "\u00A5", std::nullopt}, TableCase{"NotSign", "\u00AC", std::nullopt},
                      TableCase{"EmDash", "\u2014", std::nullopt},
                      TableCase{"DoubleVerticalLine", "\u2016", std::nullopt},
                      TableCase{"Overline", "\u203E", std::nullopt}, TableCase{"MinusSign", "\u2212", std::nullopt},
                      TableCase{"WaveDash", "\u301C", std::nullopt}, TableCase{"Control80", "\u0080", "\x80"},
                      TableCase{"PrivateF8F0", "\uF8F0", "\xA0"}, TableCase{"PrivateF8F1", "\uF8F1", "\xFD"},
                      TableCase{"PrivateF8F2", "\uF8F2", "\xFE"}, TableCase{"PrivateF8F3", "\uF8F3", "\xFF"},
                      // Their look-alikes that both tables write the same way.
                      TableCase{"FullwidthTilde", "\uFF5E", "\x81\x60"},
                      TableCase{"FullwidthYen", "\uFFE5", "\x81\x8F"}, TableCase{"ParallelTo", "\u2225", "\x81\x61"}),
    [](const ::testing::TestParamInfo<TableCase>& tableCase) { return std::string(tableCase.param.name); });

TEST(Cp932, DecodesSingleBytesAsWindowsDoes) {
  // 0x80 alone is U+0080; as a second byte it belongs to its pair (81 80 is "÷").
  EXPECT_EQ(FromCp932("a\x80"
                      "b"),
            std::string("a\u0080b"));
  EXPECT_EQ(FromCp932("\x81\x80\x80"), std::string("\u00F7\u0080"));
  for (const char* refused : {"\xA0", "\xFD", "\xFE", "\xFF", "a\x80\x83"}) {
    EXPECT_FALSE(FromCp932(refused).has_value()) << refused;
  }
}

TEST(Cp932, EmptyStaysEmpty) {
  EXPECT_EQ(ToCp932(""), std::string());
  EXPECT_EQ(FromCp932(""), std::string());
}

}  // namespace
}  // namespace lumivo::text
