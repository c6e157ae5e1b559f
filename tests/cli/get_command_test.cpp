// lumivo-cli get as a process: what outside checks see of it (standard output,
// standard error, exit status, files).
#include "core/client/fetch_fixture.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>

// Runs lumivo-cli as a child process against scripted local servers and checks its exit status,
// its two output streams and the files it leaves. RunCli is StartCli followed by FinishCli; a test
// that must act while the child runs calls the two itself. Runs share one pair of output files, so
// one has to be finished before the next is started. A scripted peer is set up before the command,
// because its port goes into the arguments. The secure tests also point XDG_CONFIG_HOME at a
// folder of their own, which the child inherits through environ.
extern char** environ;

namespace lumivo::client::testing {
namespace {

struct CliRun {
  // Stays -1 unless the process exited by itself, so a death by signal matches none of the
  // expected statuses 0, 1 and 3.
  int status = -1;
  std::string out;
  std::string err;
};

// Where the process's standard output and error go, outside the test's folder.
fs::path OutputFile(const char* stream) {
  // One folder serves the whole test program. Tests compare folder.Names() with exact lists, so
  // output files kept in the test's own folder would show up there.
  static const ScratchFolder outputs("lumivo-cli-output");  // removed at exit
  return outputs.Path() / stream;
}

// Starts lumivo-cli with `args` in `folder`, its output going to files outside
// it; standard error goes to `stderrFd` instead when one is given.
pid_t StartCli(const ScratchFolder& folder, const std::vector<std::string>& args, int stderrFd = -1) {
  // argv points into these strings, so the vector is filled completely before the first pointer is
  // taken; growing it afterwards could move the characters.
  std::vector<std::string> all{LUMIVO_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) {
    argv.push_back(arg.data());
  }
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, OutputFile("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stderrFd >= 0) {
    // The copy at descriptor 2 does not inherit close-on-exec, so the child keeps it even when
    // stderrFd itself closes at the exec.
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, OutputFile("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions are carried out in the order added, so the output files are opened before the
  // directory changes. Starting in `folder` is what makes a fetch without --save-folder save
  // there.
  posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
  pid_t pid = -1;
  // The program is looked up after the change of directory, so a relative LUMIVO_CLI_PATH would be
  // sought inside `folder`. posix_spawn returns the error number itself, hence the comparison with
  // 0.
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

CliRun FinishCli(pid_t pid) {
  CliRun run;
  int status = 0;
  // Waiting comes before reading: only after the exit do the files hold everything the process
  // wrote.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(OutputFile("out"));
  run.err = ReadFile(OutputFile("err"));
  // Removed so that the text of one run cannot be read as that of the next.
  fs::remove(OutputFile("out"));
  // When standard error went to a descriptor, StartCli made no such file; remove() then just
  // returns false.
  fs::remove(OutputFile("err"));
  return run;
}

CliRun RunCli(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return FinishCli(StartCli(folder, args));
}

// Tests replace values by position: args[4] is the port, args[6] the server folder, args[8] the
// file name. New arguments therefore belong at the end, where `more` goes.
std::vector<std::string> GetArgs(std::uint16_t port, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"get",         "--host", "127.0.0.1", "--port", std::to_string(port), "--server-folder",
                                "/srv/share/", "--file", "a.bin"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(GetCommandTest, SuccessPrintsTheLogAndSavesIntoTheWorkingDirectory) {
  ScratchFolder folder;
  const std::string reply = SampleBytes(70'000);
  std::string request;
  ScriptedPeer peer([&](tcp::socket& s) {
    request = ReadRequest(s, 3);
    asio::write(s, asio::buffer(reply));
  });
  const CliRun run = RunCli(folder, GetArgs(peer.Port()));
  // The script fills `request` while the command runs; joining first makes sure it is complete
  // before it is compared.
  peer.Join();

  EXPECT_EQ(run.status, 0);
  // Three lines, the count given to ReadRequest; the last one is the server folder and the file
  // name joined, "/srv/share/" + "a.bin".
  EXPECT_EQ(request, "/srv/share/\r\n0\r\n/srv/share/a.bin\r\n");
  // No --save-folder was given, so the folder named in the log shows that the working directory
  // was used.
  EXPECT_EQ(run.out, "Connecting to 127.0.0.1.\nConnected.\nget " + folder.SaveFolder() +
                         "a.bin from 127.0.0.1\nDisconnecting from 127.0.0.1.\nNot connected.\nSuccess\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), reply);
}

// Everything written to the other end of `fd` until every writer has closed
// it: a pipe then reads end of file, a pseudo-terminal's master fails with EIO.
std::string ReadUntilClosed(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Reached at end of file (0) and on every error but EINTR, so the EIO of a closed terminal
      // ends the text normally instead of failing the test.
      return text;
    }
  }
}

// Runs the fetch with standard error on the write end `errorEnd` (closed here),
// and returns the run with what arrived at `readEnd` as its err.
CliRun RunCliWithStderr(const ScratchFolder& folder, const std::vector<std::string>& args, int errorEnd, int readEnd) {
  // Reading starts before the child does: with nobody emptying the pipe or terminal, a full buffer
  // would block the child while FinishCli waits for it. The async policy matters, as a deferred
  // call would not read until get().
  auto reader = std::async(std::launch::async, ReadUntilClosed, readEnd);
  const pid_t pid = StartCli(folder, args, errorEnd);
  ::close(errorEnd);
  // The parent's write end must be closed by now. As long as any copy is open the reader sees no
  // end, and get() below would wait forever.
  CliRun run = FinishCli(pid);
  run.err = reader.get();
  ::close(readEnd);
  return run;
}

TEST(GetCommandTest, ShowsAProgressLineOnlyWhenStandardErrorIsATerminal) {
  ScratchFolder folder;
  const std::string reply = SampleBytes(300'000);
  // Three pieces with pauses longer than the redraw interval, so that the line
  // is drawn more than once.
  const auto script = [&](tcp::socket& s) {
    ReadRequest(s, 3);
    // Writes at 0, 100'000 and 200'000. The reply's size has to stay a multiple of the piece, or
    // the last write would read past its end.
    for (std::size_t at = 0; at < reply.size(); at += 100'000) {
      asio::write(s, asio::buffer(reply.data() + at, 100'000));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  };
  const std::string log = "Connecting to 127.0.0.1.\nConnected.\nget " + folder.SaveFolder() +
                          "a.bin from 127.0.0.1\nDisconnecting from 127.0.0.1.\nNot connected.\nSuccess\n";
  {
    SCOPED_TRACE("a terminal");
    int master = -1;
    int slave = -1;
    // On Linux a pseudo-terminal opened without a size reports 0 rows and 0 columns, so the child
    // is given a definite width.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200;
    // Both ends are then marked close-on-exec, which leaves the child only the copy placed at
    // descriptor 2.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ScriptedPeer peer(script);
    const CliRun run = RunCliWithStderr(folder, GetArgs(peer.Port()), slave, master);
    peer.Join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, log);
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), reply);
    // Drawn and redrawn over itself, never a new line, and blanked at the end.
    std::size_t draws = 0;
    // Each draw starts with a carriage return, so counting "\rReceived " counts draws; the search
    // resumes one character after the last hit.
    for (auto at = run.err.find("\rReceived "); at != std::string::npos; at = run.err.find("\rReceived ", at + 1)) {
      ++draws;
    }
    EXPECT_GE(draws, 2u) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
    // The blanking is everything from the first carriage return after the last draw to the end of
    // the output.
    const auto lastDraw = run.err.rfind("\rReceived ");
    const auto blankStart = run.err.find('\r', lastDraw + 1);
    ASSERT_NE(blankStart, std::string::npos) << run.err;
    const std::string blank = run.err.substr(blankStart);
    // The two characters taken off are the carriage returns: a blank of 12 characters must be
    // "\r", 10 spaces and "\r".
    EXPECT_EQ(blank, "\r" + std::string(blank.size() - 2, ' ') + "\r");
    // "\rReceived 1 B" has 13 characters, so at least 11 spaces are asked for, enough to cover the
    // shortest line.
    EXPECT_GE(blank.size(), std::string("\rReceived 1 B").size());
  }
  {
    SCOPED_TRACE("a pipe");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ScriptedPeer peer(script);
    // pipe2 puts the read end in ends[0] and the write end in ends[1]; the function takes the
    // write end first.
    const CliRun run = RunCliWithStderr(folder, GetArgs(peer.Port()), ends[1], ends[0]);
    peer.Join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, log);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), reply);
  }
}

TEST(GetCommandTest, EachEndHasItsExitStatus) {
  ScratchFolder folder;
  fs::create_directory(folder.Path() / "in");
  {
    SCOPED_TRACE("empty reply: 3, the message on standard error");
    // The script returns without writing a byte, which makes the reply empty.
    ScriptedPeer peer([&](tcp::socket& s) { ReadRequest(s, 3); });
    const CliRun run = RunCli(folder, GetArgs(peer.Port(), {"--save-folder", "in/"}));
    peer.Join();
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out,
              "Connecting to 127.0.0.1.\nConnected.\nget in/a.bin from 127.0.0.1\n"
              "Disconnecting from 127.0.0.1.\nNot connected.\n");
    EXPECT_EQ(run.err, "No that file.\nThat a file is not found or it is 0 byte.\n");
  }
  {
    SCOPED_TRACE("connect failure: 1, the error on standard error");
    asio::io_context io;
    std::uint16_t closed;
    {
      // Port 0 lets the system pick a free port. The acceptor is gone at the end of the block, so
      // nothing listens on that port and the connection is refused.
      tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
      closed = probe.local_endpoint().port();
    }
    const CliRun run = RunCli(folder, GetArgs(closed));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Connecting to 127.0.0.1.\n");
    EXPECT_EQ(run.err, "Connection refused.\n");
  }
  {
    SCOPED_TRACE("reset mid-reply: 1, the error logged and on standard error, the part kept");
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 3);
      asio::write(s, asio::buffer(std::string("partial")));
      // Gives the client time to take the seven bytes; a reset can discard data that was received
      // but not yet read.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Reset(s);
    });
    const CliRun run = RunCli(folder, GetArgs(peer.Port(), {"--save-folder", "in/"}));
    peer.Join();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Not connected.\nConnection reset by peer.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Success"), std::string::npos);
    EXPECT_EQ(run.err, "Connection reset by peer.\n");
    EXPECT_EQ(ReadFile(folder.Path() / "in/a.bin.part"), "partial");
  }
  // 0 and 70000 lie outside 1 to 65535, and x1 is no number. The empty output below shows that not
  // even the "Connecting to" line was reached.
  for (const char* port : {"0", "70000", "x1"}) {
    SCOPED_TRACE(std::string("bad port ") + port);
    auto args = GetArgs(1);
    args[4] = port;
    const CliRun run = RunCli(folder, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(port), std::string::npos) << run.err;
  }
}

// A stop signal while bytes arrive, also while an encrypted reply is being
// decrypted as it arrives: the fetch stops, keeps exactly what arrived as
// ".part" and reports no success.
TEST(GetCommandTest, InterruptKeepsWhatArrivedAsPart) {
  const struct {
    const char* label;
    int signal;
    bool encrypt;
    std::string sent;
  } cases[] = {
      {"plain, SIGINT", SIGINT, false, "first bytes"},
      {"encrypted, SIGTERM", SIGTERM, true, "151515151515"},
      {"plain, SIGHUP (the terminal went away)", SIGHUP, false, "first bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder folder;
    ScriptedPeer peer([&](tcp::socket& s) {
      // The encrypted request has five lines where the plain one has three; reading fewer would
      // let the script answer too early.
      ReadRequest(s, c.encrypt ? 5 : 3);
      asio::write(s, asio::buffer(c.sent));
      // Holds the connection open, so that the signal and not the server's close ends the fetch.
      WaitForClientClose(s);
    });
    const pid_t pid = StartCli(
        folder, GetArgs(peer.Port(), c.encrypt ? std::vector<std::string>{"--encrypt"} : std::vector<std::string>{}));
    // Wait until the bytes are on disk under a temporary name, then interrupt.
    ASSERT_TRUE(WaitUntil([&] {
      // The folder is listed anew on each try, because the temporary name is not known beforehand.
      // The prefix ends in a dot, so a finished "a.bin" does not match.
      const auto names = folder.Names();
      return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        // The file may be renamed between the listing and this call. With an error code file_size
        // does not throw but returns the largest value, which matches no size sent.
        std::error_code ignored;
        return name.rfind("a.bin.", 0) == 0 && fs::file_size(folder.Path() / name, ignored) == c.sent.size();
      });
    }));
    ::kill(pid, c.signal);
    const CliRun run = FinishCli(pid);
    peer.Join();

    // Status 1 and not -1: the process handled the signal and exited by itself.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Not connected.\nCancelled by the user.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Success"), std::string::npos) << run.out;
    // The exact list also rules out an "a.bin" and any other temporary file left behind.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin.part"});
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin.part"), c.sent);
  }
}

