#include "platform/text/control_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivo::text {
namespace {

TEST(EscapeControlBytes, WritesOutEveryControlCharacterAndKeepsTheRest) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/srv/データ/a b\\c.txt", "/srv/データ/a b\\c.txt"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      // C1 controls (U+009B is a terminal's one-byte escape) and the Unicode
      // line and paragraph separators.
      {"a\xc2\x9b"
       "31m\xc2\x85",
       "a\\u009b31m\\u0085"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      // Neighbours that are not controls, and bytes that are not UTF-8.
      {"\xc2\xa0\xe2\x80\xa7", "\xc2\xa0\xe2\x80\xa7"},
      {"\xff\xc2", "\xff\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace lumivo::text
