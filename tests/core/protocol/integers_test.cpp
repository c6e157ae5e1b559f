/*
 * Checks the number parsers with tables that pair a text with the value expected, or with nullopt
 * where the text must be refused. The 64-bit and 32-bit parsers and the port parser each differ in
 * which signs, blanks and lengths they let through, and the throwing conversion is checked for its
 * message. Failures print the text in quotes, so that blanks at its ends can be seen.
 */
#include "core/protocol/integers.h"
#include "core/protocol/port.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumivo::protocol {
namespace {

// Taken from numeric_limits because 9223372036854775808 does not fit a signed 64-bit literal, so
// the minimum cannot be written as a minus sign before its digits.
constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(ParseInt64, AcceptsSignAndDigitsOnly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"13", 13},
      {"571301", 571301},
      {"-6", -6},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"9223372036854775807", kMax64},
      {"-9223372036854775808", kMin64},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt64(c.text), c.value) << "'" << c.text << "'";
  }
}

// Blanks are skipped before the number only: a blank after the sign or the digits, or a line feed
// left at the end, refuses the text.
TEST(ParseInt32, AllowsLeadingBlanksAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"1940", 1940},
      {"              2000", 2000},
      {" -12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"1940\n", std::nullopt},
      {"1940 ", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt32(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(ToInt32, RaisesTheUsersMessage) {
  EXPECT_EQ(ToInt32("42"), 42);
  try {
    // The error carries the refused text unchanged next to its message.
    ToInt32("abc");
    FAIL() << "no error";
  } catch (const ConversionError& error) {
    EXPECT_STREQ(error.what(), "'abc' は整数ではありません");
    EXPECT_EQ(error.text(), "abc");
  }
}

// Length counts as well as value: "01940" has five digits and reads as 1940, while "000080" has
// six and is refused although 80 is in range.
TEST(ParsePort, TakesPlainDecimalFromOneTo65535Only) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  const Case cases[] = {
      {"1", 1},
      {"1940", 1940},
      {"65535", 65535},
      {"01940", 1940},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"70000", std::nullopt},
      {"", std::nullopt},
      {"0x50", std::nullopt},
      {"+80", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"abc", std::nullopt},
      {"000080", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Port> port = ParsePort(c.text);
    EXPECT_EQ(port ? std::optional<std::uint16_t>(port->Number()) : std::nullopt, c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace lumivo::protocol