// Texts that would change the request, a save folder that cannot take the
// file, and limits that are no number of seconds end the command with status 1
// before it connects anywhere.
TEST(GetCommandTest, BadRequestTextsSaveFoldersAndLimitsEndBeforeConnecting) {
  ScratchFolder folder;
  // One listener serves all cases; that nothing connected is checked once, after the last.
  ListeningPort listening;
  const std::uint16_t port = listening.Port();
  const std::string fileBreak = "Cannot send the file name: it holds a line break (CR or LF).\n";
  const std::string folderBreak = "Cannot send the server folder: it holds a line break (CR or LF).\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  auto withFile = [&](const std::string& file) {
    auto args = GetArgs(port);
    args[8] = file;
    return args;
  };
  auto withFolder = [&](const std::string& serverFolder) {
    auto args = GetArgs(port);
    args[6] = serverFolder;
    return args;
  };
  // Starts with the closing quote; each case supplies the text up to it, as in "--idle-timeout:
  // 'soon" + "' is not a whole number".
  const std::string badIdle = "' is not a whole number of seconds, 0 or more.\n";
  // Given without a final "/", while the expected message names "missing/a.bin": the separator is
  // added before the folder is checked.
  const std::string missing = folder.SaveFolder() + "missing";
  const std::string missingError =
      "ファイル " + missing + "/a.bin を作成できません\n保存先のフォルダ " + missing + "/ がありません。\n";
  // Break and folder errors appear in the log and on standard error, the limit errors on standard
  // error only. The negative limit is joined with "=", since a separate "-1" could be taken for an
  // option.
  const std::vector<Case> cases = {
      {"LF in the file name", withFile("a\nb"), fileBreak, fileBreak},
      {"CR in the file name", withFile("a\r"), fileBreak, fileBreak},
      {"LF in the server folder", withFolder("/srv/\nshare/"), folderBreak, folderBreak},
      {"idle limit not a number", GetArgs(port, {"--idle-timeout", "soon"}), "", "--idle-timeout: 'soon" + badIdle},
      {"negative idle limit", GetArgs(port, {"--idle-timeout=-1"}), "", "--idle-timeout: '-1" + badIdle},
      {"connect limit not a number", GetArgs(port, {"--connect-timeout", "later"}), "",
       "--connect-timeout: 'later" + badIdle},
      {"missing save folder", GetArgs(port, {"--save-folder", missing}), missingError, missingError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CliRun run = RunCli(folder, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_FALSE(listening.Connected());
}

TEST(GetCommandTest, SilentServerAndReadOnlyTargetEndWithStatus1) {
  ScratchFolder folder;
  {
    SCOPED_TRACE("silent after some bytes: the part kept");
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 3);
      asio::write(s, asio::buffer(std::string("first bytes")));
      // Keeps the connection open and silent; a close here would end the reply before the idle
      // limit could.
      WaitForClientClose(s);
    });
    const CliRun run = RunCli(folder, GetArgs(peer.Port(), {"--idle-timeout", "1"}));
    peer.Join();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Not connected.\nRead timed out: nothing arrived for 1 second.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Success"), std::string::npos);
    EXPECT_EQ(run.err, "Read timed out: nothing arrived for 1 second.\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin.part"});
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin.part"), "first bytes");
    // The next block expects "a.bin" to be the only name in this folder.
    fs::remove(folder.Path() / "a.bin.part");
  }
  {
    SCOPED_TRACE("read-only target: refused, untouched");
    WriteFile(folder.Path() / "a.bin", "what the user had");
    // Only the file is read-only. Replacing it by a rename would need no more than write
    // permission on the folder, so the refusal has to come from looking at the file's own mode.
    fs::permissions(folder.Path() / "a.bin", fs::perms(0444));
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 3);
      // The client may already have closed the connection when the script writes; without an error
      // code asio::write would throw.
      std::error_code ignored;
      asio::write(s, asio::buffer(std::string("new bytes")), ignored);
    });
    const CliRun run = RunCli(folder, GetArgs(peer.Port()));
    peer.Join();
    const std::string error = "ファイル " + folder.SaveFolder() + "a.bin を作成できません\n";
    EXPECT_EQ(run.status, 1);
    // There is no "get" line: the target is refused after connecting but before the transfer is
    // logged.
    EXPECT_EQ(run.out, "Connecting to 127.0.0.1.\nConnected.\nDisconnecting from 127.0.0.1.\nNot connected.\n" + error);
    EXPECT_EQ(run.err, error);
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), "what the user had");
    EXPECT_EQ(fs::status(folder.Path() / "a.bin").permissions() & fs::perms::mask, fs::perms(0444));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
  }
}

