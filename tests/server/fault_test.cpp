// The server when the world around a request fails: clients that die or a
// server that stops in the middle of a reply, files that are not files, a
// working directory that vanishes, and no descriptors left to accept with.
#include "client/fetch.h"
#include "server/server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

namespace lumivo::testing {
namespace {

class ServerUnderFaults : public ServerTest {
 protected:
  std::string Plain(std::string_view name) const { return Lines({share_.string(), "0", Path(name)}); }
  // The default client key (13, 883 x 647).
  std::string Encrypted(std::string_view name) const {
    return Lines({share_.string(), "1", Path(name), "13", "571301"});
  }

  // A small file is served whole, with its log, after whatever came before.
  void ExpectStillServing() {
    WriteFile(share_ / "next.txt", "still here");
    events_.Clear();
    const Reply reply = Exchange(port_, Plain("next.txt"));
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "still here");
    EXPECT_EQ(events_.Log(),
              (std::vector<std::string>{kDemand, "Sending " + Path("next.txt") + " to 127.0.0.1", "Sending 10bytes"}));
  }
};

// A client process killed in the middle of a large reply: its socket goes away
// with unread bytes (a reset). The request logs what it logged before the send
// and no byte count; the server, process included, goes on serving. A client
// that ended its sending side after the request (as some tools do) makes the
// server's next send meet a broken pipe rather than a reset.
TEST_F(ServerUnderFaults, ClientKilledMidTransfer) {
  WriteFile(share_ / "big.bin", RandomBytes(32 << 20, 1));
  StartServer();
  const std::string request = Plain("big.bin");

  for (const bool halfClosed : {false, true}) {
    SCOPED_TRACE(halfClosed ? "request then end of sending" : "request only");
    events_.Clear();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Next to nothing but system calls here: the parent has threads. The child
      // never returns into the test framework.
      try {
        TestClient client(port_);
        client.Send(request);
        if (halfClosed) {
          client.ShutdownSend();
        }
        char piece[4096];
        if (::recv(client.fd(), piece, sizeof piece, MSG_WAITALL) == static_cast<ssize_t>(sizeof piece)) {
          (void)!::write(ready[1], "r", 1);
        }
        for (;;) {
          ::pause();
        }
      } catch (...) {
      }
      ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(started) << "the child never received the first bytes";

    ASSERT_TRUE(WaitForConnections(0));
    EXPECT_EQ(events_.Log(), (std::vector<std::string>{kDemand, "Sending " + Path("big.bin") + " to 127.0.0.1"}));
    EXPECT_EQ(events_.AcceptedPath(), Path("big.bin"));
    EXPECT_EQ(events_.SentBytes(), std::nullopt);
    ExpectStillServing();
  }
}

// Things inside the folder that root can open but that are not files: a pipe
// with no writer (reading it would wait forever), an endless device, a folder.
// Each request ends at once without a byte, plainly and encrypted, and the
// server serves the next.
TEST_F(ServerUnderFaults, NothingButRegularFilesIsServed) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
  std::filesystem::create_directory(share_ / "folder");
  // /dev/zero's numbers; a container may forbid making device nodes.
  const bool device = ::mknod(Path("zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  StartServer();

  struct Case {
    const char* name;
    bool encrypt;
  };
  std::vector<Case> cases{{"pipe", false}, {"pipe", true}, {"folder", true}};
  if (device) {
    cases.push_back({"zero", false});
    cases.push_back({"zero", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.encrypt ? " encrypted" : " plain"));
    events_.Clear();
    const Reply reply = Exchange(port_, c.encrypt ? Encrypted(c.name) : Plain(c.name), 5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_FALSE(reply.timedOut);
    EXPECT_EQ(reply.bytes.size(), 0u);
    const auto log = events_.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), kDemand);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Encryption end."), 0);
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) { return line.ends_with("bytes"); }));
  }
  ExpectStillServing();
}

