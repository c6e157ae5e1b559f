// Listening as both front ends use it: the port check before the start, and
// the stop's deadline, with real sockets on 127.0.0.1 and real files.
#include "core/server/listening.h"

#include "support/scratch_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace lumivo::server {
namespace {

using namespace std::chrono_literals;
using lumivo::testing::Lines;
using lumivo::testing::Reply;
using lumivo::testing::ScratchFolder;
using lumivo::testing::TestClient;
using lumivo::testing::WaitUntil;

// Records what the connections report. A request for a path holding "stuck"
// holds its connection's thread in RequestAccepted until Release: work that
// does not end when the stop resets its connection, like a thread stuck in a
// file system call.
class HoldingEvents : public RequestEvents {
 public:
  void LogLine(std::string line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void RequestAccepted(std::string path) override {
    std::unique_lock lock(mutex_);
    if (path.find("stuck") != std::string::npos) {
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 20s, [this] { return released_; });
      held_ = false;
    }
  }
  void ReplySent(std::uint64_t) override {}

  bool Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::vector<std::string> lines_;
};

std::string Request(const std::string& folder, const std::string& name) { return Lines({folder, "0", folder + name}); }

TEST(Listening, StartRefusesAPortInUseAndStaysNotListening) {
  HoldingEvents events;
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
  const protocol::Port used = protocol::Port::FromSocket(holder.local_endpoint().port());
  struct Case {
    protocol::Port port;
    const char* error;  // null: listens
  };
  const Case cases[] = {
      {used, "Could not bind socket. Address and port are already in use."},
      {protocol::Port::AnyFree(), nullptr},
  };
  for (const Case& c : cases) {
    Listening listening("/", events);
    try {
      listening.Start("127.0.0.1", c.port);
      EXPECT_EQ(c.error, nullptr) << c.port.Number();
      EXPECT_TRUE(listening.IsListening());
      EXPECT_NE(listening.Port(), 0);
      EXPECT_TRUE(listening.Stop());
    } catch (const net::ListenError& error) {
      ASSERT_NE(c.error, nullptr) << c.port.Number() << ": " << error.what();
      EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_FALSE(listening.IsListening()) << c.port.Number();
    EXPECT_EQ(listening.Port(), 0) << c.port.Number();
  }
}

// A stop while one reply goes to a slow reader and another connection's work
// does not end: the stop returns at its deadline, the slow reader's reply ends
// with a reset (never like a whole file), and the work it let go of reports
// nothing more. The next start serves and reports again.
TEST(Listening, StopReturnsAtItsDeadlineResetsRepliesAndDropsLateReports) {
  ScratchFolder scratch;
  const std::string folder = scratch.Path().string() + "/";
  std::ofstream(scratch.File("big.bin")).close();
  std::filesystem::resize_file(scratch.File("big.bin"), std::uintmax_t{256} << 20);  // more than any socket buffer
  std::ofstream(scratch.File("stuck.txt"), std::ios::binary) << "never reported";
  std::ofstream(scratch.File("small.txt"), std::ios::binary) << "small";

  HoldingEvents events;
  Listening::Options options;
  options.stopDeadline = 500ms;
  Listening listening(folder, events, options);
  listening.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());

  TestClient slow(listening.Port());
  slow.Send(Request(folder, "big.bin"));
  ASSERT_EQ(slow.ReadUntilClose(10s, 65536).bytes.size(), 65536u);  // the reply is under way
  TestClient stuck(listening.Port());
  stuck.Send(Request(folder, "stuck.txt"));
  ASSERT_TRUE(WaitUntil([&] { return events.Held(); }));

  const auto stopping = std::chrono::steady_clock::now();
  const bool ended = listening.Stop();
  const auto took = std::chrono::steady_clock::now() - stopping;
  const std::vector<std::string> atStop = events.Lines();
  // Released only now: a stop that waits for the work would wait for this.
  events.Release();
  EXPECT_FALSE(ended);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(listening.IsListening());

  const Reply cut = slow.ReadUntilClose();
  EXPECT_TRUE(cut.closed);
  EXPECT_EQ(cut.endError, ECONNRESET);
  EXPECT_LT(cut.bytes.size() + 65536, std::uintmax_t{256} << 20);

  // The let-go work goes on to its end, saying nothing.
  EXPECT_TRUE(stuck.ReadUntilClose().closed);
  EXPECT_EQ(events.Lines(), atStop);

  listening.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  EXPECT_EQ(lumivo::testing::Exchange(listening.Port(), Request(folder, "small.txt")).bytes, "small");
  EXPECT_TRUE(listening.Stop());
  const std::vector<std::string> after = events.Lines();
  ASSERT_GT(after.size(), atStop.size());
  EXPECT_EQ(after.back(), "Sending 5bytes");
}

}  // namespace
}  // namespace lumivo::server
