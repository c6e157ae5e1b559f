// The log queue of lumivo-cli on a pipe that is not read: a flood of lines from
// one source, or from many, cannot push out another source's lines; each
// source's lost lines are told in one line.
#include "cli/log_queue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

namespace lumivo::cli {
namespace {

using namespace std::chrono_literals;

// Fills a queue of 16 KiB on a small pipe nobody reads through `fill`, then
// reads the pipe to its end and returns all it got.
std::string Written(const std::function<void(LogQueue&)>& fill) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return "no pipe";
  }
  ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  std::string out;
  {
    LogQueue queue(pipeEnds[1], "standard output", 16 * 1024);
    fill(queue);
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
    if (reading.wait_for(10s) == std::future_status::ready) {
      out = reading.get();
    }
  }
  ::close(pipeEnds[0]);
  return out;
}

// Many addresses with one request each, for files that are not there, before
// and after a fetch that is served: the lines that say which file went to
// whom, and the fetch's byte count, stay while the flood's lines can go. The
// lines dropped are told for a bounded number of addresses, the rest in one.
TEST(LogQueue, AFloodFromManyAddressesKeepsTheLinesOfAServedFetch) {
  const std::string out = Written([](LogQueue& queue) {
    std::uint64_t request = 0;
    const auto flood = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const std::string peer = "10.0." + std::to_string(request / 256) + "." + std::to_string(request % 256);
        ++request;
        queue.Push("The demand was received from " + peer, peer, request);
        queue.Push("Sending /srv/share/missing.txt to " + peer, peer, request);
        queue.Unserved(request);
      }
    };
    flood(1500);
    queue.Push("The demand was received from 192.0.2.7", "192.0.2.7", ++request);
    queue.Push("Sending /srv/share/a.txt to 192.0.2.7", "192.0.2.7", request);
    queue.Push("Sending 5bytes", "192.0.2.7");
    flood(1500);
  });
  EXPECT_NE(out.find("The demand was received from 192.0.2.7\nSending /srv/share/a.txt to 192.0.2.7\n"),
            std::string::npos);
  EXPECT_NE(out.find("Sending 5bytes\n"), std::string::npos);
  EXPECT_EQ(out.find("of 192.0.2.7 were dropped"), std::string::npos);
  EXPECT_NE(out.find(" log lines of other addresses were dropped"), std::string::npos);
  std::size_t told = 0;
  for (std::size_t at = 0; (at = out.find(" dropped: ", at)) != std::string::npos; ++at) {
    ++told;
  }
  EXPECT_LE(told, LogQueue::kMaxCountedSources + 1);
}

TEST(LogQueue, AFloodingSourceLosesItsOwnLinesFirst) {
  const std::string out = Written([](LogQueue& queue) {
    const std::string flood(100, 'f');
    for (int i = 0; i < 2000; ++i) {
      queue.Push(flood, "192.0.2.66");
    }
    queue.Push("The demand was received from 192.0.2.7", "192.0.2.7");
    queue.Push("Sending /srv/a.txt to 192.0.2.7", "192.0.2.7");
    queue.Push("Sending 5bytes", "192.0.2.7");
  });
  EXPECT_NE(out.find("The demand was received from 192.0.2.7\nSending /srv/a.txt to 192.0.2.7\nSending 5bytes\n"),
            std::string::npos);
  const auto told = out.find(" log lines of 192.0.2.66 were dropped: standard output was not read in time.\n");
  EXPECT_NE(told, std::string::npos);
  EXPECT_EQ(out.find("of 192.0.2.7 were dropped"), std::string::npos);
}

}  // namespace
}  // namespace lumivo::cli
