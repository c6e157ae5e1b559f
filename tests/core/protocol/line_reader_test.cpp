#include "core/protocol/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

namespace lumivo::protocol {
namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool overflowed = false;
  std::size_t pending = 0;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "{lines:";
  for (const auto& line : o.lines) {
    out << " [" << line << "]";
  }
  return out << ", overflowed: " << o.overflowed << ", pending: " << o.pending << "}";
}

// Feeds `pieces` the way a connection does: after each piece, take every line
// that is complete, and stop at an overflow.
Outcome Feed(const std::vector<std::string>& pieces, std::size_t max_line) {
  LineReader reader(max_line);
  Outcome outcome;
  for (const auto& piece : pieces) {
    reader.Append(piece);
    while (auto line = reader.NextLine()) {
      outcome.lines.push_back(*line);
    }
    if (reader.Overflowed()) {
      break;
    }
  }
  outcome.overflowed = reader.Overflowed();
  outcome.pending = reader.Pending();
  return outcome;
}

std::vector<std::string> Bytewise(const std::string& bytes) {
  std::vector<std::string> pieces;
  for (char c : bytes) {
    pieces.emplace_back(1, c);
  }
  return pieces;
}

// Each case is checked whole, one byte at a time and split in two at every
// position: where the packets break must never change what is read.
TEST(LineReader, SplitsLinesTheSameWhereverThePacketsBreak) {
  constexpr std::size_t kLimit = 8;
  const struct {
    const char* name;
    std::string bytes;
    Outcome expected;
  } cases[] = {
      {"CR LF", "e:\\\r\n0\r\ne:\\a.txt\r\n", {{"e:\\", "0", "e:\\a.txt"}, false, 0}},
      {"LF alone", "e:\\\n0\ne:\\a.txt\n", {{"e:\\", "0", "e:\\a.txt"}, false, 0}},
      {"two CRs keep one", "ab\r\r\n", {{"ab\r"}, false, 0}},
      {"CR inside stays", "a\rb\r\n", {{"a\rb"}, false, 0}},
      {"lone CR is no end", "ab\rcd", {{}, false, 5}},
      {"empty lines", "\r\n\n\r\n", {{"", "", ""}, false, 0}},
      {"rest kept for next line", "one\r\ntw", {{"one"}, false, 2}},
      {"close before LF leaves partial unread", "a\r\nbc\r", {{"a"}, false, 3}},
      {"NUL and high bytes pass", std::string("\0\x81\x40\xff\n", 5), {{std::string("\0\x81\x40\xff", 4)}, false, 0}},
      {"at the limit with CR LF", "12345678\r\n", {{"12345678"}, false, 0}},
      {"at the limit with LF", "12345678\n", {{"12345678"}, false, 0}},
      {"at the limit then CR waits", "12345678\r", {{}, false, 9}},
      {"one past the limit with LF", "123456789\n", {{}, true, 0}},
      {"one past the limit with CR LF", "123456789\r\n", {{}, true, 0}},
      {"one past the limit, no LF yet", "123456789", {{}, true, 0}},
      {"limit plus CR plus more", "12345678\rx", {{}, true, 0}},
      {"two CRs at the limit", "12345678\r\r\n", {{}, true, 0}},
      {"lines before an overflow are read", "ok\r\n123456789", {{"ok"}, true, 0}},
      {"nothing after an overflow", "123456789\nok\n", {{}, true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Feed({c.bytes}, kLimit), c.expected) << "whole";
    EXPECT_EQ(Feed(Bytewise(c.bytes), kLimit), c.expected) << "byte by byte";
    for (std::size_t at = 1; at < c.bytes.size(); ++at) {
      EXPECT_EQ(Feed({c.bytes.substr(0, at), c.bytes.substr(at)}, kLimit), c.expected) << "split at " << at;
    }
  }
}

TEST(LineReader, ServerLimitIsSixtyFourKibibytesOfText) {
  EXPECT_EQ(kMaxRequestLine, 65536u);
  EXPECT_EQ(LineReader().MaxLine(), kMaxRequestLine);
  const std::string at_limit(kMaxRequestLine, 'a');
  const std::string past_limit(kMaxRequestLine + 1, 'a');
  for (const char* end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Feed({at_limit + end}, kMaxRequestLine), (Outcome{{at_limit}, false, 0}));
    EXPECT_EQ(Feed({past_limit + end}, kMaxRequestLine), (Outcome{{}, true, 0}));
  }
  // A long line arriving in many small reads: found once, whole, in order.
  std::string line;
  for (std::size_t i = 0; i < kMaxRequestLine; ++i) {
    line += static_cast<char>('a' + i % 26);
  }
  std::vector<std::string> pieces;
  const std::string bytes = line + "\r\nnext";
  for (std::size_t at = 0; at < bytes.size(); at += 7) {
    pieces.push_back(bytes.substr(at, 7));
  }
  EXPECT_EQ(Feed(pieces, kMaxRequestLine), (Outcome{{line}, false, 4}));
}

