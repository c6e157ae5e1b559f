// The progress line of lumivo-cli get: its text, and what it writes to a real
// terminal (a pseudo-terminal) and to a pipe.
#include "cli/terminal_progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lumivo::cli {
namespace {

using namespace std::chrono_literals;

TEST(ProgressTextTest, SaysBytesRateAndElapsedTime) {
  struct Case {
    std::uint64_t bytes;
    ProgressClock::duration elapsed;
    const char* text;
  };
  const Case cases[] = {
      {0, 0s, "Received 0 B (0 bytes)  - B/s  0:00"},
      {1023, 1s, "Received 1023 B (1,023 bytes)  1023 B/s  0:01"},
      {1536, 2s, "Received 1.5 KiB (1,536 bytes)  768 B/s  0:02"},
      {12'345'678, 3s, "Received 11.8 MiB (12,345,678 bytes)  3.9 MiB/s  0:03"},
      {5ull << 30, 3725s, "Received 5.0 GiB (5,368,709,120 bytes)  1.4 MiB/s  1:02:05"},
      {1000, 500ms, "Received 1000 B (1,000 bytes)  2.0 KiB/s  0:00"},
      {std::numeric_limits<std::uint64_t>::max(), 1s,
       "Received 16384.0 PiB (18,446,744,073,709,551,615 bytes)  16384.0 PiB/s  0:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.bytes, c.elapsed), c.text);
  }
}

// A pseudo-terminal of `columns` columns; the test writes to the slave end
// through a stream and reads what arrived at the master end.
class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    stream_ = ::fdopen(slave_, "w");
  }
  ~Terminal() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  std::FILE* Stream() const { return stream_; }

  // Everything written so far.
  std::string Take() {
    std::string text;
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 200) == 1) {
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::FILE* stream_ = nullptr;
};

TEST(TerminalProgressTest, RewritesOneLineAtMostTenTimesASecondAndClearsIt) {
  Terminal terminal(100);
  const auto start = ProgressClock::now();
  {
    TerminalProgress progress(terminal.Stream(), start);
    ASSERT_TRUE(progress.Active());
    progress.Update(2048, start + 1s);
    const std::string first = ProgressText(2048, 1s);
    EXPECT_EQ(terminal.Take(), "\r" + first);

    progress.Update(4096, start + 1s + 50ms);
    EXPECT_EQ(terminal.Take(), "") << "drawn again within 100 ms";

    // A shorter line blanks the rest of the longer one.
    progress.Update(999, start + 1s + 150ms);
    const std::string second = ProgressText(999, 1s + 150ms);
    ASSERT_LT(second.size(), first.size());
    EXPECT_EQ(terminal.Take(), "\r" + second + std::string(first.size() - second.size(), ' '));

    // What is left of the longer line is blank already.
    progress.Clear();
    EXPECT_EQ(terminal.Take(), "\r" + std::string(second.size(), ' ') + "\r");
    progress.Clear();
    EXPECT_EQ(terminal.Take(), "");

    // After a clear (a log line came) the next update draws at once.
    progress.Update(5000, start + 1s + 160ms);
    EXPECT_EQ(terminal.Take(), "\r" + ProgressText(5000, 1s + 160ms));
  }
  // Ending clears what is shown.
  EXPECT_EQ(terminal.Take(), "\r" + std::string(ProgressText(5000, 1s + 160ms).size(), ' ') + "\r");
}

TEST(TerminalProgressTest, ANarrowTerminalGetsALineThatDoesNotWrap) {
  Terminal terminal(20);
  const auto start = ProgressClock::now();
  TerminalProgress progress(terminal.Stream(), start);
  progress.Update(12'345'678, start + 3s);
  EXPECT_EQ(terminal.Take(), "\r" + ProgressText(12'345'678, 3s).substr(0, 19));
  progress.Clear();
  EXPECT_EQ(terminal.Take(), "\r" + std::string(19, ' ') + "\r");
}

TEST(TerminalProgressTest, WritesNothingToAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* stream = ::fdopen(ends[1], "w");
  {
    TerminalProgress progress(stream);
    EXPECT_FALSE(progress.Active());
    progress.Update(1);
    progress.Update(1 << 20, ProgressClock::now() + 5s);
    progress.Clear();
  }
  std::fclose(stream);
  char c;
  EXPECT_EQ(::read(ends[0], &c, 1), 0) << "the pipe got bytes";
  ::close(ends[0]);
}

}  // namespace
}  // namespace lumivo::cli
