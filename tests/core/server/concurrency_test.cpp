// Requests that overlap, and connections that end while their request runs.
#include "core/server/server_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

namespace lumivo::testing {
namespace {

using ::testing::IsEmpty;

class ServerConcurrency : public ServerTest {
 protected:
  // A file of zeros that takes no room on disk.
  void WriteSparseFile(const std::filesystem::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }

  // Waits until `line` has been logged `count` times.
  bool WaitForLog(const std::string& line, std::size_t count) {
    return WaitUntil(
        [&] {
          const auto log = events_.Log();
          return static_cast<std::size_t>(std::count(log.begin(), log.end(), line)) >= count;
        },
        20s);
  }

  // The names in the working directory: angou.datafile and the share, and any
  // scratch file left behind.
  std::vector<std::string> WorkingDirectoryNames() const { return scratch_.Names(); }

  std::string EncryptedRequest(const std::string& name) const {
    return Lines({share_.string(), "1", Path(name), "13", "571301"});
  }

  std::vector<std::string> UnfinishedEncryptionLog(const std::string& name) const {
    return {kDemand, "Sending Encryption file of " + Path(name) + " to 127.0.0.1", "Under Encryption・・・・"};
  }
};

// Each client gets the cipher text of its own file under its own key, however
// the two encryptions and sends interleave.
TEST_F(ServerConcurrency, TwoEncryptedRequestsAtOnceKeepTheirCipherTextsApart) {
  const std::string first = RandomBytes(1 << 20, 11);
  const std::string second = RandomBytes((1 << 20) + 7, 12);
  WriteFile(share_ / "first.bin", first);
  WriteFile(share_ / "second.bin", second);
  StartServer();
  const std::string expectedFirst = ExpectedCipherText(first, 13, 883 * 647);
  const std::string expectedSecond = ExpectedCipherText(second, 17, 1223 * 1229);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    events_.Clear();
    TestClient a(port_);
    TestClient b(port_);
    a.Send(Lines({share_.string(), "1", Path("first.bin"), "13", std::to_string(883 * 647)}));
    b.Send(Lines({share_.string(), "1", Path("second.bin"), "17", std::to_string(1223 * 1229)}));
    auto replyA = std::async(std::launch::async, [&a] { return a.ReadUntilClose(30s); });
    const Reply replyB = b.ReadUntilClose(30s);
    const Reply ra = replyA.get();
    EXPECT_EQ(ra.bytes.size(), expectedFirst.size());
    EXPECT_TRUE(ra.bytes == expectedFirst);
    EXPECT_EQ(replyB.bytes.size(), expectedSecond.size());
    EXPECT_TRUE(replyB.bytes == expectedSecond);
    // The scratch file holds one whole cipher text: that of the request that
    // finished its encryption last.
    const std::string scratch = ReadFile(root_ / "angou.datafile");
    EXPECT_TRUE(scratch == expectedFirst || scratch == expectedSecond);
    EXPECT_EQ(events_.Log().size(), 10u);
  }
}

// A client that stops reading holds its send; stopping closes the connection and
// returns, and the unfinished send is not reported as complete.
TEST_F(ServerConcurrency, StopWhileALargeFileIsBeingSent) {
  {
    const int fd = ::open((share_ / "large.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);  // sparse: large without filling the disk
    ::close(fd);
  }
  StartServer();
  TestClient client(port_);
  client.Send(Lines({share_.string(), "0", Path("large.bin")}));
  const Reply first = client.ReadUntilClose(5s, 100'000);
  ASSERT_EQ(first.bytes.size(), 100'000u);
  std::this_thread::sleep_for(100ms);  // the server now waits for room to send

  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(server_->IsListening());
  const Reply rest = client.ReadUntilClose(10s);
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(first.bytes.size() + rest.bytes.size(), std::size_t{256} << 20);
  EXPECT_EQ(events_.Log(), (std::vector<std::string>{kDemand, "Sending " + Path("large.bin") + " to 127.0.0.1"}));
  EXPECT_EQ(events_.SentBytes(), std::nullopt);
}

TEST_F(ServerConcurrency, StopWhileAnEncryptionRuns) {
  WriteFile(share_ / "plain.bin", RandomBytes(8 << 20, 13));
  StartServer();
  TestClient client(port_);
  client.Send(Lines({share_.string(), "1", Path("plain.bin"), "13", "571301"}));
  ASSERT_TRUE(client.ReadUntilClose(50ms).timedOut);  // encrypting
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(client.ReadUntilClose(10s).closed);
  EXPECT_EQ(events_.SentBytes(), std::nullopt);
}

TEST_F(ServerConcurrency, ClientsThatLeaveMidRequest) {
  const std::string big = RandomBytes(32 << 20, 14);
  WriteFile(share_ / "big.bin", big);
  WriteFile(share_ / "a.txt", "still served");
  StartServer();

  // Gone before the request is complete: no trace.
  for (const std::string& part : {std::string(""), share_.string(), share_.string() + "\r\n0\r\n",
                                  Lines({share_.string(), "1", Path("a.txt"), "13"}) + "5713"}) {
    TestClient client(port_);
    client.Send(part);
    client.Close();
  }
  {
    TestClient client(port_);
    client.Send(Lines({share_.string(), "0"}));
    client.Reset();
  }
  // Gone while the reply is being sent: the send is not reported as complete.
  {
    TestClient client(port_);
    client.Send(Lines({share_.string(), "0", Path("big.bin")}));
    ASSERT_EQ(client.ReadUntilClose(5s, 1000).bytes.size(), 1000u);
    client.Reset();
  }
  ASSERT_TRUE(WaitForConnections(0));
  EXPECT_EQ(events_.Log(), (std::vector<std::string>{kDemand, "Sending " + Path("big.bin") + " to 127.0.0.1"}));
  EXPECT_EQ(events_.SentBytes(), std::nullopt);

  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "still served");
}

// After the reply the server ends its side of the connection; a client that
// never closes its own side must not keep the server waiting on it.
TEST_F(ServerConcurrency, ClientsThatNeverCloseDoNotHoldTheServer) {
  WriteFile(share_ / "a.txt", "served");
  StartServer();
  std::vector<std::unique_ptr<TestClient>> lingering;
  for (int i = 0; i < 4; ++i) {
    lingering.push_back(std::make_unique<TestClient>(port_));
    lingering.back()->Send(Lines({share_.string(), "0", Path("a.txt")}));
    EXPECT_EQ(lingering.back()->ReadUntilClose().bytes, "served");  // still open on this side
  }
  EXPECT_TRUE(WaitForConnections(0));
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
}

// Idle connections (from several peers, each within its limit) do not hold up
// other requests, and stopping ends them all.
TEST_F(ServerConcurrency, ManyIdleConnectionsThenStop) {
  WriteFile(share_ / "a.txt", "served");
  StartServer();
  auto idle = ConnectOneByOne(
      port_, 300, [this] { return server_->ConnectionCount(); }, 10);
  ASSERT_EQ(server_->ConnectionCount(), 300u);
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  for (auto& client : idle) {
    EXPECT_TRUE(client->ReadUntilClose(2s).closed);
  }
}

// A client that goes away in the middle of an encrypted reply ends the
// encryption there: it never reaches its end, its scratch file goes, and
// angou.datafile keeps the last complete cipher text.
TEST_F(ServerConcurrency, ClientThatHangsUpEndsTheEncryption) {
  WriteSparseFile(share_ / "large.bin", off_t{512} << 20);  // a cipher text of 1 GiB
  WriteFile(root_ / "angou.datafile", "previous");
  StartServer();
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    events_.Clear();
    {
      TestClient client(port_);
      client.Send(EncryptedRequest("large.bin"));
      ASSERT_EQ(client.ReadUntilClose(10s, 1 << 20).bytes.size(), std::size_t{1} << 20);
      if (reset) {
        client.Reset();
      } else {
        client.Close();  // unread bytes are waiting: the peer's kernel answers with a reset
      }
    }
    ASSERT_TRUE(WaitForConnections(0));
    EXPECT_EQ(events_.Log(), UnfinishedEncryptionLog("large.bin"));
    EXPECT_EQ(events_.SentBytes(), std::nullopt);
    EXPECT_EQ(ReadFile(root_ / "angou.datafile"), "previous");
    EXPECT_EQ(WorkingDirectoryNames(), (std::vector<std::string>{"angou.datafile", "share"}));
  }
}

// Stopping returns within a chunk's time while an encryption runs flat out
// (the client reads as fast as it can); encrypting the whole file would take
// many times the limit.
TEST_F(ServerConcurrency, StopDuringALongEncryptionReturnsPromptly) {
  WriteSparseFile(share_ / "large.bin", off_t{1} << 30);
  StartServer();
  TestClient client(port_);
  client.Send(EncryptedRequest("large.bin"));
  ASSERT_EQ(client.ReadUntilClose(10s, 1 << 20).bytes.size(), std::size_t{1} << 20);
  auto reading = std::async(std::launch::async, [&client] { return client.ReadUntilClose(60s); });

  const auto start = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(reading.get().closed);
  EXPECT_EQ(events_.Log(), UnfinishedEncryptionLog("large.bin"));
  EXPECT_EQ(WorkingDirectoryNames(), std::vector<std::string>{"share"});
}

// A slot stands for the time a chunk takes to encrypt, not for a reader's
// pace: slow readers that have stopped reading, from one address or from
// several, hold none even when there is a single slot and a single server
// thread. An encrypted request from another address gets its whole reply, a
// plain one is served meanwhile, and the slow replies go on, none reset.
TEST_F(ServerConcurrency, SlowReadersHoldNoEncryptionSlot) {
  WriteSparseFile(share_ / "large.bin", off_t{64} << 20);
  const std::string small = RandomBytes(100'000, 21);
  WriteFile(share_ / "small.bin", small);
  WriteFile(share_ / "a.txt", "served");
  const std::string expected = ExpectedCipherText(small, 13, 571301);
  for (const std::size_t addresses : {1, 4, 16}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    server::RequestHandler::Options options;
    options.maxEncryptions = 1;
    net::TcpServer::Options serverOptions;
    serverOptions.threads = 1;
    StartServer(std::nullopt, options, serverOptions);
    std::vector<std::unique_ptr<TestClient>> slow;
    for (std::size_t i = 0; i < std::max<std::size_t>(addresses, 4); ++i) {
      slow.push_back(std::make_unique<TestClient>(port_, PeerAddress(i % addresses).c_str()));
      slow.back()->Send(EncryptedRequest("large.bin"));
      ASSERT_EQ(slow.back()->ReadUntilClose(10s, 1000).bytes.size(), 1000u);
    }
    const Reply reply = Exchange(port_, EncryptedRequest("small.bin"), 20s);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.endError, 0);
    EXPECT_TRUE(reply.bytes == expected) << reply.bytes.size() << " bytes";
    EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
    for (auto& client : slow) {
      const Reply more = client->ReadUntilClose(10s, 1 << 20);
      EXPECT_FALSE(more.closed);
      EXPECT_EQ(more.bytes.size(), std::size_t{1} << 20);
    }
    StopServer();
  }
}

// Opening and reading files run on workers that grow while pieces are stuck:
// requests for files on a file system that stopped answering (stood in for
// here by opens and reads that wait until the test lets them go) hold neither
// the server's threads nor other replies. Once the file system answers again,
// the stuck replies end whole.
TEST_F(ServerConcurrency, AFileSystemThatStopsAnsweringStallsOnlyItsReplies) {
  WriteFile(share_ / "a.txt", "served");
  const std::string other = RandomBytes(50'000, 41);
  WriteFile(share_ / "other.bin", other);
  const std::string stuck = RandomBytes(100'000, 42);
  WriteFile(share_ / "stuck.bin", stuck);
  struct stat stuckFile {};
  ASSERT_EQ(::stat((share_ / "stuck.bin").c_str(), &stuckFile), 0);

  enum class Hang { kOpen, kFirstRead, kLaterRead };
  for (const Hang hang : {Hang::kOpen, Hang::kFirstRead, Hang::kLaterRead}) {
    for (const bool encrypted : {false, true}) {
      if (hang == Hang::kLaterRead && encrypted) {
        continue;  // an encrypted reply reads 32 KiB pieces as the plain one does
      }
      SCOPED_TRACE(std::to_string(static_cast<int>(hang)) + (encrypted ? ", encrypted" : ", plain"));
      struct Gate {
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        std::atomic<int> waiting{0};
        bool released = false;
        void Release() {
          if (!std::exchange(released, true)) {
            open.set_value();
          }
        }
      };
      auto gate = std::make_shared<Gate>();
      // Never leaves a worker stuck behind a failed assertion (the stop and the
      // handler's end would wait for it).
      const std::unique_ptr<Gate, std::function<void(Gate*)>> release(gate.get(), [](Gate* g) { g->Release(); });
      const auto wait = [gate] {
        ++gate->waiting;
        gate->opened.wait();
      };
      server::RequestHandler::Options options;
      options.files.openInside = [hang, wait](const std::string& folder, const std::string& path) {
        if (hang == Hang::kOpen && path.ends_with("stuck.bin")) {
          wait();
        }
        return fs::OpenInside(folder, path);
      };
      options.files.readAt = [hang, wait, inode = stuckFile.st_ino](fs::NativeFile file, std::uint64_t offset,
                                                                    char* buffer, std::size_t size) {
        struct stat status {};
        const bool isStuck = ::fstat(file, &status) == 0 && status.st_ino == inode;
        if (isStuck && ((hang == Hang::kFirstRead && offset == 0) || (hang == Hang::kLaterRead && offset > 0))) {
          wait();
        }
        return fs::ReadAt(file, offset, buffer, size);
      };
      StartServer(std::nullopt, options);
      const auto request = [&](const std::string& name) {
        return encrypted ? EncryptedRequest(name) : Lines({share_.string(), "0", Path(name)});
      };
      const auto whole = [&](const std::string& plain) {
        return encrypted ? ExpectedCipherText(plain, 13, 571301) : plain;
      };

      // More stuck requests than the server has threads.
      std::vector<std::unique_ptr<TestClient>> stalled;
      for (int i = 0; i < 3; ++i) {
        stalled.push_back(std::make_unique<TestClient>(port_));
        stalled.back()->Send(request("stuck.bin"));
      }
      ASSERT_TRUE(WaitUntil([&] { return gate->waiting.load() == 3; }));
      const Reply served = Exchange(port_, request("other.bin"), 20s);
      EXPECT_TRUE(served.closed);
      EXPECT_EQ(served.endError, 0);
      EXPECT_TRUE(served.bytes == whole(other)) << served.bytes.size() << " bytes";
      EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");

      gate->Release();
      for (auto& client : stalled) {
        const Reply late = client->ReadUntilClose(20s);
        EXPECT_TRUE(late.closed);
        EXPECT_EQ(late.endError, 0);
        EXPECT_TRUE(late.bytes == whole(stuck)) << late.bytes.size() << " bytes";
      }
      StopServer();
    }
  }
}

}  // namespace
}  // namespace lumivo::testing
