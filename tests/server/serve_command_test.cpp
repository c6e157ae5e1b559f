// lumivo-cli serve as outside scripts use it: a real process, its standard
// output and error, signals and the exit code.
#include "server/server_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivo::testing {
namespace {

// Owns one child process and the read ends of its two pipes. The constructor returns right after
// the fork, so a test waits for a line of output before it relies on the child.
class ServeProcess {
 public:
  ServeProcess(const std::filesystem::path& workingDirectory, std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    // Both pipes close on exec, but dup2 clears that flag on its copies, so after execv the child
    // holds just its standard output and error of them.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    arguments.insert(arguments.begin(), {LUMIVO_CLI_PATH, "serve"});
    std::vector<char*> argv;
    // The pointers are taken after the insert, which could move the strings, and before the fork,
    // so that the child allocates nothing between fork and execv.
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(workingDirectory.c_str()) != 0) {
        ::_exit(127);
      }
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are closed in the parent above; otherwise reading would not meet the end of
    // the stream after the child exits.
    out_ = out[0];
    err_ = err[0];
  }

  ~ServeProcess() {
    // Wait sets pid_ to -1 once the child is reaped, and kill with -1 would signal every process
    // this user may signal.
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs. At the deadline pid_ is kept, so the
    // destructor still kills and reaps the child.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string RemainingOut() {
    std::string rest = outBuffer_;
    for (std::string line; !(line = OutLine()).empty();) {
      rest += line + "\n";
    }
    return rest;
  }

 private:
  // One read can bring several lines or part of one, so what follows the first LF stays in
  // `buffer` for the next call: "a", LF, "b" returns "a" and keeps "b".
  static std::string Line(int fd, std::string& buffer) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
        std::string line = buffer.substr(0, lf);
        buffer.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // The deadline covers the whole line, not each poll. The check for zero or less comes first
      // because poll takes a negative timeout as no limit.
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
    // Port 0 leaves the choice to the system, so the real port is read from the text after the
    // last colon.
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
              "Sending Encryption file of " + Path("a.txt") + " to 127.0.0.1\n"
              "Under Encryption・・・・\n"
              "Encryption end.\n"
              "Sending " + std::to_string(ExpectedCipherText("hello", 13, 571301).size()) + "bytes\n"
              "Listening end.\n");
    // The idle client sent no request, which is why the output above has one received line for the
    // encrypted request and none for this connection.
    EXPECT_TRUE(idle.ReadUntilClose(2s).closed);
  }
}

TEST_F(ServeCommandTest, PortInUseIsAnErrorWithExitCodeOne) {
  StartServer();
  // The fixture's server in this process holds port_, so the child's bind must fail; the message
  // goes to standard error and standard output stays empty.
  ServeProcess serve(root_, {"--folder", share_.string(), "--port", std::to_string(port_), "--bind", "127.0.0.1"});
  EXPECT_EQ(serve.ErrLine(), "Could not bind socket. Address and port are already in use.");
  EXPECT_EQ(serve.Wait(), 1);
  EXPECT_EQ(serve.RemainingOut(), "");
}

}  // namespace
}  // namespace lumivo::testing
