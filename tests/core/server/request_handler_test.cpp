#include "core/cipher/arithmetic.h"
#include "core/platform/text/cp932.h"
#include "core/server/server_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>

namespace lumivo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> PlainLog(const std::string& path, std::optional<std::uint64_t> count) {
  std::vector<std::string> log{kDemand, "Sending " + path + " to 127.0.0.1"};
  if (count) {
    log.push_back("Sending " + std::to_string(*count) + "bytes");
  }
  return log;
}

std::vector<std::string> EncryptedLog(const std::string& path, std::optional<std::uint64_t> count,
                                      bool encryptionEnded) {
  std::vector<std::string> log{kDemand, "Sending Encryption file of " + path + " to 127.0.0.1",
                               "Under Encryption・・・・"};
  if (encryptionEnded) {
    log.push_back("Encryption end.");
  }
  if (count) {
    log.push_back("Sending " + std::to_string(*count) + "bytes");
  }
  return log;
}

// The cipher text the server must send under any 64-bit key, by the cipher's
// own arithmetic (wrap-around included).
std::string CipherTextByModPow(std::string_view plain, std::int64_t exponent, std::int64_t modulus) {
  std::int64_t topBit = 0;
  const std::string bits = cipher::BuildExponentBits(exponent, topBit);
  std::string text;
  for (unsigned char byte : plain) {
    const std::string digits = std::to_string(cipher::ModPow(byte, bits, topBit, modulus));
    text += std::to_string(digits.size()) + digits;
  }
  return text;
}

// Interrupts one thread with a signal every millisecond while it lives, as a
// watchdog alarm does: the handler does nothing and restarts nothing, so a
// blocking wait or read of that thread fails with EINTR.
class SignalRain {
 public:
  explicit SignalRain(pthread_t target) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this, target] {
      while (!stop_) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~SignalRain() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
  }
  SignalRain(const SignalRain&) = delete;
  SignalRain& operator=(const SignalRain&) = delete;

 private:
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RequestHandlerTest : public ServerTest {};

TEST_F(RequestHandlerTest, PlainRequests) {
  const std::string big = RandomBytes(100'000, 1);  // several pieces of 32,768 bytes
  WriteFile(share_ / "a.txt", "hello\r\nworld");
  WriteFile(share_ / "empty.txt", "");
  WriteFile(share_ / "big.bin", big);
  std::filesystem::create_directory(share_ / "folder");
  StartServer();
  const std::string f = share_.string();

  struct Case {
    const char* name;
    std::string request;
    std::string path;  // in the log and Label1
    std::string reply;
    std::optional<std::uint64_t> count;  // nothing: no completed send, Label2 unchanged
  };
  const std::string text = "hello\r\nworld";
  const Case cases[] = {
      {"CR LF lines", Lines({f, "0", Path("a.txt")}), Path("a.txt"), text, 12},
      {"LF lines", f + "\n0\n" + Path("a.txt") + "\n", Path("a.txt"), text, 12},
      {"flag empty", Lines({f, "", Path("a.txt")}), Path("a.txt"), text, 12},
      {"flag 2", Lines({f, "2", Path("a.txt")}), Path("a.txt"), text, 12},
      {"flag ' 1'", Lines({f, " 1", Path("a.txt")}), Path("a.txt"), text, 12},
      // Key lines after a plain flag are not read, and must not spoil the reply.
      {"plain flag with key lines", Lines({f, "0", Path("big.bin"), "13", "571301"}), Path("big.bin"), big, big.size()},
      {"empty file", Lines({f, "0", Path("empty.txt")}), Path("empty.txt"), "", 0},
      {"file over 32 KiB", Lines({f, "0", Path("big.bin")}), Path("big.bin"), big, big.size()},
      {"missing file", Lines({f, "0", Path("missing.txt")}), Path("missing.txt"), "", std::nullopt},
      {"a folder", Lines({f, "0", Path("folder")}), Path("folder"), "", std::nullopt},
      // Shown escaped, as every control byte that came from the network.
      {"of two CRs one stays", Lines({f, "0", Path("a.txt") + "\r"}), Path("a.txt") + "\\r", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    const Reply reply = Exchange(port_, c.request);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes.size(), c.reply.size());
    EXPECT_TRUE(reply.bytes == c.reply);
    EXPECT_EQ(events_.Log(), PlainLog(c.path, c.count));
    EXPECT_EQ(events_.AcceptedPath(), c.path);
    EXPECT_EQ(events_.SentBytes(), c.count);
  }
}

// Key lines that follow a plain flag in a later segment stay unread; the reply
// must still arrive whole and end in an orderly close.
TEST_F(RequestHandlerTest, UnreadKeyLinesDoNotCutTheReplyShort) {
  const std::string big = RandomBytes(16 << 20, 3);
  WriteFile(share_ / "big.bin", big);
  StartServer();
  TestClient client(port_);
  client.Send(Lines({share_.string(), "0", Path("big.bin")}));
  std::this_thread::sleep_for(50ms);
  client.Send(Lines({"13", "571301"}));
  const Reply reply = client.ReadUntilClose();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes.size(), big.size());
  EXPECT_TRUE(reply.bytes == big);
  EXPECT_EQ(events_.Log(), PlainLog(Path("big.bin"), big.size()));
}

