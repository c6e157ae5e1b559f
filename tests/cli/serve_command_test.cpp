// lumivo-cli serve as outside scripts use it: a real process, its standard
// output and error, signals and the exit code.
#include "core/protocol/request.h"
#include "core/server/server_fixture.h"
#include "core/client/fetch_fixture.h"
#include "core/secure/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace lumivo::testing {
namespace {

class ServeProcess {
 public:
  // `descriptors` above 0: the soft and hard limit of open descriptors the
  // process starts with. `environment`: "NAME=value" entries that replace or
  // add to the test's own environment.
  ServeProcess(const std::filesystem::path& workingDirectory, std::vector<std::string> arguments,
               rlim_t descriptors = 0, std::vector<std::string> environment = {}) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    arguments.insert(arguments.begin(), {LUMIVO_CLI_PATH, "serve"});
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const bool replaced = std::any_of(environment.begin(), environment.end(), [text](const std::string& set) {
        return text.substr(0, text.find('=') + 1) == set.substr(0, set.find('=') + 1);
      });
      if (!replaced) {
        environment.emplace_back(text);
      }
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(workingDirectory.c_str()) != 0) {
        ::_exit(127);
      }
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (descriptors > 0) {
        const rlimit limit{descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The next whole line of standard output or error; empty at the deadline or
  // at the end of the stream.
  std::string OutLine() { return Line(out_, outBuffer_); }
  std::string ErrLine() { return Line(err_, errBuffer_); }

  void Signal(int signal) { ::kill(pid_, signal); }

  // The exit code, or -1 when the process did not exit normally in time.
  int Wait(std::chrono::milliseconds timeout = 10s) {
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, timeout, 10ms)) {
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Everything on standard output up to its end, read on another thread.
  std::future<std::string> ReadAllOut() {
    return std::async(std::launch::async, [fd = out_] {
      std::string all;
      char chunk[65536];
      for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno != EINTR) {
          break;
        }
        all.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      }
      return all;
    });
  }

  // The port from the first line of standard error; 0 when it did not listen.
  std::uint16_t ListeningPort() {
    const std::string listening = ErrLine();
    if (listening.rfind("listening on 127.0.0.1:", 0) != 0) {
      return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));
  }

  std::string RemainingOut() { return Remaining(out_, outBuffer_); }
  std::string RemainingErr() { return Remaining(err_, errBuffer_); }

 private:
  static std::string Remaining(int fd, std::string& buffer) {
    std::string rest;
    for (std::string line; !(line = Line(fd, buffer)).empty();) {
      rest += line + "\n";
    }
    return rest + std::exchange(buffer, {});
  }

  static std::string Line(int fd, std::string& buffer) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
        std::string line = buffer.substr(0, lf);
        buffer.erase(0, lf + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return {};
      }
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        return {};
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
};

class ServeCommandTest : public ServerTest {};

TEST_F(ServeCommandTest, ServesAndLogsUntilASignalStopsIt) {
  WriteFile(share_ / "a.txt", "hello");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"});
    const std::string listening = serve.ErrLine();
    ASSERT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    const auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));
    ASSERT_NE(port, 0);
    EXPECT_EQ(serve.OutLine(), "Listening state.");

    EXPECT_EQ(Exchange(port, Lines({share_.string(), "0", Path("a.txt")})).bytes, "hello");
    EXPECT_EQ(serve.OutLine(), "The demand was received from 127.0.0.1");
    EXPECT_EQ(serve.OutLine(), "Sending " + Path("a.txt") + " to 127.0.0.1");
    EXPECT_EQ(serve.OutLine(), "Sending 5bytes");

    EXPECT_EQ(Exchange(port, Lines({share_.string(), "1", Path("a.txt"), "13", "571301"})).bytes,
              ExpectedCipherText("hello", 13, 571301));
    EXPECT_EQ(ReadFile(root_ / "angou.datafile"), ExpectedCipherText("hello", 13, 571301));

    // An idle connection does not hold the stop up.
    TestClient idle(port);
    serve.Signal(signal);
    EXPECT_EQ(serve.Wait(), 0);
    EXPECT_EQ(serve.RemainingOut(),
              "The demand was received from 127.0.0.1\n"
              "Sending Encryption file of " +
                  Path("a.txt") +
                  " to 127.0.0.1\n"
                  "Under Encryption・・・・\n"
                  "Encryption end.\n"
                  "Sending " +
                  std::to_string(ExpectedCipherText("hello", 13, 571301).size()) +
                  "bytes\n"
                  "Listening end.\n");
    EXPECT_TRUE(idle.ReadUntilClose(2s).closed);
  }
}