// A save folder typed without its final "/" gets one.
TEST(GetCommandTest, SaveFolderWithoutItsSeparatorGetsOne) {
  ScratchFolder folder;
  folder.Make("dl");
  ScriptedPeer peer([&](tcp::socket& s) {
    ReadRequest(s, 3);
    asio::write(s, asio::buffer(std::string("hello")));
  });
  const CliRun run = RunCli(folder, GetArgs(peer.Port(), {"--save-folder", folder.SaveFolder() + "dl"}));
  peer.Join();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\nget " + folder.SaveFolder() + "dl/a.bin from 127.0.0.1\n"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(folder.Path() / "dl" / "a.bin"), "hello");
  // Plain joining would have made "dla.bin" beside the folder, and it would be listed here.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"dl"});
}

// A host that drops what is sent to it: --connect-timeout ends the wait.
TEST(GetCommandTest, ConnectTimeoutEndsTheWaitForAHostThatNeverAnswers) {
  ScratchFolder folder;
  FullListenQueue silent;
  // A steady clock, so that a change of the system time cannot distort the measured wait.
  const auto started = std::chrono::steady_clock::now();
  const CliRun run = RunCli(folder, GetArgs(silent.Port(), {"--connect-timeout", "1"}));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Connecting to 127.0.0.1.\n");
  EXPECT_EQ(run.err, "Connect timed out: no connection within 1 second.\n");
  EXPECT_GE(took, std::chrono::seconds(1));
  // Far above the limit of one second, to leave room for a slow machine while still catching a
  // wait for the system's own timeout.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(folder.Names().empty());
}