TEST_F(RequestHandlerTest, RefusalsLeaveNoTrace) {
  // The permitted folder is <root>/data; <root>/database shares its prefix.
  const std::filesystem::path data = root_ / "data";
  WriteFile(data / "in.txt", "inside");
  WriteFile(root_ / "database" / "x.txt", "sibling");
  WriteFile(root_ / "outside.txt", "outside");
  std::filesystem::create_directory_symlink(root_, data / "up");
  std::filesystem::create_symlink(root_ / "outside.txt", data / "link.txt");
  StartServer(data.string());
  const std::string d = data.string();
  const std::string in = (data / "in.txt").string();

  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"folder in other case", Lines({root_.string() + "/DATA", "0", in})},
      {"folder with a trailing separator", Lines({d + "/", "0", in})},
      {"folder without its last letter", Lines({d.substr(0, d.size() - 1), "0", in})},
      {"folder line not code page 932", Lines({d + "\x81", "0", in})},
      {"empty folder line", Lines({"", "0", in})},
      {"parent step", Lines({d, "0", d + "/../outside.txt"})},
      {"absolute path elsewhere", Lines({d, "0", (root_ / "outside.txt").string()})},
      {"sibling sharing the prefix", Lines({d, "0", (root_ / "database" / "x.txt").string()})},
      {"link to a file outside", Lines({d, "0", d + "/link.txt"})},
      {"link to a folder outside", Lines({d, "0", d + "/up/outside.txt"})},
      {"the folder itself", Lines({d, "0", d})},
      {"the folder with a separator", Lines({d, "0", d + "/"})},
      {"NUL byte in the path", Lines({d, "0", in + std::string(1, '\0') + "x"})},
      {"path not code page 932", Lines({d, "0", d + "/\x81"})},
      {"relative path resolved elsewhere", Lines({d, "0", "outside.txt"})},
      {"exponent not an integer", Lines({d, "1", in, "abc", "571301"})},
      {"exponent empty", Lines({d, "1", in, "", "571301"})},
      {"exponent with a blank", Lines({d, "1", in, " 13", "571301"})},
      {"exponent too large", Lines({d, "1", in, "9223372036854775808", "571301"})},
      {"modulus a decimal fraction", Lines({d, "1", in, "13", "571301.0"})},
      {"modulus with two signs", Lines({d, "1", in, "13", "+-5"})},
      {"request cut short", d + "\r\n0\r\n" + in},
      {"encrypted request without key lines", Lines({d, "1", in})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port_);
    client.Send(c.request);
    client.ShutdownSend();
    const Reply reply = client.ReadUntilClose();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_THAT(events_.Log(), IsEmpty());
    EXPECT_EQ(events_.AcceptedPath(), std::nullopt);
  }

  // The same folder serves what does lie inside it.
  EXPECT_EQ(Exchange(port_, Lines({d, "0", in})).bytes, "inside");
  EXPECT_EQ(Exchange(port_, Lines({d, "0", d + "/up/data/in.txt"})).bytes, "inside");
}

