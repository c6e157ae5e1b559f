// The fetch when the machine around it fails: a local disk that refuses to
// take more bytes in the middle of a reply.
#include "core/client/fetch.h"
#include "core/client/fetch_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace lumivo::client::testing {
namespace {

// What a fetch run in a child process reported: its result and its log.
struct ChildFetch {
  int result = -1;
  std::vector<std::string> log;
  int waitStatus = -1;     // as waitpid gives it
  bool connected = false;  // the fetch connected to the parent
};

// Lines of the log travel through the pipe separated by NUL bytes (a log line
// may hold line breaks), the result first.
void SendToParent(int fd, const FetchOutcome& outcome, const std::vector<std::string>& log) {
  std::string bytes = std::to_string(static_cast<int>(outcome.result));
  for (const auto& line : log) {
    bytes += '\0';
    bytes += line;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

ChildFetch ReadFromChild(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ChildFetch child;
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(bytes.substr(start, end - start));
  }
  fields.push_back(bytes.substr(start));
  if (!fields.front().empty()) {
    child.result = std::stoi(fields.front());
  }
  child.log.assign(fields.begin() + 1, fields.end());
  return child;
}

bool EndedWell(const ChildFetch& child) { return WIFEXITED(child.waitStatus) && WEXITSTATUS(child.waitStatus) == 0; }

// Accepts one connection within a few seconds; -1 when none came.
int AcceptWithin(int listener, int milliseconds) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, milliseconds) != 1) {
    return -1;
  }
  return ::accept(listener, nullptr, nullptr);
}