// Every signal that stops the server (an interrupt, a polite end, a terminal
// or session that went away, a quit) ends a reply in progress with a reset:
// the process's end must never close a cut reply the way a whole one ends. The
// stop removes the scratch files of encrypted replies and logs its end.
TEST_F(ServeCommandTest, EveryStopSignalResetsAnUnfinishedReply) {
  WriteFile(share_ / "big.bin", RandomBytes(24 << 20, 11));  // far more than the socket buffers hold
  WriteFile(share_ / "cipher.bin", RandomBytes(4 << 20, 12));
  const auto scratchFiles = [this] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      count += entry.path().filename().string().starts_with(".angou.datafile.") ? 1 : 0;
    }
    return count;
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (const bool encrypt : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (encrypt ? ", encrypted" : ", plain"));
      ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"});
      const std::uint16_t port = serve.ListeningPort();
      ASSERT_NE(port, 0);
      TestClient client(port);
      client.Send(encrypt ? Lines({share_.string(), "1", Path("cipher.bin"), "13", "571301"})
                          : Lines({share_.string(), "0", Path("big.bin")}));
      ASSERT_EQ(client.ReadUntilClose(10s, 64 << 10).bytes.size(), 64u << 10);
      if (encrypt) {
        EXPECT_EQ(scratchFiles(), 1u);
      }
      serve.Signal(signal);
      const Reply rest = client.ReadUntilClose(20s);
      EXPECT_TRUE(rest.closed);
      EXPECT_EQ(rest.endError, ECONNRESET) << rest.bytes.size() << " more bytes, then an orderly close";
      EXPECT_EQ(serve.Wait(), 0);
      EXPECT_THAT(serve.RemainingOut(), ::testing::EndsWith("Listening end.\n"));
      EXPECT_EQ(scratchFiles(), 0u);
    }
  }
}

// The options that start a server refuse what is not meant: a port that is not
// plain decimal 1 to 65535 (0 alone picks a free one) and an empty folder.
TEST_F(ServeCommandTest, RefusesAPortOrFolderThatIsNotMeant) {
  const std::vector<std::vector<std::string>> refused{
      {"--folder", share_.string(), "--port", "0x50"},
      {"--folder", share_.string(), "--port", "+80"},
      {"--folder", share_.string(), "--port", " 80"},
      {"--folder", share_.string(), "--port", "65536"},
      {"--folder", share_.string(), "--port", "-1"},
      {"--folder", share_.string(), "--port", ""},
      {"--folder", "", "--port", "0"},
  };
  for (auto arguments : refused) {
    SCOPED_TRACE(arguments[1] + " " + arguments[3]);
    arguments.insert(arguments.end(), {"--bind", "127.0.0.1"});
    ServeProcess serve(root_, arguments);
    const int code = serve.Wait();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_THAT(serve.RemainingErr(), ::testing::Not(::testing::HasSubstr("listening on")));
  }
}