// However the server ends a connection, the client reads an end: end of stream,
// or a reset. That holds when the client sends more after the server has closed
// (those bytes meet a closed socket and come back as a reset), and when signals
// interrupt the client's wait for the end, which must not pass for an end.
TEST_F(RequestHandlerTest, EveryEndReadsAsAnEndAlsoAfterLateBytesAndUnderSignals) {
  WriteFile(share_ / "b", "inside");
  StartServerWithIdleLimit(300ms);
  const std::string f = share_.string();
  const std::string encrypted = Lines({f, "1", Path("b"), "13", "571301"});
  const std::string cipherText = ExpectedCipherText("inside", 13, 571301);

  struct Case {
    const char* name;
    std::string request;
    // Sent once the server has closed, then the sending side is shut down; when
    // empty, the client waits for the end at once and the server decides when.
    std::string afterTheClose;
    std::string reply;
  };
  const Case cases[] = {
      {"refused folder, more lines late", Lines({f + "x"}), Lines({"0", Path("b")}), ""},
      {"refused path, more bytes late", Lines({f, "1", Path("missing"), "13", "571301"}), "more", ""},
      {"served, more key lines late", encrypted, Lines({"13", "571301"}), cipherText},
      {"served, waited for at once", encrypted, "", cipherText},
      {"line never ended, waited for at once", "xxxx", "", ""},
      {"silent, waited for at once", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignalRain signals(pthread_self());
    TestClient client(port_);
    client.Send(c.request);
    if (!c.afterTheClose.empty()) {
      ASSERT_TRUE(WaitForConnections(0));
      client.Send(c.afterTheClose);
      client.ShutdownSend();
    }
    const Reply reply = client.ReadUntilClose(5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_THAT(reply.endError, ::testing::AnyOf(0, ECONNRESET)) << std::strerror(reply.endError);
    EXPECT_EQ(reply.bytes, c.reply);
  }
}

TEST_F(RequestHandlerTest, FolderIsComparedAsCodePage932Bytes) {
  const std::filesystem::path folder = root_ / "データ";
  WriteFile(folder / "ファイル.txt", "japanese");
  StartServer(folder.string());
  const std::string utf8Folder = folder.string();
  const std::string utf8Path = (folder / "ファイル.txt").string();
  const std::string wireFolder = *text::ToCp932(utf8Folder);
  const std::string wirePath = *text::ToCp932(utf8Path);

  EXPECT_EQ(Exchange(port_, Lines({utf8Folder, "0", wirePath})).bytes, "");
  EXPECT_THAT(events_.Log(), IsEmpty());

  const Reply reply = Exchange(port_, Lines({wireFolder, "0", wirePath}));
  EXPECT_EQ(reply.bytes, "japanese");
  EXPECT_EQ(events_.Log(), PlainLog(utf8Path, 8));
  EXPECT_EQ(events_.AcceptedPath(), utf8Path);
}

TEST_F(RequestHandlerTest, PermittedFolderIsReadForEachRequest) {
  WriteFile(root_ / "one" / "f.txt", "1");
  WriteFile(root_ / "two" / "f.txt", "2");
  StartServer((root_ / "one").string());
  const std::string one = (root_ / "one").string();
  const std::string two = (root_ / "two").string();

  EXPECT_EQ(Exchange(port_, Lines({one, "0", one + "/f.txt"})).bytes, "1");
  folder_.Set(two);
  EXPECT_EQ(Exchange(port_, Lines({one, "0", one + "/f.txt"})).bytes, "");
  EXPECT_EQ(Exchange(port_, Lines({two, "0", two + "/f.txt"})).bytes, "2");
}

TEST_F(RequestHandlerTest, EncryptedReplyIsTheCipherTextOfTheFile) {
  std::string plain;
  for (int b = 0; b < 256; ++b) {
    plain += static_cast<char>(b);
  }
  plain += RandomBytes(5000, 2);
  WriteFile(share_ / "plain.bin", plain);
  StartServer();
  const std::string expected = ExpectedCipherText(plain, 13, 883 * 647);

  const Reply reply = Exchange(port_, Lines({share_.string(), "1", Path("plain.bin"), "13", "571301"}));
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes.size(), expected.size());
  EXPECT_TRUE(reply.bytes == expected);
  EXPECT_EQ(events_.Log(), EncryptedLog(Path("plain.bin"), expected.size(), true));
  EXPECT_EQ(events_.AcceptedPath(), Path("plain.bin"));
  EXPECT_EQ(events_.SentBytes(), expected.size());
  // The scratch file holds that cipher text, and no other file is left behind.
  EXPECT_TRUE(ReadFile(root_ / "angou.datafile") == expected);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("angou.datafile", "share"));

  // A shorter cipher text replaces it whole.
  WriteFile(share_ / "short.txt", "ab");
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "1", Path("short.txt"), "13", "571301"})).bytes,
            ExpectedCipherText("ab", 13, 571301));
  EXPECT_EQ(ReadFile(root_ / "angou.datafile"), ExpectedCipherText("ab", 13, 571301));
}

