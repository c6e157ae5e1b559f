// The fetch against scripted peers on 127.0.0.1: the exact request bytes, the
// log of every way a fetch ends, and what each leaves on disk.
#include "core/client/fetch.h"

#include "core/cipher/arithmetic.h"
#include "core/cipher/cipher_stream.h"
#include "core/platform/fs/locked_files.h"
#include "fetch_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <span>
#include <stop_token>

namespace lumivo::client::testing {
namespace {

constexpr char kFolder[] = "/srv/share/";

FetchRequest RequestTo(std::uint16_t port, const ScratchFolder& folder, bool encrypt = false) {
  return {folder.SaveFolder(), "a.bin", kFolder, "127.0.0.1", protocol::Port::FromSocket(port), encrypt};
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const auto& line : lines) {
    bytes += line + "\r\n";
  }
  return bytes;
}

// A free port on 127.0.0.1 that nothing listens on.
std::uint16_t ClosedPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A fetch the user stopped: the stop logged after the disconnection, and the
// bytes that had arrived kept exactly, as ".part" alone.
void ExpectCancelledKeepingPart(const FetchOutcome& outcome, const RecordingFetchEvents& events,
                                const ScratchFolder& folder, const std::string& arrived) {
  EXPECT_EQ(outcome.result, FetchResult::Failed);
  EXPECT_TRUE(outcome.errorLogged);
  const auto log = events.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Not connected.", "Cancelled by the user."}));
  const std::string part = ReadFile(folder.Path() / "a.bin.part");
  EXPECT_TRUE(part == arrived) << part.size() << " bytes kept of " << arrived.size();
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin.part"});
}

TEST(FetchTest, PlainFetchSendsThreeLinesAndStoresTheReply) {
  ScratchFolder folder;
  const std::string reply = SampleBytes(100'000);
  std::string request;
  ScriptedPeer peer([&](tcp::socket& s) {
    request = ReadRequest(s, 3);
    asio::write(s, asio::buffer(reply));
    s.shutdown(tcp::socket::shutdown_send);
  });
  RecordingFetchEvents events;
  ClientFetch fetch;
  const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder), events);
  peer.Join();

  EXPECT_EQ(outcome.result, FetchResult::Success);
  EXPECT_EQ(request, Lines({kFolder, "0", "/srv/share/a.bin"}));
  const std::string local = folder.SaveFolder() + "a.bin";
  EXPECT_EQ(events.Log(),
            (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "get " + local + " from 127.0.0.1",
                                      "Disconnecting from 127.0.0.1.", "Not connected.", "Success"}));
  EXPECT_EQ(ReadFile(local), reply);
  EXPECT_EQ(events.LastProgress(), reply.size());
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
  EXPECT_FALSE(fetch.Connected());
}

TEST(FetchTest, TextsAreSentAsCodePage932AndAHostNameIsResolvedFirst) {
  ScratchFolder folder;
  std::string request;
  ScriptedPeer peer([&](tcp::socket& s) {
    request = ReadRequest(s, 3);
    asio::write(s, asio::buffer(std::string("x")));
  });
  RecordingFetchEvents events;
  ClientFetch fetch;
  const FetchRequest input{
      folder.SaveFolder(), "日本語.txt", "/srv/共有/", "localhost", protocol::Port::FromSocket(peer.Port()), false};
  EXPECT_EQ(fetch.Run(input, events).result, FetchResult::Success);
  peer.Join();

  const std::string folderBytes = "/srv/\x8B\xA4\x97\x4C/";
  EXPECT_EQ(request, Lines({folderBytes, "0", folderBytes + "\x93\xFA\x96\x7B\x8C\xEA.txt"}));
  const auto log = events.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Resolving hostname localhost.");
  EXPECT_EQ(log[1], "Connecting to 127.0.0.1.");
  EXPECT_EQ(log[3], "get " + folder.SaveFolder() + "日本語.txt from localhost");
  EXPECT_EQ(ReadFile(folder.Path() / "日本語.txt"), "x");
}