// A cipher text chosen to set the terminal's title reaches standard error
// with its control characters written out.
TEST(GetCommandTest, ServerTextReachesTheTerminalEscaped) {
  ScratchFolder folder;
  // The zero byte is added as a counted string, because construction from a plain C string would
  // stop at it.
  const std::string value = std::string("\x1b]0;t\x07", 6) + std::string(1, '\0') + "xy";
  ScriptedPeer peer([&](tcp::socket& s) {
    ReadRequest(s, 5);
    // The length is sent as decimal digits before the value: 6 + 1 + 2 = 9 bytes, so the reply is
    // "2129" and then the value.
    asio::write(s, asio::buffer("212" + std::to_string(value.size()) + value));
  });
  const CliRun run = RunCli(folder, GetArgs(peer.Port(), {"--encrypt"}));
  peer.Join();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("'\\x1b]0;t\\x07\\x00xy'"), std::string::npos) << run.err;
  for (const std::string* stream : {&run.out, &run.err}) {
    // The cast is needed where char is signed: bytes of UTF-8 text above 0x7f would be negative
    // there and count as control characters.
    EXPECT_EQ(std::count_if(stream->begin(), stream->end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }),
              0);
  }
}

}  // namespace
}  // namespace lumivo::client::testing

namespace lumivo::client::testing {
namespace {

// Runs the tests of secure fetches with a configuration folder of their own.
class ConfigFolder {
 public:
  ConfigFolder() {
    // The text is copied before setenv runs, since changing the variable can invalidate the
    // pointer getenv returned.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) {
      old_ = old;
    }
    ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
  }
  ~ConfigFolder() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path Identity() const { return folder_.Path() / "lumivo" / "identity.pem"; }