// Standard output that nobody reads (a stalled pipe) costs log lines, never
// the serving: requests whose log is far larger than the pipe and the queue
// are all served. Once the reader reads again, one line tells how many lines
// were dropped; a stop while it does not read ends at once all the same.
TEST_F(ServeCommandTest, StalledStandardOutputNeverStallsServingOrTheStop) {
  WriteFile(share_ / "a.txt", "hello");
  const std::string request = Lines({share_.string(), "0", Path("a.txt")});
  for (const bool readAgain : {true, false}) {
    SCOPED_TRACE(readAgain ? "read again" : "never read");
    ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"});
    const std::uint16_t port = serve.ListeningPort();
    ASSERT_NE(port, 0);
    for (int i = 0; i < 8000; ++i) {  // about 1.7 MB of log lines
      ASSERT_EQ(Exchange(port, request, 10s).bytes, "hello") << "request " << i;
    }
    if (!readAgain) {
      serve.Signal(SIGTERM);
      EXPECT_EQ(serve.Wait(5s), 0);
      continue;
    }
    auto out = serve.ReadAllOut();
    // Lines are dropped after the queue filled; this request comes after the
    // reader has had time to empty it, also on a loaded machine.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Exchange(port, Lines({share_.string(), "0", Path("a.txt")})).bytes, "hello");
    std::this_thread::sleep_for(200ms);
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(5s), 0);
    ASSERT_EQ(out.wait_for(5s), std::future_status::ready);
    const std::string log = out.get();
    EXPECT_EQ(log.rfind("Listening state.\n", 0), 0u) << log.substr(0, 300);
    EXPECT_NE(log.find(" log lines of 127.0.0.1 were dropped: standard output was not read in time.\n"),
              std::string::npos);
    EXPECT_TRUE(log.ends_with("Sending 5bytes\nListening end.\n"))
        << log.substr(log.size() - std::min<std::size_t>(log.size(), 300));
  }
}

// At the start of listening, scratch files that no running server holds locked
// are removed from the working directory; one in use stays, and so do other
// names. --max-per-peer bounds the connections of one peer address.
TEST_F(ServeCommandTest, StartRemovesStaleScratchFilesAndLimitsEachPeer) {
  WriteFile(root_ / ".angou.datafile.k1Ll3d", "stale");
  WriteFile(root_ / ".angou.datafile.InUse1", "live");
  WriteFile(root_ / ".angou.datafile.longer1", "other");
  WriteFile(root_ / "angou.datafile", "latest");
  const int live = ::open((root_ / ".angou.datafile.InUse1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1", "--max-per-peer", "2"});
  const std::uint16_t port = serve.ListeningPort();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / ".angou.datafile.k1Ll3d"));
  EXPECT_TRUE(std::filesystem::exists(root_ / ".angou.datafile.InUse1"));
  EXPECT_TRUE(std::filesystem::exists(root_ / ".angou.datafile.longer1"));
  EXPECT_EQ(ReadFile(root_ / "angou.datafile"), "latest");
  ::close(live);

  TestClient first(port);
  TestClient second(port);
  EXPECT_TRUE(first.ReadUntilClose(300ms).timedOut);
  EXPECT_TRUE(second.ReadUntilClose(300ms).timedOut);
  TestClient third(port);
  EXPECT_TRUE(third.ReadUntilClose(5s).closed);
  TestClient otherPeer(port, "127.0.0.2");
  EXPECT_TRUE(otherPeer.ReadUntilClose(300ms).timedOut);
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// A server with few descriptors and clients from several peers that ask for a
// large file and do not read at first: the total bound lets in only as many as
// the descriptors left beside the file share allow, the rest are closed
// unread. Replies beyond the files that may be open at once wait their turn,
// so every request let in is served whole once the clients read, none fails
// for want of a descriptor, and the server goes on.
TEST_F(ServeCommandTest, TotalBoundKeepsDescriptorsForTheFilesServed) {
  const std::string content = RandomBytes(8 << 20, 7);  // more than the socket buffers of one connection hold
  WriteFile(share_ / "big.bin", content);
  ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"}, 256);
  const std::uint16_t port = serve.ListeningPort();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 200; ++i) {  // 50 from each of 4 peers, within their own limit
    clients.push_back(std::make_unique<TestClient>(port, PeerAddress(i % 4).c_str()));
    clients.back()->Send(Lines({share_.string(), "0", Path("big.bin")}));
  }
  std::this_thread::sleep_for(500ms);
  // Read at once, as separate clients would: a reply waiting for a descriptor
  // goes on only when one that holds it has been read.
  std::vector<std::future<Reply>> replies;
  for (auto& client : clients) {
    replies.push_back(std::async(std::launch::async, [&client] { return client->ReadUntilClose(60s); }));
  }
  int whole = 0;
  for (auto& pending : replies) {
    const Reply reply = pending.get();
    ASSERT_TRUE(reply.closed);
    ASSERT_TRUE(reply.bytes.empty() || reply.bytes == content) << reply.bytes.size() << " bytes";
    whole += reply.bytes.empty() ? 0 : 1;
  }
  std::cout << "[ bound ] " << whole << " of 200 let in and served whole\n";
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, 200) << "every one let in";
  EXPECT_EQ(Exchange(port, Lines({share_.string(), "0", Path("big.bin")})).bytes.size(), content.size());

  auto out = serve.ReadAllOut();
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
  const std::string log = out.get();
  const auto count = [&log](const std::string& line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  // Each request let in was announced and completed: none met a missing descriptor.
  EXPECT_EQ(count("The demand was received from"), static_cast<std::size_t>(whole) + 1);
  EXPECT_EQ(count("Sending " + std::to_string(content.size()) + "bytes"), static_cast<std::size_t>(whole) + 1);
}