// The server closes without a byte: a refusal, a missing file and an empty
// file look alike. The user's file at the local path stays as it was.
TEST(FetchTest, EmptyReplyShowsTheMessageAndLeavesTheLocalFileAlone) {
  for (const bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    ScratchFolder folder;
    WriteFile(folder.Path() / "a.bin", "what the user had");
    std::string request;
    ScriptedPeer peer([&](tcp::socket& s) { request = ReadRequest(s, encrypt ? 5 : 3); });
    RecordingFetchEvents events;
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, encrypt), events);
    peer.Join();

    EXPECT_EQ(outcome.result, FetchResult::EmptyReply);
    std::vector<std::string> expected;
    if (encrypt) {
      EXPECT_EQ(request, Lines({kFolder, "1", "/srv/share/a.bin", "13", "571301"}));
      expected = {"Under key generation・・・・", "End key generation."};
      EXPECT_EQ(fetch.PubExp(), 13);
      EXPECT_EQ(fetch.Modulus(), 883 * 647);
    } else {
      EXPECT_EQ(request, Lines({kFolder, "0", "/srv/share/a.bin"}));
    }
    for (const char* line : {"Connecting to 127.0.0.1.", "Connected."}) {
      expected.push_back(line);
    }
    expected.push_back("get " + folder.SaveFolder() + "a.bin from 127.0.0.1");
    for (const char* line : {"Disconnecting from 127.0.0.1.", "Not connected.", "<empty-reply box>"}) {
      expected.push_back(line);
    }
    EXPECT_EQ(events.Log(), expected);
    EXPECT_EQ(events.EmptyReplies(),
              std::vector<std::string>{"No that file.\nThat a file is not found or it is 0 byte."});
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), "what the user had");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
  }
}

// The key constants come with the request; reading the environment is the
// front end's business, so a setting there changes nothing here.
TEST(FetchTest, AnEncryptedRequestCarriesTheKeyOfItsOwnConstants) {
  ScratchFolder folder;
  std::string request;
  ScriptedPeer peer([&](tcp::socket& s) { request = ReadRequest(s, 5); });
  RecordingFetchEvents events;
  ClientFetch fetch;
  FetchRequest input = RequestTo(peer.Port(), folder, true);
  input.Key = {1021, 2039, 7};
  ::setenv("LUMIVO_RSA_E", "15", 1);  // not a prime: a fetch that read it would fail
  const FetchOutcome outcome = fetch.Run(input, events);
  ::unsetenv("LUMIVO_RSA_E");
  peer.Join();
  EXPECT_EQ(outcome.result, FetchResult::EmptyReply);
  EXPECT_EQ(request, Lines({kFolder, "1", "/srv/share/a.bin", "7", std::to_string(1021 * 2039)}));
  EXPECT_EQ(fetch.Modulus(), 1021 * 2039);
}

// A reset in the middle of the reply: what arrived is kept as ".part", the
// user's file is untouched, the error is logged and there is no "Success"
// (and no decryption of a cut-off cipher text). A reset before the first byte
// leaves no ".part".
TEST(FetchTest, ResetDuringTheReplyKeepsThePartAndReportsNoSuccess) {
  struct Case {
    const char* label;
    bool encrypt;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"plain", false, SampleBytes(40'000)},
      {"encrypted", true, std::string(40'000, '7')},
      {"before the first byte", false, ""},
  };
  for (const auto& [label, encrypt, sent] : cases) {
    SCOPED_TRACE(label);
    ScratchFolder folder;
    WriteFile(folder.Path() / "a.bin", "what the user had");
    RecordingFetchEvents events;
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, encrypt ? 5 : 3);
      asio::write(s, asio::buffer(sent));
      ASSERT_TRUE(events.WaitForProgress(sent.size()));
      Reset(s);
    });
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, encrypt), events);
    peer.Join();

    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_TRUE(outcome.errorLogged);
    EXPECT_EQ(outcome.error, "Connection reset by peer.");
    auto log = events.Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(log.end() - 4, log.end()),
        (std::vector<std::string>{"get " + folder.SaveFolder() + "a.bin from 127.0.0.1",
                                  "Disconnecting from 127.0.0.1.", "Not connected.", "Connection reset by peer."}));
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), "what the user had");
    if (sent.empty()) {
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
    } else {
      EXPECT_EQ(ReadFile(folder.Path() / "a.bin.part"), sent);
      EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bin", "a.bin.part"}));
    }
  }
}

// A cipher text that does not decrypt is still received to its end: the error
// goes to the caller once the decryption stage is reached, the received text is
// kept exactly as it arrived, and the user's file stays.
TEST(FetchTest, FailedDecryptionKeepsTheCipherTextAsPart) {
  std::string longTail;
  for (int i = 0; i < 200'000; ++i) {
    longTail += "3123";
  }
  for (const std::string& cipherText : {std::string("1723712052"),  // three records, then a length of 0
                                        "15x" + longTail}) {        // a fault before far more than a piece
    SCOPED_TRACE(cipherText.substr(0, 10));
    ScratchFolder folder;
    WriteFile(folder.Path() / "a.bin", "what the user had");
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 5);
      asio::write(s, asio::buffer(cipherText));
    });
    RecordingFetchEvents events;
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, true), events);
    peer.Join();

    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_FALSE(outcome.errorLogged);
    EXPECT_NE(outcome.error.find("は整数ではありません"), std::string::npos) << outcome.error;
    const auto log = events.Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(log.end() - 3, log.end()),
        (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Not connected.", "Under Decryption・・・・"}));
    EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), "what the user had");
    EXPECT_TRUE(ReadFile(folder.Path() / "a.bin.part") == cipherText);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bin", "a.bin.part"}));
  }
}

