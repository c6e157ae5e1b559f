// The server when the world around a request fails: clients that die or a
// server that stops in the middle of a reply, files that are not files, a
// working directory that vanishes, and no descriptors left to accept with.
#include "core/client/fetch.h"
#include "core/server/server_fixture.h"

#include <gmock/gmock.h>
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

// The cipher texts the server writes are created like any file the program
// creates: read and write for everyone, less what the umask takes away.
TEST_F(ServerUnderFaults, CipherTextIsNoMoreReadableThanTheUmaskAllows) {
  WriteFile(share_ / "a.txt", "private");
  StartServer();
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    const Reply reply = Exchange(port_, Encrypted("a.txt"));
    ::umask(previous);
    EXPECT_TRUE(reply.bytes == ExpectedCipherText("private", 13, 571301));
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "angou.datafile").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  }
}

// With the working directory as the permitted folder (the folder picker makes
// it so), "angou.datafile" and the scratch files of replies in progress lie
// inside it: they hold other clients' cipher texts and are answered like
// missing files, by whatever name or link, plainly or encrypted; the other
// files of the folder are served.
TEST_F(ServerUnderFaults, TheServersOwnCipherTextsAreNeverServed) {
  WriteFile(root_ / "a.txt", "private");
  WriteFile(root_ / "big.bin", RandomBytes(4 << 20, 13));
  StartServer(root_.string());
  const auto plain = [this](const std::string& name) { return Lines({root_.string(), "0", (root_ / name).string()}); };
  const auto encrypted = [this](const std::string& name) {
    return Lines({root_.string(), "1", (root_ / name).string(), "13", "571301"});
  };
  ASSERT_TRUE(Exchange(port_, encrypted("a.txt")).bytes == ExpectedCipherText("private", 13, 571301));
  ASSERT_EQ(::link((root_ / "angou.datafile").c_str(), (root_ / "copy.txt").c_str()), 0);

  // A reply in progress holds its scratch file open.
  TestClient holder(port_);
  holder.Send(encrypted("big.bin"));
  ASSERT_EQ(holder.ReadUntilClose(10s, 1000).bytes.size(), 1000u);
  std::string scratchName;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    if (entry.path().filename().string().starts_with(".angou.datafile.")) {
      scratchName = entry.path().filename().string();
    }
  }
  ASSERT_FALSE(scratchName.empty());

  for (const std::string& name : {std::string("angou.datafile"), std::string("copy.txt"), scratchName}) {
    for (const bool encrypt : {false, true}) {
      SCOPED_TRACE(name + (encrypt ? ", encrypted" : ", plain"));
      events_.Clear();
      const Reply reply = Exchange(port_, encrypt ? encrypted(name) : plain(name));
      EXPECT_TRUE(reply.closed);
      EXPECT_EQ(reply.bytes, "");
      std::vector<std::string> expected{
          kDemand, (encrypt ? "Sending Encryption file of " : "Sending ") + (root_ / name).string() + " to 127.0.0.1"};
      if (encrypt) {
        expected.emplace_back("Under Encryption・・・・");
      }
      EXPECT_EQ(events_.Log(), expected);
    }
  }
  EXPECT_EQ(Exchange(port_, plain("a.txt")).bytes, "private");
}

// An encryption that could fill the working directory's file system is refused
// before a byte is written: the client gets a reset, the log says why, and no
// scratch file is left. An empty file needs no room and is still served.
TEST_F(ServerUnderFaults, EncryptionWithoutRoomForItsCipherTextIsRefused) {
  WriteFile(share_ / "a.txt", "private");
  WriteFile(share_ / "empty.txt", "");
  server::RequestHandler::Options options;
  options.freeSpaceReserve = std::uint64_t{1} << 62;  // more than any disk has
  StartServer(std::nullopt, options);

  TestClient client(port_);
  client.Send(Encrypted("a.txt"));
  const Reply refused = client.ReadUntilClose();
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_EQ(refused.endError, ECONNRESET);
  ASSERT_TRUE(WaitForConnections(0));
  const auto log = events_.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], "Under Encryption・・・・");
  EXPECT_THAT(log[3], ::testing::StartsWith("The encryption of " + Path("a.txt") +
                                            " was refused: not enough free space for 49 bytes"));
  EXPECT_EQ(scratch_.Names(), (std::vector<std::string>{"share"}));

  events_.Clear();
  const Reply empty = Exchange(port_, Encrypted("empty.txt"));
  EXPECT_TRUE(empty.closed);
  EXPECT_EQ(empty.endError, 0);
  EXPECT_EQ(events_.Log().back(), "Sending 0bytes");
}