// A fetch of "a.bin" into `folder` in a child process, served by the parent on
// a port of 127.0.0.1. `inChild` runs the fetch (on no other thread, since the
// child may set limits that cannot be raised again) and reports through the
// pipe end it is given with SendToParent. `serve` gets the connection once the
// request has arrived; its sending side is shut down afterwards.
ChildFetch FetchInChild(const ScratchFolder& folder,
                        const std::function<void(const FetchRequest& request, int reportFd)>& inChild,
                        const std::function<void(int connection)>& serve) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const FetchRequest request{folder.SaveFolder(),
                             "a.bin",
                             "/srv/share/",
                             "127.0.0.1",
                             protocol::Port::FromSocket(acceptor.local_endpoint().port()),
                             false};
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    inChild(request, pipeFds[1]);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  if (child < 0) {
    ::close(pipeFds[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }

  const int connection = AcceptWithin(acceptor.native_handle(), 10'000);
  if (connection >= 0) {
    char requestBytes[4096];
    ::recv(connection, requestBytes, sizeof requestBytes, 0);
    serve(connection);
    ::shutdown(connection, SHUT_WR);
  }
  ChildFetch result = ReadFromChild(pipeFds[0]);
  ::close(pipeFds[0]);
  ::waitpid(child, &result.waitStatus, 0);
  result.connected = connection >= 0;
  if (connection >= 0) {
    ::close(connection);
  }
  return result;
}

// The file-size limit stands for a full disk: past it every write fails with
// EFBIG (the signal it would raise is ignored, as a program that checks its
// writes does). The limit is set in a child process, since it cannot be raised
// again; the child runs the fetch with no other thread, the parent serves.
TEST(FetchOnAFailingDisk, DiskRefusingWritesKeepsWhatWasWrittenAsPartAndReportsNoSuccess) {
  constexpr std::size_t kLimit = 100'000;  // not a multiple of any piece size
  ScratchFolder folder;
  const std::string reply = SampleBytes(1 << 20);

  const ChildFetch result = FetchInChild(
      folder,
      [&](const FetchRequest& request, int reportFd) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RecordingFetchEvents events;
        ClientFetch fetch;
        const FetchOutcome outcome = fetch.Run(request, events);
        SendToParent(reportFd, outcome, events.Log());
      },
      [&](int connection) {
        // The client stops reading once its disk refuses; what it no longer
        // takes fails here, which is expected.
        for (std::size_t done = 0; done < reply.size();) {
          const ssize_t n = ::send(connection, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
          if (n <= 0) {
            break;
          }
          done += static_cast<std::size_t>(n);
        }
      });
  EXPECT_TRUE(result.connected) << "the fetch never connected";
  ASSERT_TRUE(EndedWell(result)) << "the child ended with status " << result.waitStatus;

  const std::string local = folder.SaveFolder() + "a.bin";
  EXPECT_EQ(result.result, static_cast<int>(FetchResult::Failed));
  ASSERT_GE(result.log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(result.log.end() - 3, result.log.end()),
            (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Not connected.",
                                      "ファイル " + local + " に書き込めません"}));
  EXPECT_EQ(std::count(result.log.begin(), result.log.end(), "Success"), 0);
  // Exactly the bytes the disk took, in order; no file under the local path.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin.part"});
  EXPECT_EQ(ReadFile(local + ".part"), reply.substr(0, kLimit));
}

// A disk that is really full: a small file system of its own (tmpfs) mounted
// over the save folder in a mount namespace of the child, so nothing outside
// the child sees it, while the parent serves a reply that never ends. The
// error says the disk is full and names the ".part" kept and its size.
TEST(FetchOnAFailingDisk, FullDiskSaysSoAndNamesThePartAndItsSize) {
  ScratchFolder folder;
  const std::string block = SampleBytes(65'536);
  const std::string local = folder.SaveFolder() + "a.bin";

  const ChildFetch result = FetchInChild(
      folder,
      [&](const FetchRequest& request, int reportFd) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("lumivo-full", folder.Path().c_str(), "tmpfs", 0, "size=256k") != 0) {
          FetchOutcome skipped{FetchResult::Failed, {}, false};
          SendToParent(reportFd, skipped, {"skip", std::strerror(errno)});
          return;
        }
        RecordingFetchEvents events;
        ClientFetch fetch;
        const FetchOutcome outcome = fetch.Run(request, events);
        // What only the child can see: the folder's names, the size of the
        // ".part" and whether it holds the stream's first bytes in order.
        const std::string part = ReadFile(local + ".part");
        bool inOrder = true;
        for (std::size_t i = 0; i < part.size(); ++i) {
          inOrder = inOrder && part[i] == block[i % block.size()];
        }
        std::string names;
        for (const auto& name : folder.Names()) {
          names += name + " ";
        }
        std::vector<std::string> facts{names, std::to_string(part.size()), inOrder ? "in order" : "mixed"};
        const auto log = events.Log();
        facts.insert(facts.end(), log.begin(), log.end());
        SendToParent(reportFd, outcome, facts);
      },
      [&](int connection) {
        // An endless reply, until the client stops taking it (bounded all the same).
        std::size_t offset = 0;
        for (std::size_t total = 0; total < (std::size_t{256} << 20);) {
          const ssize_t n = ::send(connection, block.data() + offset, block.size() - offset, MSG_NOSIGNAL);
          if (n <= 0) {
            break;
          }
          total += static_cast<std::size_t>(n);
          offset = (offset + static_cast<std::size_t>(n)) % block.size();
        }
      });
  ASSERT_TRUE(EndedWell(result)) << "the child ended with status " << result.waitStatus;
  ASSERT_GE(result.log.size(), 2u);
  if (result.log[0] == "skip") {
    GTEST_SKIP() << "no small file system can be mounted here: " << result.log[1];
  }
  ASSERT_TRUE(result.connected) << "the fetch never connected";
  ASSERT_GE(result.log.size(), 4u);
  const std::string& names = result.log[0];
  const std::string& size = result.log[1];
  const std::vector<std::string> log(result.log.begin() + 3, result.log.end());

  EXPECT_EQ(result.result, static_cast<int>(FetchResult::Failed));
  EXPECT_EQ(names, "a.bin.part ");
  EXPECT_GT(std::stoull(size), 0u);
  EXPECT_EQ(result.log[2], "in order");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "ファイル " + local + " に書き込めません\nThe disk is full; the " + size +
                            " bytes received so far are kept in " + local + ".part.");
  EXPECT_EQ(std::count(log.begin(), log.end(), "Success"), 0);
  // The mount was the child's alone.
  EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
}  // namespace lumivo::client::testing