// A peer that encrypts `plain` under the key of the request it reads, sends the
// cipher text cut at `cut`, lets `between` run, then sends the rest (if
// `between` returns true) and closes.
struct CipherPeer {
  static std::string Encrypt(const std::string& plain, std::int64_t exponent, std::int64_t modulus) {
    cipher::ChunkEncryptor encryptor(exponent, modulus);
    std::vector<char> out(cipher::ChunkEncryptor::OutputRoom(plain.size()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
    return std::string(out.data(), encryptor.Encrypt(std::span(bytes, plain.size()), out));
  }

  // The public key (exponent, modulus) of an encrypted request's five lines.
  static std::pair<std::int64_t, std::int64_t> KeyOf(const std::string& request) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = request.find("\r\n", at)) != std::string::npos; at = end + 2) {
      lines.push_back(request.substr(at, end - at));
    }
    return {std::stoll(lines[3]), std::stoll(lines[4])};
  }

  static ScriptedPeer::Script Script(const std::string& plain, std::size_t records, std::size_t extra,
                                     std::function<bool(const std::string& sent)> between) {
    return [=](tcp::socket& s) {
      const auto [exponent, modulus] = KeyOf(ReadRequest(s, 5));
      const std::string cipherText = Encrypt(plain, exponent, modulus);
      // `records` whole records and `extra` characters of the next one.
      const std::size_t cut = Encrypt(plain.substr(0, records), exponent, modulus).size() + extra;
      const std::string first = cipherText.substr(0, cut);
      asio::write(s, asio::buffer(first));
      if (between(first)) {
        asio::write(s, asio::buffer(cipherText.substr(cut)));
      } else {
        WaitForClientClose(s);
      }
    };
  }
};

// The reply is decrypted while it arrives: the file's bytes grow before the
// server closes, with the cipher bytes received beside them, also across a
// record cut between two pieces; the log keeps its order.
TEST(FetchTest, EncryptedReplyIsDecryptedAsItArrives) {
  ScratchFolder folder;
  const std::string plain = SampleBytes(300'000);
  RecordingFetchEvents events;
  ScriptedPeer peer(CipherPeer::Script(plain, 100'000, 2, [&](const std::string& first) {
    EXPECT_TRUE(events.WaitForProgress(first.size(), 100'000));
    return true;
  }));
  ClientFetch fetch;
  const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, true), events);
  peer.Join();

  EXPECT_EQ(outcome.result, FetchResult::Success);
  const std::string local = folder.SaveFolder() + "a.bin";
  EXPECT_TRUE(ReadFile(local) == plain);
  EXPECT_EQ(events.Log(),
            (std::vector<std::string>{"Under key generation・・・・", "End key generation.", "Connecting to 127.0.0.1.",
                                      "Connected.", "get " + local + " from 127.0.0.1", "Disconnecting from 127.0.0.1.",
                                      "Not connected.", "Under Decryption・・・・", "Decryption end.", "Success"}));
  EXPECT_EQ(events.LastProgress(), CipherPeer::Encrypt(plain, fetch.PubExp(), fetch.Modulus()).size());
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
}

// A stop in the middle of the decryption ends the fetch there: what arrived
// is kept as ".part", exactly, and nothing of the decrypted file remains.
TEST(FetchTest, StopDuringDecryptionKeepsTheCipherTextAsPart) {
  ScratchFolder folder;
  const std::string plain = SampleBytes(300'000);
  RecordingFetchEvents events;
  std::stop_source stop;
  std::string sent;
  ScriptedPeer peer(CipherPeer::Script(plain, 100'000, 3, [&](const std::string& first) {
    sent = first;
    EXPECT_TRUE(events.WaitForProgress(first.size(), 100'000));
    stop.request_stop();
    return false;
  }));
  ClientFetch fetch;
  const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, true), events, stop.get_token());
  peer.Join();

  ExpectCancelledKeepingPart(outcome, events, folder, sent);
}

