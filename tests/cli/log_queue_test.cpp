// The log queue of lumivo-cli on a pipe that is not read: a flood of lines from
// one source cannot push out another source's lines; each source's lost lines
// are told in one line.
#include "cli/log_queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace lumivo::cli {
namespace {

using namespace std::chrono_literals;

TEST(LogQueue, AFloodingSourceLosesItsOwnLinesFirst) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);  // a small pipe nobody reads yet
  std::string out;
  {
    LogQueue queue(pipeEnds[1], "standard output", 16 * 1024);
    const std::string flood(100, 'f');
    for (int i = 0; i < 2000; ++i) {
      queue.Push(flood, "192.0.2.66");
    }
    queue.Push("The demand was received from 192.0.2.7", "192.0.2.7");
    queue.Push("Sending /srv/a.txt to 192.0.2.7", "192.0.2.7");
    queue.Push("Sending 5bytes", "192.0.2.7");
    auto reading = std::async(std::launch::async, [fd = pipeEnds[0]] {
      std::string all;
      char chunk[4096];
      for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        all.append(chunk, static_cast<std::size_t>(n));
      }
      return all;
    });
    queue.Close(5s);
    ::close(pipeEnds[1]);
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    out = reading.get();
  }
  ::close(pipeEnds[0]);
  EXPECT_NE(out.find("The demand was received from 192.0.2.7\nSending /srv/a.txt to 192.0.2.7\nSending 5bytes\n"),
            std::string::npos);
  const auto told = out.find(" log lines of 192.0.2.66 were dropped: standard output was not read in time.\n");
  EXPECT_NE(told, std::string::npos);
  EXPECT_EQ(out.find("of 192.0.2.7 were dropped"), std::string::npos);
}

}  // namespace
}  // namespace lumivo::cli