// The working directory removed while the server listens: a plain request for
// an absolute path does not need it and is served; an encrypted one cannot
// write its scratch file there and ends without a byte; the server goes on.
TEST_F(ServerUnderFaults, WorkingDirectoryRemovedUnderARunningServer) {
  const std::string content = RandomBytes(100'000, 2);
  WriteFile(share_ / "a.bin", content);
  const auto gone = root_ / "gone";
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  StartServer();
  std::filesystem::remove(gone);

  Reply reply = Exchange(port_, Plain("a.bin"));
  EXPECT_TRUE(reply.closed);
  EXPECT_TRUE(reply.bytes == content);

  events_.Clear();
  reply = Exchange(port_, Encrypted("a.bin"));
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes.size(), 0u);
  EXPECT_EQ(events_.Log(),
            (std::vector<std::string>{kDemand, "Sending Encryption file of " + Path("a.bin") + " to 127.0.0.1",
                                      "Under Encryption・・・・"}));
  ExpectStillServing();
}

// A client that asks for a large reply and then stops reading: once the reply
// has made no progress for the idle limit, the server ends it with a reset, so
// that the truncated reply cannot look complete, logs no count and serves on.
TEST_F(ServerUnderFaults, ReplyThatMakesNoProgressForTheIdleLimitEndsWithAReset) {
  WriteFile(share_ / "big.bin", RandomBytes(24 << 20, 5));    // far more than the socket buffers hold
  WriteFile(share_ / "cipher.bin", RandomBytes(3 << 20, 6));  // about 20 MB of cipher text
  StartServerWithIdleLimit(500ms);
  for (const bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    events_.Clear();
    TestClient client(port_);
    client.Send(encrypt ? Encrypted("cipher.bin") : Plain("big.bin"));
    ASSERT_TRUE(WaitUntil([&] { return !events_.Log().empty() && server_->ConnectionCount() == 0; }, 60s));
    const Reply reply = client.ReadUntilClose();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.endError, ECONNRESET) << reply.bytes.size() << " bytes, then an orderly close";
    const auto log = events_.Log();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) { return line.ends_with("bytes"); }));
    EXPECT_EQ(events_.SentBytes(), std::nullopt);
  }
  ExpectStillServing();
}

// The served file changes while a slow client reads its reply. The reply has
// no length: only its end tells the client whether it is whole. So a reply
// ends in order only with the bytes of the version the file had when it was
// opened; a file written meanwhile (rewritten in place, cut short, or grown:
// an append cannot be told from a rewrite) ends the reply with a reset and a
// log line instead of the byte count.
TEST_F(ServerUnderFaults, FileChangedDuringAReplyEndsItWithAReset) {
  // Far more than the socket buffers hold: the server is still reading the
  // file when it changes.
  const std::string plainContent = RandomBytes(24 << 20, 7);
  const std::string cipherContent = RandomBytes(4 << 20, 8);  // about 27 MB of cipher text
  StartServer();

  struct Change {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;  // none: the file stays as it is
  };
  const std::vector<Change> changes{
      {"unchanged", nullptr},
      {"rewritten in place",
       [](const std::filesystem::path& file) {
         const std::string old = ReadFile(file);
         WriteFile(file, RandomBytes(old.size(), 9));  // same size, other bytes
       }},
      {"cut short", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 512 << 10); }},
      {"grown",
       [](const std::filesystem::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1 << 20, 'x');
       }},
  };
  for (const bool encrypt : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + (encrypt ? ", encrypted" : ", plain"));
      const std::string& content = encrypt ? cipherContent : plainContent;
      WriteFile(share_ / "moving.bin", content);
      events_.Clear();
      TestClient client(port_);
      client.Send(encrypt ? Encrypted("moving.bin") : Plain("moving.bin"));
      Reply reply = client.ReadUntilClose(10s, 64 << 10);
      ASSERT_EQ(reply.bytes.size(), 64u << 10);
      if (change.apply) {
        change.apply(share_ / "moving.bin");
      }
      const Reply rest = client.ReadUntilClose(60s);
      ASSERT_TRUE(rest.closed);
      reply.bytes += rest.bytes;
      ASSERT_TRUE(WaitForConnections(0));
      if (!change.apply) {
        EXPECT_EQ(rest.endError, 0);
        EXPECT_TRUE(reply.bytes == (encrypt ? ExpectedCipherText(content, 13, 571301) : content));
        EXPECT_EQ(events_.Log().back(), "Sending " + std::to_string(reply.bytes.size()) + "bytes");
        continue;
      }
      EXPECT_EQ(rest.endError, ECONNRESET) << reply.bytes.size() << " bytes, then an orderly close";
      EXPECT_EQ(events_.Log().back(),
                Path("moving.bin") + " changed while it was sent: the reply was cut off with a reset.");
      EXPECT_EQ(events_.SentBytes(), std::nullopt);
    }
  }
  ExpectStillServing();
}