TEST_F(RequestHandlerTest, EncryptedEmptyFileSendsNothingAndCountsZero) {
  WriteFile(share_ / "empty.txt", "");
  WriteFile(root_ / "angou.datafile", "old cipher text");
  StartServer();
  const Reply reply = Exchange(port_, Lines({share_.string(), "1", Path("empty.txt"), "13", "571301"}));
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_EQ(events_.Log(), EncryptedLog(Path("empty.txt"), 0, true));
  EXPECT_EQ(events_.SentBytes(), 0u);
  EXPECT_TRUE(std::filesystem::exists(root_ / "angou.datafile"));
  EXPECT_EQ(std::filesystem::file_size(root_ / "angou.datafile"), 0u);
}

// Keys come from the network: every 64-bit exponent and modulus ends its own
// request, with a reply or as a failed encryption, and the server goes on.
TEST_F(RequestHandlerTest, HostileKeysEndOnlyTheirOwnRequest) {
  const std::string plain = "key\x00\xff test";
  WriteFile(share_ / "p.bin", plain);
  WriteFile(root_ / "angou.datafile", "previous");
  StartServer();

  struct Case {
    std::int64_t exponent;
    std::int64_t modulus;
  };
  const Case served[] = {
      {13, -1},     {13, 1},     {13, INT64_MIN}, {13, INT64_MAX}, {INT64_MIN, 571301},
      {-1, 571301}, {0, 571301}, {INT64_MAX, 7},  {INT64_MIN, -1}, {-13, -571301},
  };
  for (const Case& c : served) {
    SCOPED_TRACE(std::to_string(c.exponent) + " " + std::to_string(c.modulus));
    events_.Clear();
    const Reply reply = Exchange(
        port_, Lines({share_.string(), "1", Path("p.bin"), std::to_string(c.exponent), std::to_string(c.modulus)}));
    const std::string expected = CipherTextByModPow(plain, c.exponent, c.modulus);
    EXPECT_EQ(reply.bytes, expected);
    EXPECT_EQ(events_.Log(), EncryptedLog(Path("p.bin"), expected.size(), true));
  }

  // A modulus of 0 fails the encryption: nothing sent, the scratch file untouched.
  for (std::int64_t exponent : {INT64_C(13), INT64_C(0), INT64_MIN}) {
    events_.Clear();
    WriteFile(root_ / "angou.datafile", "previous");
    const Reply reply = Exchange(port_, Lines({share_.string(), "1", Path("p.bin"), std::to_string(exponent), "0"}));
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_EQ(events_.Log(), EncryptedLog(Path("p.bin"), std::nullopt, false));
    EXPECT_EQ(events_.SentBytes(), std::nullopt);
    EXPECT_EQ(ReadFile(root_ / "angou.datafile"), "previous");
  }

  // So does a file that cannot be read.
  events_.Clear();
  const Reply missing = Exchange(port_, Lines({share_.string(), "1", Path("missing"), "13", "571301"}));
  EXPECT_EQ(missing.bytes, "");
  EXPECT_EQ(events_.Log(), EncryptedLog(Path("missing"), std::nullopt, false));
  EXPECT_EQ(events_.AcceptedPath(), Path("missing"));

  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("p.bin")})).bytes, plain);
}

// A path line with control bytes can neither forge a log line nor send a
// terminal a command: the log and the label show them escaped.
TEST_F(RequestHandlerTest, ControlBytesOfThePathAreShownEscaped) {
  StartServer();
  const std::string forged = "\rThe demand was received from 10.9.9.9\x1b]0;title\x07\x1b[2J\x7f";
  const Reply reply = Exchange(port_, Lines({share_.string(), "0", Path("x") + forged}));
  EXPECT_EQ(reply.bytes, "");
  const std::string shown = Path("x") + "\\rThe demand was received from 10.9.9.9\\x1b]0;title\\x07\\x1b[2J\\x7f";
  EXPECT_EQ(events_.Log(), PlainLog(shown, std::nullopt));
  EXPECT_EQ(events_.AcceptedPath(), shown);
}