// With LUMIVO_TRACE set, a connection that ends without a word to its peer
// still leaves one line on standard error that says where and why; with it
// unset or empty, standard error holds the listening line only. The log on
// standard output is the same either way.
TEST_F(ServeCommandTest, TraceTellsWhyConnectionsEndedOnlyWhenAsked) {
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"}, 0,
                       {traced ? "LUMIVO_TRACE=1" : "LUMIVO_TRACE="});
    const std::uint16_t port = serve.ListeningPort();
    ASSERT_NE(port, 0);
    const std::string connection = "trace: connection 127\\.0\\.0\\.1:[0-9]+: ";

    TestClient longLine(port);
    longLine.Send(std::string(protocol::kMaxRequestLine + 2, 'x'));
    EXPECT_TRUE(longLine.ReadUntilClose(5s).closed);
    if (traced) {
      EXPECT_THAT(serve.ErrLine(), ::testing::MatchesRegex(connection + "request line too long"));
    }

    TestClient reset(port);
    reset.Send(share_.string() + "\r\n0");
    reset.Reset();
    if (traced) {
      // A reset that comes before the server took the connection ends it at the accept.
      EXPECT_THAT(serve.ErrLine(), ::testing::MatchesRegex("(" + connection +
                                                           "Connection reset by peer|trace: accept: Transport "
                                                           "endpoint is not connected)"));
    }

    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(), 0);
    EXPECT_EQ(serve.RemainingErr(), "");
    EXPECT_EQ(serve.RemainingOut(), "Listening state.\nListening end.\n");
  }
}

// A stop signal that comes at once after the listening line, while the trace's
// writer thread runs, still ends the server cleanly: no thread but the one
// that waits for the signal may take it.
TEST_F(ServeCommandTest, StopRightAfterStartEndsCleanlyWithTheTraceOn) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"}, 0,
                       {"LUMIVO_TRACE=1"});
    ASSERT_NE(serve.ListeningPort(), 0);
    serve.Signal(round % 2 == 0 ? SIGTERM : SIGINT);
    ASSERT_EQ(serve.Wait(), 0);
  }
}

TEST_F(ServeCommandTest, PortInUseIsAnErrorWithExitCodeOne) {
  StartServer();
  ServeProcess serve(root_, {"--folder", share_.string(), "--port", std::to_string(port_), "--bind", "127.0.0.1"});
  EXPECT_EQ(serve.ErrLine(), "Could not bind socket. Address and port are already in use.");
  EXPECT_EQ(serve.Wait(), 1);
  EXPECT_EQ(serve.RemainingOut(), "");
}

}  // namespace
}  // namespace lumivo::testing