// A reply cut off inside a record is kept as ".part" byte for byte, whether
// every record was the key's own (the client then writes the text out only
// when the transfer breaks), one record differed from the key's, or the text
// stopped decrypting part way.
TEST(FetchTest, ResetKeepsTheCipherTextExactlyWhateverItsRecords) {
  const std::string plain = SampleBytes(100'000);
  for (const std::string inserted : {"", "3007", "2x1"}) {
    SCOPED_TRACE("inserted '" + inserted + "'");
    ScratchFolder folder;
    RecordingFetchEvents events;
    std::string sent;
    ScriptedPeer peer([&](tcp::socket& s) {
      const auto [exponent, modulus] = CipherPeer::KeyOf(ReadRequest(s, 5));
      const std::string first = CipherPeer::Encrypt(plain.substr(0, 50'000), exponent, modulus) + inserted;
      // 25,000 more records and all but the last character of the next one.
      const std::string cut = CipherPeer::Encrypt(plain.substr(75'000, 1), exponent, modulus);
      const std::string second =
          CipherPeer::Encrypt(plain.substr(50'000, 25'000), exponent, modulus) + cut.substr(0, cut.size() - 1);
      sent = first + second;
      asio::write(s, asio::buffer(first));
      EXPECT_TRUE(events.WaitForProgress(first.size()));
      asio::write(s, asio::buffer(second));
      EXPECT_TRUE(events.WaitForProgress(sent.size()));
      Reset(s);
    });
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, true), events);
    peer.Join();

    EXPECT_EQ(outcome.error, "Connection reset by peer.");
    EXPECT_TRUE(ReadFile(folder.Path() / "a.bin.part") == sent);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin.part"});
  }
}

// The server closed after the folder line: the next write meets the close, the
// refusal names the server folder, and the connection stays open until the
// next fetch closes it first.
TEST(FetchTest, WriteFailingAfterTheFolderLineIsARefusalOfThatFolder) {
  ScratchFolder folder;
  std::promise<void> closed;
  ScriptedPeer refusing([&](tcp::socket& s) {
    s.close();
    closed.set_value();
  });
  RecordingFetchEvents events;
  // Hold the fetch at "Connected." until the peer has closed, so that the
  // folder line meets a closed connection.
  events.OnLine([&](const std::string& line) {
    if (line == "Connected.") {
      closed.get_future().wait();
    }
  });
  ClientFetch fetch;
  const FetchOutcome outcome = fetch.Run(RequestTo(refusing.Port(), folder), events);
  refusing.Join();

  EXPECT_EQ(outcome.result, FetchResult::Refused);
  EXPECT_EQ(events.Log(),
            (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "/srv/share/ is not permitted."}));
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_TRUE(fetch.Connected());

  ScriptedPeer serving([&](tcp::socket& s) {
    ReadRequest(s, 3);
    asio::write(s, asio::buffer(std::string("ok")));
  });
  RecordingFetchEvents next;
  EXPECT_EQ(fetch.Run(RequestTo(serving.Port(), folder), next).result, FetchResult::Success);
  serving.Join();
  const auto log = next.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Not connected.", "Connecting to 127.0.0.1."}));
}

TEST(FetchTest, ConnectFailureEndsTheFetchWithTheErrorForTheCaller) {
  ScratchFolder folder;
  RecordingFetchEvents events;
  ClientFetch fetch;
  const FetchOutcome outcome = fetch.Run(RequestTo(ClosedPort(), folder), events);
  EXPECT_EQ(outcome.result, FetchResult::Failed);
  EXPECT_FALSE(outcome.errorLogged);
  EXPECT_EQ(outcome.error, "Connection refused.");
  EXPECT_EQ(events.Log(), std::vector<std::string>{"Connecting to 127.0.0.1."});
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_FALSE(fetch.Connected());
}

// Inputs that cannot make a request end the fetch before any connection; a
// line break would split a request line and ask for another file.
TEST(FetchTest, BadInputsEndTheFetchBeforeConnecting) {
  ScratchFolder folder;
  ListeningPort listening;
  const protocol::Port port = protocol::Port::FromSocket(listening.Port());
  struct Case {
    const char* label;
    FetchRequest request;
    bool logged;
    const char* errorPart;
  };
  const std::string save = folder.SaveFolder();
  const std::vector<Case> cases = {
      {"empty host", {save, "a", kFolder, "", port, false}, false, "アドレス"},
      {"folder outside code page 932", {save, "a", "/srv/😀/", "127.0.0.1", port, false}, true, "/srv/😀/"},
      {"name outside code page 932", {save, "😀.txt", kFolder, "127.0.0.1", port, true}, true, "😀.txt"},
      {"LF in the name", {save, "a\nb", kFolder, "127.0.0.1", port, false}, true, "file name: it holds a line break"},
      {"CR in the name", {save, "a\r", kFolder, "127.0.0.1", port, true}, true, "file name: it holds a line break"},
      {"CR LF in the folder",
       {save, "a", "/srv/\r\nshare/", "127.0.0.1", port, false},
       true,
       "server folder: it holds a line break"},
      {"LF ending the folder",
       {save, "a", "/srv/share/\n", "127.0.0.1", port, false},
       true,
       "server folder: it holds a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingFetchEvents events;
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(c.request, events);
    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_EQ(outcome.errorLogged, c.logged);
    EXPECT_NE(outcome.error.find(c.errorPart), std::string::npos) << outcome.error;
    EXPECT_EQ(events.Log(), c.logged ? std::vector<std::string>{outcome.error} : std::vector<std::string>{});
  }
  EXPECT_TRUE(folder.Names().empty());
  EXPECT_FALSE(listening.Connected());
}

// The local file cannot be created: the error is logged after the connection
// closes, and there is no "Success".
TEST(FetchTest, LocalFileThatCannotBeCreatedIsLoggedWithoutSuccess) {
  ScratchFolder folder;
  fs::create_directory(folder.Path() / "sub");
  struct Case {
    const char* label;
    std::string saveFolder;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"empty file name", folder.SaveFolder(), ""},
      {"name of a folder", folder.SaveFolder(), "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 3);
      std::error_code ignored;
      asio::write(s, asio::buffer(std::string("data")), ignored);
    });
    RecordingFetchEvents events;
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(
        {c.saveFolder, c.fileName, kFolder, "127.0.0.1", protocol::Port::FromSocket(peer.Port()), false}, events);
    peer.Join();
    const std::string error = "ファイル " + c.saveFolder + c.fileName + " を作成できません";
    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_EQ(outcome.error, error);
    EXPECT_EQ(events.Log(), (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.",
                                                      "Disconnecting from 127.0.0.1.", "Not connected.", error}));
  }
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"sub"});
}