TEST(LineReader, PreparedSpaceCarriesReadsIntoLines) {
  LineReader reader(16);
  const std::string wire = "e:\\\r\n1\r\ne:\\k.bin\r\n13\r\n571301\r\n";
  std::vector<std::string> lines;
  std::size_t at = 0;
  std::size_t read_size = 1;
  while (at < wire.size()) {
    // Reads of growing, odd sizes, each landing in the space the reader offers.
    auto space = reader.Prepare(read_size);
    ASSERT_EQ(space.size(), read_size);
    const std::size_t n = std::min(read_size, wire.size() - at);
    std::memcpy(space.data(), wire.data() + at, n);
    reader.Commit(n);
    at += n;
    read_size = read_size * 2 + 1;
    while (auto line = reader.NextLine()) {
      lines.push_back(*line);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"e:\\", "1", "e:\\k.bin", "13", "571301"}));
  EXPECT_FALSE(reader.Overflowed());
  EXPECT_EQ(reader.Pending(), 0u);

  reader.Prepare(4);
  EXPECT_THROW(reader.Commit(5), std::out_of_range);
}

TEST(LineReader, OverflowIsFinal) {
  LineReader reader(4);
  reader.Append(std::string_view("toolong"));
  EXPECT_FALSE(reader.NextLine());
  ASSERT_TRUE(reader.Overflowed());
  reader.Append(std::string_view("\nok\n"));
  auto space = reader.Prepare(3);
  std::memcpy(space.data(), "x\n", 2);
  reader.Commit(2);
  EXPECT_FALSE(reader.NextLine());
  EXPECT_TRUE(reader.Overflowed());
  EXPECT_EQ(reader.Pending(), 0u);
}

// The buffer of a long line, arriving in the usual reads, never passes the
// limit plus a CR and one read; what a reader took from its budget goes back
// when it ends.
TEST(LineReader, BufferStaysWithinTheLimitPlusOneRead) {
  LineBudget budget(std::size_t{1} << 30);
  {
    LineReader reader(kMaxRequestLine, &budget);
    std::size_t most = 0;
    for (std::size_t sent = 0; sent < kMaxRequestLine; sent += LineReader::kDefaultReadSize) {
      auto space = reader.Prepare();
      std::memset(space.data(), 'a', space.size());
      reader.Commit(std::min(space.size(), kMaxRequestLine - sent));
      EXPECT_FALSE(reader.NextLine());
      most = std::max(most, budget.Used());
    }
    EXPECT_LE(most, kMaxRequestLine + 2 + LineReader::kDefaultReadSize);
    reader.Append(std::string_view("\r\n"));
    EXPECT_EQ(reader.NextLine()->size(), kMaxRequestLine);
  }
  EXPECT_EQ(budget.Used(), 0u);
}

// Readers sharing a budget: one that needs more room than is left is starved
// for good and offers no space; the others keep what they have, and room given
// back serves a new reader.
TEST(LineReader, StarvesOnceItsBudgetHasNoRoom) {
  LineBudget budget(2 * LineReader::kDefaultReadSize + 2048);
  LineReader first(kMaxRequestLine, &budget);
  LineReader second(kMaxRequestLine, &budget);
  first.Append(std::string(2 * LineReader::kDefaultReadSize - 1, 'a') + "\n");
  EXPECT_FALSE(first.Starved());
  EXPECT_EQ(second.Prepare().size(), 0u);  // a read's 4 KiB no longer fit beside the first's buffer
  EXPECT_TRUE(second.Starved());
  second.Append(std::string_view("x\n"));
  EXPECT_FALSE(second.NextLine());
  EXPECT_EQ(first.NextLine(), std::string(2 * LineReader::kDefaultReadSize - 1, 'a'));
  { LineReader gone = std::move(first); }
  LineReader third(kMaxRequestLine, &budget);
  third.Append(std::string_view("fits\n"));
  EXPECT_EQ(third.NextLine(), "fits");
}

}  // namespace
}  // namespace lumivo::protocol