TEST_F(RequestHandlerTest, LineLongerThanTheLimitClosesSilently) {
  WriteFile(share_ / "a.txt", "served");
  StartServer();
  const std::string f = share_.string();
  // "./" steps pad the path line to any length without changing the file it names.
  auto paddedPath = [&](std::size_t length) {
    const std::string tail = "a.txt";
    std::string path = f + "/";
    if ((length - path.size() - tail.size()) % 2 == 1) {
      path += "/";
    }
    while (path.size() + tail.size() < length) {
      path += "./";
    }
    return path + tail;
  };
  const std::string atLimit = paddedPath(protocol::kMaxRequestLine);
  ASSERT_EQ(atLimit.size(), protocol::kMaxRequestLine);
  EXPECT_EQ(Exchange(port_, Lines({f, "0", atLimit})).bytes, "served");
  // Its log line shows the first 200 bytes and the length, not the whole path.
  EXPECT_EQ(events_.Log().at(1), "Sending " + atLimit.substr(0, 200) + "…(65536 bytes) to 127.0.0.1");

  events_.Clear();
  const std::string overLimit = paddedPath(protocol::kMaxRequestLine + 1);
  ASSERT_EQ(overLimit.size(), protocol::kMaxRequestLine + 1);
  const Reply reply = Exchange(port_, Lines({f, "0", overLimit}));
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_THAT(events_.Log(), IsEmpty());

  // A line that never ends is cut off once it passes the limit, not when it ends.
  TestClient endless(port_);
  endless.Send(std::string(protocol::kMaxRequestLine + 2, 'x'));
  const Reply cut = endless.ReadUntilClose(5s);
  EXPECT_TRUE(cut.closed);
  EXPECT_THAT(events_.Log(), IsEmpty());
}

TEST_F(RequestHandlerTest, IdleLimitClosesSilently) {
  WriteFile(share_ / "a.txt", "served");
  StartServerWithIdleLimit(300ms);
  const std::string f = share_.string();

  // Silent from the start.
  {
    TestClient client(port_);
    const auto start = std::chrono::steady_clock::now();
    const Reply reply = client.ReadUntilClose(5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  // Bytes that trickle in without ending the line do not hold the connection.
  {
    TestClient client(port_);
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
      client.Send("x");
      closed = client.ReadUntilClose(100ms).closed;
    }
    EXPECT_TRUE(closed);
  }
  EXPECT_THAT(events_.Log(), IsEmpty());
  // The limit is per line: a request slower than the limit as a whole is served.
  {
    TestClient client(port_);
    for (const std::string& line : {f, std::string("0"), Path("a.txt")}) {
      std::this_thread::sleep_for(150ms);
      client.Send(line + "\r\n");
    }
    EXPECT_EQ(client.ReadUntilClose().bytes, "served");
  }
}

// Unfinished request lines of all connections share one buffer budget. Once
// it is spent, a new connection is reset before a byte is read, and one whose
// line needs more room is reset too; once those connections end, requests are
// served again.
TEST_F(RequestHandlerTest, UnfinishedLinesShareOneBufferBudget) {
  WriteFile(share_ / "a.txt", "served");
  server::RequestHandler::Options options;
  // Two lines of 16 KiB take 28 KiB of buffer each as they arrive in 4 KiB
  // reads; the 2 KiB left are less than a read.
  options.requestBufferBudget = 58 << 10;
  StartServer(std::nullopt, options);
  std::vector<std::unique_ptr<TestClient>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<TestClient>(port_));
    holders.back()->Send(std::string(16 << 10, 'x'));  // no LF: a line that never ends
  }
  ASSERT_TRUE(WaitForConnections(2));
  std::this_thread::sleep_for(200ms);  // the lines are buffered

  TestClient late(port_);
  // The reset may come before the request is written; the write then fails
  // with it, and the read after it meets a closed socket.
  const bool written = late.Send(Lines({share_.string(), "0", Path("a.txt")}));
  const Reply refused = late.ReadUntilClose();
  EXPECT_EQ(refused.bytes, "");
  EXPECT_TRUE(!written || refused.endError == ECONNRESET) << refused.endError;

  // A line that keeps growing finds no room either.
  holders.front()->Send(std::string(24 << 10, 'x'));
  const Reply grown = holders.front()->ReadUntilClose();
  EXPECT_TRUE(grown.closed);
  EXPECT_EQ(grown.endError, ECONNRESET);
  EXPECT_THAT(events_.Log(), IsEmpty());

  holders.clear();
  ASSERT_TRUE(WaitForConnections(0));
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
}