// A stop from another thread ends a stalled transfer like a broken one.
TEST(FetchTest, StopFromAnotherThreadKeepsThePartAndLogsTheReason) {
  ScratchFolder folder;
  const std::string sent = SampleBytes(65'536);
  std::promise<void> clientGone;
  ScriptedPeer peer([&](tcp::socket& s) {
    ReadRequest(s, 3);
    asio::write(s, asio::buffer(sent));
    WaitForClientClose(s);  // a stall
    clientGone.set_value();
  });
  RecordingFetchEvents events;
  ClientFetch fetch;
  std::stop_source stop;
  FetchOutcome outcome;
  std::thread worker([&] { outcome = fetch.Run(RequestTo(peer.Port(), folder), events, stop.get_token()); });
  ASSERT_TRUE(events.WaitForProgress(sent.size()));
  stop.request_stop();
  worker.join();
  clientGone.get_future().wait();
  peer.Join();

  ExpectCancelledKeepingPart(outcome, events, folder, sent);

  // A stop requested before the fetch starts ends it at once; a later fetch on
  // the same client is not affected by the earlier stop.
  RecordingFetchEvents early;
  EXPECT_EQ(fetch.Run(RequestTo(ClosedPort(), folder), early, stop.get_token()).result, FetchResult::Failed);
  EXPECT_EQ(early.Log(), std::vector<std::string>{"Cancelled by the user."});
  ScriptedPeer again([&](tcp::socket& s) {
    ReadRequest(s, 3);
    asio::write(s, asio::buffer(std::string("ok")));
  });
  RecordingFetchEvents later;
  EXPECT_EQ(fetch.Run(RequestTo(again.Port(), folder), later).result, FetchResult::Success);
  again.Join();
}

// The server goes quiet: once nothing has arrived for the idle limit the fetch
// ends as a broken transfer; a reply that keeps coming, however slowly, is not
// cut, and a limit of zero waits for ever.
TEST(FetchTest, SilenceLongerThanTheIdleLimitIsABrokenTransfer) {
  using namespace std::chrono_literals;
  struct Step {
    std::chrono::milliseconds pause;
    std::string bytes;
  };
  struct Case {
    const char* label;
    std::chrono::milliseconds limit;
    std::vector<Step> steps;  // then the server closes, or stays silent when broken
    bool broken;
  };
  const std::vector<Step> trickle(10, Step{100ms, "abc"});
  const std::vector<Case> cases = {
      {"silent from the start", 500ms, {}, true},
      {"silent after some bytes", 500ms, {{0ms, SampleBytes(50'000)}}, true},
      {"trickle outlasting the limit", 500ms, trickle, false},
      {"no limit", 0ms, {{700ms, "late"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder folder;
    std::string sent;
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 3);
      for (const Step& step : c.steps) {
        std::this_thread::sleep_for(step.pause);
        asio::write(s, asio::buffer(step.bytes));
        sent += step.bytes;
      }
      if (c.broken) {
        WaitForClientClose(s);
      }
    });
    RecordingFetchEvents events;
    ClientFetch fetch;
    FetchRequest request = RequestTo(peer.Port(), folder);
    request.ReplyIdleLimit = c.limit;
    const auto started = std::chrono::steady_clock::now();
    const FetchOutcome outcome = fetch.Run(request, events);
    const auto took = std::chrono::steady_clock::now() - started;
    peer.Join();

    const std::string local = folder.SaveFolder() + "a.bin";
    if (!c.broken) {
      EXPECT_EQ(outcome.result, FetchResult::Success);
      EXPECT_EQ(ReadFile(local), sent);
      continue;
    }
    const std::string error = "Read timed out: nothing arrived for " + std::to_string(c.limit.count()) + " ms.";
    EXPECT_GE(took, c.limit);
    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_TRUE(outcome.errorLogged);
    EXPECT_EQ(outcome.error, error);
    const auto log = events.Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Not connected.", error}));
    if (sent.empty()) {
      EXPECT_TRUE(folder.Names().empty());
    } else {
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin.part"});
      EXPECT_EQ(ReadFile(local + ".part"), sent);
    }
  }
}

// The cipher text of `plain` under the client's default key.
std::string CipherTextOf(const std::string& plain) {
  std::int64_t topBit = 0;
  const std::string bits = cipher::BuildExponentBits(13, topBit);
  std::string text;
  for (const unsigned char byte : plain) {
    const std::string value = std::to_string(cipher::ModPow(byte, bits, topBit, 883 * 647));
    text += std::to_string(value.size()) + value;
  }
  return text;
}

// The mode bits below the file type, as a number (octal in the cases).
unsigned PermissionsOf(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// The user's file at the local path, with the given mode bits.
fs::path PlantTarget(const ScratchFolder& folder, unsigned mode) {
  const fs::path target = folder.Path() / "a.bin";
  WriteFile(target, "what the user had");
  fs::permissions(target, fs::perms(mode));
  return target;
}

// A target that is replaced keeps its read, write and execute bits, in the
// replacing file and in a ".part" of its name alike (set-id bits are not
// carried over to bytes from the network).
TEST(FetchTest, ExistingTargetKeepsItsPermissionBits) {
  struct Case {
    const char* label;
    unsigned target;
    bool encrypt;
    bool broken;  // the reply is cut off: the ".part" gets the bits
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"private", 0600, false, false, 0600},
      {"private, decrypted", 0600, true, false, 0600},
      {"group-readable", 0640, false, false, 0640},
      {"write-only", 0200, false, false, 0200},
      {"executable", 0755, false, false, 0755},
      {"set-user-id", 04755, false, false, 0755},
      {"private, broken off", 0600, false, true, 0600},
  };
  const std::string plain = SampleBytes(20'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder folder;
    const fs::path target = PlantTarget(folder, c.target);
    RecordingFetchEvents events;
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, c.encrypt ? 5 : 3);
      asio::write(s, asio::buffer(c.encrypt ? CipherTextOf(plain) : plain));
      if (c.broken) {
        ASSERT_TRUE(events.WaitForProgress(plain.size()));
        Reset(s);
      }
    });
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, c.encrypt), events);
    peer.Join();

    if (c.broken) {
      EXPECT_EQ(outcome.result, FetchResult::Failed);
      EXPECT_EQ(ReadFile(target), "what the user had");
      EXPECT_EQ(PermissionsOf(target), c.target);
      EXPECT_EQ(PermissionsOf(folder.Path() / "a.bin.part"), c.expected);
    } else {
      EXPECT_EQ(outcome.result, FetchResult::Success);
      EXPECT_EQ(ReadFile(target), plain);
      EXPECT_EQ(PermissionsOf(target), c.expected);
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
    }
  }
}