// The room claimed for a cipher text follows the client's key: the file's
// size times the key's longest record (7 characters under the usual key, 21
// or more under a 63-bit modulus), so no key can take the file system below
// its reserve. The reserve leaves room for 12 times the file here.
TEST_F(ServerUnderFaults, TheRoomOfACipherTextFollowsTheKey) {
  const off_t size = off_t{32} << 20;
  {
    const int fd = ::open((share_ / "large.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no room taken here
    ::close(fd);
  }
  const std::uint64_t available = std::filesystem::space(root_).available;
  ASSERT_GT(available, std::uint64_t{4} << 30);
  server::RequestHandler::Options options;
  options.freeSpaceReserve = available - 12 * static_cast<std::uint64_t>(size);
  StartServer(std::nullopt, options);
  const struct {
    const char* exponent;
    const char* modulus;
    bool fits;
  } keys[] = {
      {"13", "571301", true},
      {"7", "4611686018427387903", false},
      {"9223372036854775807", "9223372036854775807", false},
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(std::string(key.exponent) + "/" + key.modulus);
    events_.Clear();
    TestClient client(port_);
    client.Send(Lines({share_.string(), "1", Path("large.bin"), key.exponent, key.modulus}));
    const Reply reply = client.ReadUntilClose(20s, 1000);
    if (key.fits) {
      EXPECT_EQ(reply.bytes.size(), 1000u);
      client.Reset();
      ASSERT_TRUE(WaitForConnections(0));
      EXPECT_EQ(events_.Log().size(), 3u);
    } else {
      EXPECT_TRUE(reply.closed);
      EXPECT_EQ(reply.bytes, "");
      EXPECT_EQ(reply.endError, ECONNRESET);
      ASSERT_TRUE(WaitForConnections(0));
      ASSERT_EQ(events_.Log().size(), 4u);
      EXPECT_THAT(events_.Log()[3], ::testing::StartsWith("The encryption of " + Path("large.bin") +
                                                          " was refused: not enough free space for "));
    }
    EXPECT_EQ(scratch_.Names(), (std::vector<std::string>{"share"}));
  }
}

// Something else holds the name "angou.datafile" (here a folder): the reply was
// sent whole, so it ends as a whole reply; the log says why the server's copy
// could not be kept, and the scratch file is removed.
TEST_F(ServerUnderFaults, CipherTextThatCannotReplaceItsFileStillEndsWhole) {
  WriteFile(share_ / "a.txt", "private");
  std::filesystem::create_directory(root_ / "angou.datafile");
  StartServer();
  const Reply reply = Exchange(port_, Encrypted("a.txt"));
  const std::string expected = ExpectedCipherText("private", 13, 571301);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.endError, 0);
  EXPECT_EQ(reply.bytes, expected);
  ASSERT_TRUE(WaitForConnections(0));
  const auto log = events_.Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "angou.datafile could not be replaced: Is a directory");
  EXPECT_EQ(log[5], "Sending " + std::to_string(expected.size()) + "bytes");
  EXPECT_EQ(events_.SentBytes(), expected.size());
  EXPECT_EQ(scratch_.Names(), (std::vector<std::string>{"angou.datafile", "share"}));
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
  void GiveBack() {
    for (const int fd : fds_) {
      ::close(fd);
    }
    fds_.clear();
  }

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
  // The client's socket is made first: a descriptor given back for it could be
  // taken by any thread of the server before the test gets to it.
  const std::unique_ptr<TestClient> client = TestClient::Unconnected();
  {
    SpentDescriptors spent;
    ASSERT_TRUE(spent.Spent());
    client->Connect(port_);  // completes in the listen queue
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
  const client::FetchRequest request{
      save.string() + "/", "big.bin", share_.string() + "/", "127.0.0.1", protocol::Port::FromSocket(port_), false};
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