// Descriptors of the whole process, spent down to none and given back.
class SpentDescriptors {
 public:
  SpentDescriptors() {
    // A low limit keeps the spending quick; the old one comes back at the end.
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      fds_.push_back(fd);
    }
    spent_ = errno == EMFILE;
  }
  ~SpentDescriptors() {
    GiveBack();
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool Spent() const { return spent_; }
  // Gives back one descriptor for the caller's own use.
  void Release(std::size_t count) {
    for (; count > 0 && !fds_.empty(); --count) {
      ::close(fds_.back());
      fds_.pop_back();
    }
  }
  void GiveBack() { Release(fds_.size()); }

 private:
  rlimit old_{};
  std::vector<int> fds_;
  bool spent_ = false;
};

// With no descriptor left the server cannot accept (too many open files): the
// connection waits in the queue, the server neither stops nor spins, and once
// descriptors are free again it accepts, serves that request and the next.
TEST_F(ServerUnderFaults, AcceptGoesOnOnceDescriptorsAreFreeAgain) {
  const std::string content = RandomBytes(50'000, 3);
  WriteFile(share_ / "a.bin", content);
  StartServer();
  std::unique_ptr<TestClient> client;
  {
    SpentDescriptors spent;
    ASSERT_TRUE(spent.Spent());
    spent.Release(1);                              // the client's socket alone
    client = std::make_unique<TestClient>(port_);  // completes in the listen queue
    client->Send(Plain("a.bin"));
    // Several accept attempts fail meanwhile.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(server_->ConnectionCount(), 0u);
    EXPECT_TRUE(server_->IsListening());
  }
  const Reply reply = client->ReadUntilClose();
  EXPECT_TRUE(reply.closed);
  EXPECT_TRUE(reply.bytes == content);
  EXPECT_EQ(events_.Log(),
            (std::vector<std::string>{kDemand, "Sending " + Path("a.bin") + " to 127.0.0.1", "Sending 50000bytes"}));
  ExpectStillServing();
}

// A fetch whose client is held after its first piece while the server stops:
// the server must not end the connection the way a complete reply ends, or the
// client would take the truncated file for the whole one. The client keeps the
// bytes as ".part", logs the error, and there is no "Success".
class HoldingFetchEvents : public client::FetchEvents {
 public:
  void LogLine(const std::string& line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
  }
  void EmptyReply(const std::string&) override { LogLine("<empty reply>"); }
  void Progress(std::uint64_t) override {
    if (!held_) {
      held_ = true;
      started_.set_value();
      release_.get_future().wait();
    }
  }
  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::future<void> Started() { return started_.get_future(); }
  void Release() { release_.set_value(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  bool held_ = false;  // the fetch's thread only
  std::promise<void> started_;
  std::promise<void> release_;
};

TEST_F(ServerUnderFaults, ServerStoppedMidTransferLeavesAPartAndNoSuccess) {
  const std::string content = RandomBytes(32 << 20, 4);  // far more than the socket buffers hold
  WriteFile(share_ / "big.bin", content);
  const auto save = root_ / "save";
  std::filesystem::create_directory(save);
  StartServer(share_.string() + "/");

  HoldingFetchEvents events;
  auto started = events.Started();
  client::ClientFetch fetch;
  const client::FetchRequest request{save.string() + "/", "big.bin", share_.string() + "/", "127.0.0.1", port_, false};
  auto outcome = std::async(std::launch::async, [&] { return fetch.Run(request, events); });
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  StopServer();
  events.Release();
  const client::FetchOutcome result = outcome.get();

  EXPECT_EQ(result.result, client::FetchResult::Failed);
  const auto log = events.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Success"), 0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), result.error);
  EXPECT_FALSE(std::filesystem::exists(save / "big.bin"));
  const std::string part = ReadFile(save / "big.bin.part");
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), content.size());
  EXPECT_TRUE(part == content.substr(0, part.size()));
  EXPECT_EQ(events_.Log(), (std::vector<std::string>{kDemand, "Sending " + Path("big.bin") + " to 127.0.0.1"}));
}

}  // namespace
}  // namespace lumivo::testing