// A target without a single write bit is read-only, also to root: the fetch
// ends with the file-creation error before any byte of the reply is taken,
// and leaves the target and its folder exactly as they were.
TEST(FetchTest, TargetWithoutWriteBitsIsRefusedBeforeAnythingArrives) {
  struct Case {
    const char* label;
    unsigned mode;
    bool encrypt;
  };
  const std::vector<Case> cases = {
      {"read-only", 0444, false},       {"read-only, encrypted", 0444, true}, {"read and execute", 0555, false},
      {"owner read only", 0400, false}, {"no bits at all", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder folder;
    const fs::path target = PlantTarget(folder, c.mode);
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, c.encrypt ? 5 : 3);
      std::error_code ignored;
      asio::write(s, asio::buffer(SampleBytes(10'000)), ignored);
    });
    RecordingFetchEvents events;
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, c.encrypt), events);
    peer.Join();

    const std::string error = "ファイル " + target.string() + " を作成できません";
    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_EQ(outcome.error, error);
    EXPECT_EQ(events.LastProgress(), 0u);
    const auto log = events.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
              (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting from 127.0.0.1.",
                                        "Not connected.", error}));
    EXPECT_EQ(PermissionsOf(target), c.mode);
    fs::permissions(target, fs::perms::owner_read, fs::perm_options::add);  // to read it back as any user
    EXPECT_EQ(ReadFile(target), "what the user had");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
  }
}

