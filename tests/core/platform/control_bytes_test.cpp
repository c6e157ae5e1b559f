#include "core/platform/text/control_bytes.h"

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
      // A backslash that would read as an escape is doubled: a real CR and the
      // text backslash, "r" look different, and so do ESC and "\x1b".
      {"a\\rb\\x1b\\u2028\\\\", "a\\\\rb\\\\x1b\\\\u2028\\\\\\"},
      {"e:\\data\\a.txt\\", "e:\\data\\a.txt\\"},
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
      // Bidirectional controls: a right-to-left override would show a name
      // backwards.
      {"a\u202eb\u202ac\u2066d\u2069e\u200ef\u200fg\u061ch",
       "a\\u202eb\\u202ac\\u2066d\\u2069e\\u200ef\\u200fg\\u061ch"},
      // Bytes that are not UTF-8, each written out: a raw 0x9B starts a
      // command on an 8-bit terminal. Stray continuation bytes, overlong forms,
      // surrogates and a sequence cut short are not UTF-8 either.
      {"a\x9b"
       "31m",
       "a\\x9b31m"},
      {"\xff\xc2", "\\xff\\xc2"},
      {"\xc0\xaf\xed\xa0\x80\xe3\x83", "\\xc0\\xaf\\xed\\xa0\\x80\\xe3\\x83"},
      // Neighbours that are not controls keep their bytes.
      {"\xc2\xa0\xe2\x80\xa7\u202f\u2065\u206a\u200d\U0001F600",
       "\xc2\xa0\xe2\x80\xa7\u202f\u2065\u206a\u200d\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.text), c.shown) << c.shown;
  }
}

// Long texts from the network are cut in log lines, never inside a character,
// with their whole length; short ones are only escaped.
TEST(ShownInLog, CutsLongTextsWithTheirLengthAndNeverInsideACharacter) {
  EXPECT_EQ(ShownInLog("short\r", 10), "short\\r");
  EXPECT_EQ(ShownInLog("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(ShownInLog("abcdefghijk", 10), "abcdefghij…(11 bytes)");
  // "データ" is three characters of three bytes: a cut at 4 keeps one.
  EXPECT_EQ(ShownInLog("データ", 4), "デ…(9 bytes)");
  EXPECT_EQ(ShownInLog(std::string(70000, '\x1b'), 3), "\\x1b\\x1b\\x1b…(70000 bytes)");
}

}  // namespace
}  // namespace lumivo::text