 private:
  ScratchFolder folder_{"lumivo-config"};
  // Empty when the variable was not set, so that the destructor removes it again; a variable set
  // to an empty text is restored as such.
  std::optional<std::string> old_;
};

TEST(SecureGetCommandTest, IdentityPrintsTheFingerprintMadeAtFirstNeed) {
  ScratchFolder folder;
  ConfigFolder config;
  const CliRun first = RunCli(folder, {"identity"});
  EXPECT_EQ(first.status, 0) << first.err;
  // Twelve groups with a dash and one without: 13 * 4 = 52 letters, the length --trust asks for.
  // MatchesRegex compares the whole output, so nothing else may be printed.
  EXPECT_THAT(first.out, ::testing::MatchesRegex("([A-Z2-7]{4}-){12}[A-Z2-7]{4}\n"));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(fs::status(config.Identity()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The same fingerprint again means that the second run read the stored identity instead of
  // making a new one.
  EXPECT_EQ(RunCli(folder, {"identity"}).out, first.out);
  // Ten characters are the first two groups with their dashes, such as "ABCD-EFGH-".
  EXPECT_EQ(ReadFile(config.Identity()).find(first.out.substr(0, 10)), std::string::npos)
      << "the file holds keys, not their names";
}

// Errors of a secure fetch end it with status 1 before anything is written
// or connected.
TEST(SecureGetCommandTest, UnusableInputsEndBeforeConnecting) {
  ScratchFolder folder;
  ConfigFolder config;
  ListeningPort listening;
  const std::uint16_t port = listening.Port();
  // Makes the identity file now; changing its permissions further down would throw if it did not
  // exist.
  ASSERT_EQ(RunCli(folder, {"identity"}).status, 0);
  const std::string fingerprint =
      "--trust: 'ABCD-EFGH' is not a fingerprint (52 letters A-Z and 2-7, as lumivo-cli "
      "identity prints it).\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  };
  // Each case has one thing wrong. The 52 letters "A" are a well-formed fingerprint, so only its
  // combination with --trust-new can be refused.
  const std::vector<Case> cases = {
      {"malformed fingerprint", GetArgs(port, {"--secure", "--trust", "ABCD-EFGH"}), fingerprint},
      {"trust without --secure", GetArgs(port, {"--trust-new"}),
       "--trust and --trust-new belong to a secure fetch (--secure).\n"},
      {"both ways to trust", GetArgs(port, {"--secure", "--trust-new", "--trust", std::string(52, 'A')}),
       "--trust and --trust-new exclude each other.\n"},
      {"RSA inside TLS", GetArgs(port, {"--secure", "--encrypt"}),
       "--encrypt and --secure exclude each other: a secure fetch is protected by TLS.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CliRun run = RunCli(folder, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // An identity others may read is refused, by the fetch and by identity alike.
  fs::permissions(config.Identity(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  // Read permission for group and others turns 0600 into 0644, the mode named in the message.
  for (const auto& args : {GetArgs(port, {"--secure", "--trust-new"}), std::vector<std::string>{"identity"}}) {
    const CliRun run = RunCli(folder, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "The identity file " + config.Identity().string() +
                           " cannot be used: its mode is 0644; it must be 0600 (chmod 600).\n");
  }
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_FALSE(listening.Connected());
}

}  // namespace
}  // namespace lumivo::client::testing