// The save folder is checked before anything happens: no key is made, no
// connection opened, nothing sent; the log and the caller get the file-creation
// error with the reason.
TEST(FetchTest, SaveFolderThatCannotTakeTheFileEndsTheFetchBeforeConnecting) {
  ScratchFolder folder;
  WriteFile(folder.Path() / "file", "not a folder");
  fs::create_directory(folder.Path() / "locked");
  fs::permissions(folder.Path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ListeningPort listening;
  struct Case {
    const char* label;
    std::string saveFolder;
    std::string reason;
    bool skipForRoot;  // root may create files in any folder
  };
  const std::string save = folder.SaveFolder();
  const std::vector<Case> cases = {
    {"missing", save + "missing/", "保存先のフォルダ " + save + "missing/ がありません。", false},
    {"missing, no separator", save + "missing", "保存先のフォルダ " + save + "missing/ がありません。", false},
    {"a file", save + "file/", "保存先の " + save + "file/ はフォルダではありません。", false},
    {"below a file", save + "file/sub/", "保存先の " + save + "file/sub/ はフォルダではありません。", false},
    {"not writable", save + "locked/", "保存先のフォルダ " + save + "locked/ にはファイルを作成できません。", true},
#if !defined(_WIN32)
    // Their bits let root pass; they take no new file all the same.
    {"/proc", "/proc/", "保存先のフォルダ /proc/ にはファイルを作成できません。", false},
    {"/sys", "/sys/", "保存先のフォルダ /sys/ にはファイルを作成できません。", false},
#endif
  };
  for (const Case& c : cases) {
    for (const bool encrypt : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (encrypt ? ", encrypted" : ""));
      if (c.skipForRoot && ::geteuid() == 0) {
        continue;
      }
      RecordingFetchEvents events;
      ClientFetch fetch;
      const FetchOutcome outcome = fetch.Run(
          {c.saveFolder, "a.bin", kFolder, "127.0.0.1", protocol::Port::FromSocket(listening.Port()), encrypt}, events);
      const std::string error = "ファイル " + fs::path(c.saveFolder + "/").lexically_normal().string() +
                                "a.bin を作成できません\n" + c.reason;
      EXPECT_EQ(outcome.result, FetchResult::Failed);
      EXPECT_TRUE(outcome.errorLogged);
      EXPECT_EQ(outcome.error, error);
      EXPECT_EQ(events.Log(), std::vector<std::string>{error});
      EXPECT_EQ(fetch.PubExp(), 0);
    }
  }
  EXPECT_FALSE(listening.Connected());
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"file", "locked"}));
}

// A typed save folder without its final separator gets one: the file goes
// into the folder, not beside it, and the log shows where it went.
TEST(FetchTest, SaveFolderWithoutTheSeparatorGetsOne) {
  for (const char* typed : {"dl", "dl/"}) {
    SCOPED_TRACE(typed);
    ScratchFolder folder;
    fs::create_directory(folder.Path() / "dl");
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, 3);
      asio::write(s, asio::buffer(std::string("hello")));
    });
    RecordingFetchEvents events;
    ClientFetch fetch;
    const FetchOutcome outcome = fetch.Run(
        {folder.SaveFolder() + typed, "a.bin", kFolder, "127.0.0.1", protocol::Port::FromSocket(peer.Port()), false},
        events);
    peer.Join();

    EXPECT_EQ(outcome.result, FetchResult::Success);
    const std::string local = folder.SaveFolder() + "dl/a.bin";
    EXPECT_EQ(events.Log().at(2), "get " + local + " from 127.0.0.1");
    EXPECT_EQ(ReadFile(local), "hello");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"dl"});
  }
}