namespace lumivo::testing {
namespace {

TEST_F(ServeCommandTest, SecureOnlyServesListedClientsInsideTlsAlone) {
  WriteFile(share_ / "a.txt", "hello");
  const std::filesystem::path clientConfig = root_ / "client-config" / "lumivo";
  const secure::Fingerprint client = secure::Identity::LoadOrCreate(clientConfig).fingerprint();
  ServeProcess serve(root_,
                     {"--folder", share_.string() + "/", "--port", "0", "--bind", "127.0.0.1", "--secure-only",
                      "--allow-client", client.Text()},
                     0, {"XDG_CONFIG_HOME=" + (root_ / "server-config").string()});
  const std::uint16_t port = serve.ListeningPort();
  ASSERT_NE(port, 0);
  const secure::Fingerprint server = secure::Identity::LoadOrCreate(root_ / "server-config" / "lumivo").fingerprint();
  EXPECT_EQ(serve.ErrLine(), "secure connections only, server fingerprint " + server.Text() + ", allowed clients: 1");

  const Reply plain = Exchange(port, Lines({share_.string() + "/", "0", Path("a.txt")}));
  EXPECT_EQ(plain.bytes, "");
  EXPECT_NE(plain.endError, 0);

  client::FetchRequest request{(root_ / "save").string() + "/", "a.txt", share_.string() + "/", "127.0.0.1",
                               protocol::Port::FromSocket(port)};
  request.Secure = client::SecureFetch{clientConfig, server, false};
  std::filesystem::create_directory(root_ / "save");
  client::testing::RecordingFetchEvents events;
  client::ClientFetch fetch;
  const client::FetchOutcome outcome = fetch.Run(request, events);
  EXPECT_EQ(outcome.result, client::FetchResult::Success) << outcome.error;
  EXPECT_EQ(ReadFile(root_ / "save" / "a.txt"), "hello");

  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
  EXPECT_EQ(serve.RemainingOut(),
            "Listening state.\n"
            "A connection from 127.0.0.1 was refused: it is not secure.\n"
            "Secure connection with 127.0.0.1, client fingerprint " +
                client.Text() +
                "\n"
                "The demand was received from 127.0.0.1\n"
                "Sending " +
                Path("a.txt") +
                " to 127.0.0.1\n"
                "Sending 5bytes\n"
                "Listening end.\n");
}

TEST_F(ServeCommandTest, UnusableSecureOptionsStopTheStart) {
  const std::string listed = (root_ / "allowed").string();
  WriteFile(listed, "not a fingerprint\n");
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--allow-client", "ABCD"}, "--allow-client: 'ABCD' is not a fingerprint (52 letters A-Z and 2-7)."},
      {{"--allowed-clients", listed}, "The list of allowed clients " + listed + ", line 1: not a fingerprint."},
      {{"--allowed-clients", listed + ".missing"},
       "The list of allowed clients " + listed + ".missing cannot be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> arguments{"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ServeProcess serve(root_, arguments, 0, {"XDG_CONFIG_HOME=" + (root_ / "server-config").string()});
    EXPECT_EQ(serve.ErrLine(), c.error);
    EXPECT_EQ(serve.Wait(), 1);
  }
}

}  // namespace
}  // namespace lumivo::testing

namespace lumivo::testing {
namespace {

// Not asked for, secure connections that cannot be had leave the request
// protocol served, and say why after the listening line.
TEST_F(ServeCommandTest, IdentityOthersMayReadTurnsSecureConnectionsOffOnly) {
  WriteFile(share_ / "a.txt", "hello");
  const std::filesystem::path identity = root_ / "server-config" / "lumivo" / "identity.pem";
  secure::Identity::LoadOrCreate(identity.parent_path());
  std::filesystem::permissions(identity, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  ServeProcess serve(root_, {"--folder", share_.string(), "--port", "0", "--bind", "127.0.0.1"}, 0,
                     {"XDG_CONFIG_HOME=" + (root_ / "server-config").string()});
  const std::uint16_t port = serve.ListeningPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(serve.ErrLine(), "secure connections are off: The identity file " + identity.string() +
                                 " cannot be used: its mode is 0640; it must be 0600 (chmod 600).");
  EXPECT_EQ(Exchange(port, Lines({share_.string(), "0", Path("a.txt")})).bytes, "hello");
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

}  // namespace
}  // namespace lumivo::testing