// The buffer budget is shared fairly between peers: once unfinished lines
// from other addresses have spent it, a request from a new address is still
// served, and what gives way is the line held longest of the address holding
// the most (here always the first connection), with a reset; the others stay.
TEST_F(RequestHandlerTest, ANewAddressIsServedWhileOthersHoldTheWholeBudget) {
  WriteFile(share_ / "a.txt", "served");
  const struct {
    const char* label;
    std::vector<std::size_t> addressOf;  // of each holding connection, in order
  } cases[] = {
      {"one address", {0, 0, 0, 0}},
      {"one address holding the most", {0, 1, 0, 0}},
      {"four addresses holding alike", {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server::RequestHandler::Options options;
    // Four lines of 16 KiB take 28 KiB of buffer each as they arrive in 4 KiB
    // reads; the 2 KiB left are less than a read.
    options.requestBufferBudget = (4 * 28 + 2) << 10;
    StartServer(std::nullopt, options);
    std::vector<std::unique_ptr<TestClient>> holders;
    for (const std::size_t address : c.addressOf) {
      holders.push_back(std::make_unique<TestClient>(port_, PeerAddress(address).c_str()));
      holders.back()->Send(std::string(16 << 10, 'x'));  // no LF: a line that never ends
      std::this_thread::sleep_for(100ms);                // buffered in this order
    }
    const Reply reply = Exchange(port_, Lines({share_.string(), "0", Path("a.txt")}));
    EXPECT_EQ(reply.bytes, "served");
    EXPECT_EQ(reply.endError, 0);

    const Reply first = holders.front()->ReadUntilClose();
    EXPECT_TRUE(first.closed);
    EXPECT_EQ(first.endError, ECONNRESET);
    for (std::size_t i = 1; i < holders.size(); ++i) {
      EXPECT_TRUE(holders[i]->ReadUntilClose(200ms).timedOut) << i;
    }
    // The address that held the most, asking for more, is the one refused.
    if (c.addressOf[1] != c.addressOf[0]) {
      holders[2]->Send(std::string(24 << 10, 'x'));
      const Reply grown = holders[2]->ReadUntilClose();
      EXPECT_TRUE(grown.closed);
      EXPECT_EQ(grown.endError, ECONNRESET);
    }
    holders.clear();
    StopServer();
  }
}

// Replies hold a counted descriptor for their file from before the open to
// their end. One beyond the count waits (its client sees nothing yet) and is
// served whole once a descriptor is free; a client that resets while waiting
// leaves the queue and holds nothing.
TEST_F(RequestHandlerTest, RepliesBeyondTheOpenFilesWaitTheirTurn) {
  std::string large(16 << 20, '\0');  // more than the socket buffers hold: its reply stays open unread
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<char>(i * 7 + i / 4096);
  }
  WriteFile(share_ / "large.bin", large);
  WriteFile(share_ / "a.txt", "served");
  server::RequestHandler::Options options;
  options.maxOpenFiles = 1;
  StartServer(std::nullopt, options);

  TestClient holder(port_);
  holder.Send(Lines({share_.string(), "0", Path("large.bin")}));
  std::this_thread::sleep_for(200ms);  // its reply has started and holds the file
  TestClient waiting(port_, PeerAddress(1).c_str());
  waiting.Send(Lines({share_.string(), "0", Path("a.txt")}));
  TestClient leaving(port_, PeerAddress(2).c_str());
  leaving.Send(Lines({share_.string(), "0", Path("a.txt")}));
  EXPECT_TRUE(waiting.ReadUntilClose(300ms).timedOut);
  leaving.Reset();
  std::this_thread::sleep_for(100ms);

  const Reply first = holder.ReadUntilClose();
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(first.bytes.size(), large.size());
  EXPECT_TRUE(first.bytes == large);
  EXPECT_EQ(waiting.ReadUntilClose().bytes, "served");
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
}

}  // namespace
}  // namespace lumivo::testing