// The ".part" of an earlier broken transfer is outdated once the target
// arrives whole; a broken transfer of another target keeps its own.
TEST(FetchTest, ACompleteFetchRemovesThePartOfItsTarget) {
  const std::string plain = SampleBytes(5'000);
  for (const bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted" : "plain");
    ScratchFolder folder;
    WriteFile(folder.Path() / "a.bin.part", "bytes of a broken transfer");
    WriteFile(folder.Path() / "b.bin.part", "another target's");
    ScriptedPeer peer([&](tcp::socket& s) {
      ReadRequest(s, encrypt ? 5 : 3);
      asio::write(s, asio::buffer(encrypt ? CipherTextOf(plain) : plain));
    });
    RecordingFetchEvents events;
    ClientFetch fetch;
    EXPECT_EQ(fetch.Run(RequestTo(peer.Port(), folder, encrypt), events).result, FetchResult::Success);
    peer.Join();
    EXPECT_TRUE(ReadFile(folder.Path() / "a.bin") == plain);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bin", "b.bin.part"}));
  }
}

// The file a reply arrives in is locked while the fetch runs; those a killed
// client left for the same target are removed when the next fetch to that
// folder starts, and named in the log. Files of other targets, names that
// only look alike, and files still in use stay.
TEST(FetchTest, StaleTemporaryFilesOfTheTargetAreRemovedAtTheStart) {
  ScratchFolder folder;
  const std::vector<std::string> stale = {"a.bin.lumivo-0badf00d", "a.bin.lumivo-12345678"};
  const std::vector<std::string> kept = {"a.bin.lumivo-0BADF00D", "a.bin.lumivo-123", "a.bin.lumivo-123456789",
                                         "b.bin.lumivo-0badf00d", "xa.bin.lumivo-0badf00d"};
  for (const auto& name : stale) WriteFile(folder.Path() / name, "left by a killed client");
  for (const auto& name : kept) WriteFile(folder.Path() / name, "not ours to remove");
  fs::create_directory(folder.Path() / "a.bin.lumivo-00000000");
  std::error_code error;
  auto inUse = lumivo::fs::LockedFile::Create(folder.Path() / "a.bin.lumivo-", 0600, error);
  ASSERT_TRUE(inUse) << error.message();

  std::promise<void> sentFirst;
  std::promise<void> checked;
  ScriptedPeer peer([&](tcp::socket& s) {
    ReadRequest(s, 3);
    asio::write(s, asio::buffer(std::string("first")));
    sentFirst.set_value();
    checked.get_future().wait();
    asio::write(s, asio::buffer(std::string(" and last")));
  });
  RecordingFetchEvents events;
  ClientFetch fetch;
  FetchOutcome outcome;
  std::thread worker([&] { outcome = fetch.Run(RequestTo(peer.Port(), folder), events); });
  sentFirst.get_future().wait();
  ASSERT_TRUE(events.WaitForProgress(5));
  // The fetch's own file is one of these names, and locked: a second client
  // starting now would leave it alone.
  std::vector<std::string> during;
  for (const auto& name : folder.Names()) {
    if (lumivo::fs::IsLockedFileName(name, "a.bin.lumivo-")) during.push_back(name);
  }
  EXPECT_EQ(during.size(), 3u);  // the test's, the folder and the fetch's
  EXPECT_TRUE(lumivo::fs::RemoveStaleLockedFiles(folder.Path(), "a.bin.lumivo-").empty());
  checked.set_value();
  worker.join();
  peer.Join();

  EXPECT_EQ(outcome.result, FetchResult::Success);
  const auto log = events.Log();
  ASSERT_GE(log.size(), 2u);
  std::vector<std::string> removedLines(log.begin(), log.begin() + 2);
  std::sort(removedLines.begin(), removedLines.end());
  EXPECT_EQ(removedLines,
            (std::vector<std::string>{"Removed " + stale[0] + ", left behind by a fetch that did not end.",
                                      "Removed " + stale[1] + ", left behind by a fetch that did not end."}));
  EXPECT_EQ(ReadFile(folder.Path() / "a.bin"), "first and last");
  std::vector<std::string> expected = kept;
  expected.push_back("a.bin");
  expected.push_back("a.bin.lumivo-00000000");
  expected.push_back(inUse->Path().filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Names(), expected);
}

// Text the server chose reaches the log, the error box and a terminal with its
// control characters written out, never as the bytes themselves.
TEST(FetchTest, ServerTextInAnErrorHasItsControlCharactersEscaped) {
  ScratchFolder folder;
  // A record of 12, then one of nine bytes that sets a terminal's title.
  const std::string value = std::string("\x1b]0;t\x07", 6) + std::string(1, '\0') + "xy";
  const std::string hostile = "212" + std::to_string(value.size()) + value;
  ScriptedPeer peer([&](tcp::socket& s) {
    ReadRequest(s, 5);
    asio::write(s, asio::buffer(hostile));
  });
  RecordingFetchEvents events;
  ClientFetch fetch;
  const FetchOutcome outcome = fetch.Run(RequestTo(peer.Port(), folder, true), events);
  peer.Join();

  EXPECT_EQ(outcome.result, FetchResult::Failed);
  EXPECT_NE(outcome.error.find("'\\x1b]0;t\\x07\\x00xy'"), std::string::npos) << outcome.error;
  for (const char c : outcome.error) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << static_cast<int>(c);
  }
  EXPECT_TRUE(ReadFile(folder.Path() / "a.bin.part") == hostile);
}

// Resolving and connecting have a limit: a host that drops what is sent to it
// ends the fetch once the limit has passed, nothing sent, the error for the
// caller.
TEST(FetchTest, ConnectingLongerThanTheLimitEndsTheFetch) {
  using namespace std::chrono_literals;
  ScratchFolder folder;
  FullListenQueue silent;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    RecordingFetchEvents events;
    ClientFetch fetch;
    FetchRequest request = RequestTo(silent.Port(), folder);
    request.Host = host;
    request.ConnectLimit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const FetchOutcome outcome = fetch.Run(request, events);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(outcome.result, FetchResult::Failed);
    EXPECT_FALSE(outcome.errorLogged);
    EXPECT_EQ(outcome.error, "Connect timed out: no connection within 300 ms.");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(events.Log().back(), "Connecting to 127.0.0.1.");
    EXPECT_FALSE(fetch.Connected());
  }
  EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
}  // namespace lumivo::client::testing
