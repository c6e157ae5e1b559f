// Secure connections between a real server and a real fetch on 127.0.0.1:
// pinning, the allow-list, the plain protocol beside TLS on one port, and the
// limits of handshakes. Each side has a configuration folder of its own.
#include "core/client/fetch.h"
#include "core/client/fetch_fixture.h"
#include "core/secure/tls.h"
#include "core/server/server_fixture.h"

#include <asio/buffers_iterator.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <thread>

namespace lumivo::secure {
namespace {

using asio::ip::tcp;
using client::ClientFetch;
using client::FetchOutcome;
using client::FetchRequest;
using client::FetchResult;
using client::testing::RecordingFetchEvents;
using client::testing::ScriptedPeer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kContent[] = "a secret, sent inside TLS\n";

bool Has(const std::vector<std::string>& log, const std::string& part) {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A secure connection from `source`, written and read by the test itself:
// what it sends stays unfinished as long as the test wants.
class SecureClient {
 public:
  SecureClient(std::uint16_t port, const char* source, const std::filesystem::path& config)
      : identity_(Identity::LoadOrCreate(config)),
        check_(identity_, TrustStore(config / kTrustedServersFileName), "127.0.0.1", port, {std::nullopt, true}),
        context_(check_.Context()),
        socket_(io_),
        tls_(socket_, *context_) {
    socket_.open(tcp::v4());
    socket_.bind({asio::ip::make_address(source), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    tls_.handshake(asio::ssl::stream_base::client);
  }

  void Send(const std::string& bytes) { asio::write(tls_, asio::buffer(bytes)); }

  // What arrives until the connection ends, and how it ended: nothing when it
  // had not ended within `limit`.
  std::pair<std::string, std::optional<std::error_code>> ReadUntilEnd(std::chrono::milliseconds limit) {
    std::string bytes;
    std::optional<std::error_code> ended;
    std::array<char, 65536> buffer{};
    std::function<void()> next = [&] {
      tls_.async_read_some(asio::buffer(buffer), [&](std::error_code error, std::size_t count) {
        bytes.append(buffer.data(), count);
        if (error) {
          ended = error;
          return;
        }
        next();
      });
    };
    next();
    io_.restart();
    io_.run_for(limit);
    if (!ended) {
      std::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run();
      ended.reset();
    }
    return {bytes, ended};
  }

 private:
  Identity identity_;
  ServerCheck check_;
  std::shared_ptr<asio::ssl::context> context_;
  asio::io_context io_;
  tcp::socket socket_;
  TlsStream tls_;
};

class SecureConnectionTest : public lumivo::testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    WriteFile(share_ / "a.bin", kContent);
    std::filesystem::create_directories(save_);
  }

  // The share served with the server's identity; plain requests too unless
  // `secureOnly`.
  void StartSecure(AllowList allowed = {}, bool secureOnly = false,
                   std::chrono::milliseconds handshakeLimit = std::chrono::seconds(10),
                   server::RequestHandler::Options options = {}) {
    options.security = MakeServerSecurity(Identity::LoadOrCreate(serverConfig_), std::move(allowed), secureOnly);
    options.handshakeLimit = handshakeLimit;
    StartServer(Folder(), options);
  }

  std::string Folder() const { return share_.string() + "/"; }
  Fingerprint ServerKey() const { return Identity::LoadOrCreate(serverConfig_).fingerprint(); }
  Fingerprint ClientKey(const std::filesystem::path& config) const {
    return Identity::LoadOrCreate(config).fingerprint();
  }

  FetchRequest Request(std::optional<client::SecureFetch> secure, std::uint16_t port = 0) const {
    FetchRequest request{save_.string() + "/", "a.bin", Folder(), "127.0.0.1",
                         protocol::Port::FromSocket(port != 0 ? port : port_)};
    request.Secure = std::move(secure);
    return request;
  }
  client::SecureFetch Secure(std::optional<Fingerprint> expected = std::nullopt, bool trustNew = false) const {
    return {clientConfig_, expected, trustNew};
  }

  FetchOutcome Fetch(const FetchRequest& request) {
    ClientFetch fetch;
    log_.clear();
    RecordingFetchEvents events;
    const FetchOutcome outcome = fetch.Run(request, events);
    log_ = events.Log();
    return outcome;
  }

  // Nothing of a refused fetch reaches the save folder.
  void ExpectNothingSaved() const { EXPECT_TRUE(std::filesystem::is_empty(save_)) << "something was written"; }

  // The server neither read a request nor sent a byte.
  void ExpectNoRequestServed() const {
    const auto log = events_.Log();
    EXPECT_FALSE(Has(log, lumivo::testing::kDemand)) << ::testing::PrintToString(log);
    EXPECT_FALSE(events_.AcceptedPath());
  }

  const std::filesystem::path serverConfig_ = root_ / "server-config";
  const std::filesystem::path clientConfig_ = root_ / "client-config";
  const std::filesystem::path save_ = root_ / "save";
  std::vector<std::string> log_;
};

TEST_F(SecureConnectionTest, TrustedOnFirstUseThenPinned) {
  StartSecure();
  const FetchOutcome first = Fetch(Request(Secure(std::nullopt, true)));
  ASSERT_EQ(first.result, FetchResult::Success) << first.error;
  EXPECT_EQ(ReadFile(save_ / "a.bin"), kContent);
  EXPECT_TRUE(Has(log_, "Secure connection with 127.0.0.1:" + std::to_string(port_) + ", server fingerprint " +
                            ServerKey().Text()));
  EXPECT_EQ(TrustStore(clientConfig_ / kTrustedServersFileName).Find("127.0.0.1", port_), ServerKey());
  // The server logs whose connection it served, and the reply as for any peer.
  const auto serverLog = events_.Log();
  EXPECT_THAT(serverLog, ::testing::Contains("Secure connection with 127.0.0.1, client fingerprint " +
                                             ClientKey(clientConfig_).Text()));
  EXPECT_THAT(serverLog, ::testing::Contains("Sending " + std::to_string(sizeof kContent - 1) + "bytes"));

  // Pinned now: no choice needed any more.
  std::filesystem::remove(save_ / "a.bin");
  const FetchOutcome second = Fetch(Request(Secure()));
  ASSERT_EQ(second.result, FetchResult::Success) << second.error;
  EXPECT_EQ(ReadFile(save_ / "a.bin"), kContent);
}

TEST_F(SecureConnectionTest, UnknownServerIsRefusedUnlessItsFingerprintIsGiven) {
  StartSecure();
  const FetchOutcome unknown = Fetch(Request(Secure()));
  EXPECT_EQ(unknown.result, FetchResult::Failed);
  EXPECT_EQ(unknown.UntrustedServer, ServerKey());
  EXPECT_THAT(unknown.error, HasSubstr("not trusted yet"));
  EXPECT_THAT(unknown.error, HasSubstr(ServerKey().Text()));

  Fingerprint::Bytes other{};
  other.fill(7);
  const FetchOutcome wrong = Fetch(Request(Secure(Fingerprint(other))));
  EXPECT_EQ(wrong.result, FetchResult::Failed);
  EXPECT_THAT(wrong.error, HasSubstr("not the one given to trust"));
  EXPECT_FALSE(wrong.UntrustedServer);
  ExpectNothingSaved();
  ExpectNoRequestServed();
  EXPECT_FALSE(TrustStore(clientConfig_ / kTrustedServersFileName).Find("127.0.0.1", port_));

  const FetchOutcome given = Fetch(Request(Secure(ServerKey())));
  ASSERT_EQ(given.result, FetchResult::Success) << given.error;
  EXPECT_EQ(TrustStore(clientConfig_ / kTrustedServersFileName).Find("127.0.0.1", port_), ServerKey());
}

TEST_F(SecureConnectionTest, ChangedKeyStopsBeforeTheServerSeesARequestByte) {
  StartSecure();
  Fingerprint::Bytes old{};
  old.fill(1);
  TrustStore(clientConfig_ / kTrustedServersFileName).Remember("127.0.0.1", port_, Fingerprint(old));
  // Neither a given fingerprint nor trust in new keys overrides a pin.
  for (const auto& secure : {Secure(), Secure(std::nullopt, true), Secure(ServerKey())}) {
    const FetchOutcome changed = Fetch(Request(secure));
    EXPECT_EQ(changed.result, FetchResult::Failed);
    EXPECT_THAT(changed.error, HasSubstr("presents another key than the one trusted for it"));
    EXPECT_THAT(changed.error, HasSubstr("trusted:   " + Fingerprint(old).Text()));
    EXPECT_THAT(changed.error, HasSubstr("presented: " + ServerKey().Text()));
    EXPECT_THAT(changed.error, HasSubstr("lumivo-cli forget 127.0.0.1 " + std::to_string(port_)));
    EXPECT_FALSE(changed.UntrustedServer);
  }
  ASSERT_TRUE(WaitForConnections(0));
  ExpectNothingSaved();
  ExpectNoRequestServed();
  // The handshake never completed on the server's side: no secure connection logged.
  EXPECT_FALSE(Has(events_.Log(), "Secure connection with"));
  EXPECT_EQ(TrustStore(clientConfig_ / kTrustedServersFileName).Find("127.0.0.1", port_), Fingerprint(old));
}

// A relay in the middle terminates TLS with a key of its own: the pinned
// client refuses it during the handshake, and nothing reaches the relay.
TEST_F(SecureConnectionTest, RelayPresentingItsOwnCertificateIsRefused) {
  StartSecure();
  const std::uint16_t realPort = port_;
  ASSERT_EQ(Fetch(Request(Secure(std::nullopt, true))).result, FetchResult::Success);
  std::filesystem::remove(save_ / "a.bin");

  const Identity relayIdentity = Identity::Generate();
  const auto relaySecurity = MakeServerSecurity(relayIdentity, {}, false);
  bool relayHandshake = false;
  std::string relayRead;
  // Copies the request on to the real server once it has it; it never gets one.
  ScriptedPeer relay([&](tcp::socket& socket) {
    TlsStream tls(socket, *relaySecurity->context);
    std::error_code error;
    tls.handshake(asio::ssl::stream_base::server, error);
    relayHandshake = !error;
    if (error) {
      return;
    }
    asio::streambuf request;
    asio::read_until(tls, request, "\r\n", error);
    relayRead.assign(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
    lumivo::testing::TestClient onward(realPort);
    onward.Send(relayRead);
  });
  // The client believes it talks to the pinned server: its pin is copied to
  // the relay's address.
  TrustStore(clientConfig_ / kTrustedServersFileName).Remember("127.0.0.1", relay.Port(), ServerKey());
  events_.Clear();
  const FetchOutcome outcome = Fetch(Request(Secure(std::nullopt, true), relay.Port()));
  relay.Join();
  EXPECT_EQ(outcome.result, FetchResult::Failed);
  EXPECT_THAT(outcome.error, HasSubstr("presented: " + relayIdentity.fingerprint().Text()));
  EXPECT_FALSE(relayHandshake);
  EXPECT_EQ(relayRead, "");
  ExpectNothingSaved();
  ExpectNoRequestServed();
}

TEST_F(SecureConnectionTest, AllowListAdmitsListedClientsOnly) {
  const std::filesystem::path listed = root_ / "listed-config";
  AllowList allowed;
  allowed.Add(ClientKey(listed));
  StartSecure(allowed);

  const FetchOutcome refused = Fetch(Request(Secure(std::nullopt, true)));
  EXPECT_NE(refused.result, FetchResult::Success);
  EXPECT_FALSE(Has(log_, "Success"));
  ASSERT_TRUE(WaitForConnections(0));
  ExpectNothingSaved();
  ExpectNoRequestServed();
  EXPECT_THAT(events_.Log(),
              ::testing::Contains("A secure connection from 127.0.0.1 was refused: the client's "
                                  "fingerprint " +
                                  ClientKey(clientConfig_).Text() + " is not on the list of allowed clients."));

  FetchRequest request = Request(client::SecureFetch{listed, std::nullopt, true});
  const FetchOutcome admitted = Fetch(request);
  ASSERT_EQ(admitted.result, FetchResult::Success) << admitted.error;
  EXPECT_EQ(ReadFile(save_ / "a.bin"), kContent);
}

TEST_F(SecureConnectionTest, PlainRequestsShareThePortUnlessSecureOnly) {
  // Both on one port: the plain fetch of any peer is served as before.
  StartSecure();
  ASSERT_EQ(Fetch(Request(std::nullopt)).result, FetchResult::Success);
  EXPECT_EQ(ReadFile(save_ / "a.bin"), kContent);
  EXPECT_FALSE(Has(events_.Log(), "Secure connection"));
  const lumivo::testing::Reply plain =
      lumivo::testing::Exchange(port_, Folder() + "\r\n0\r\n" + Folder() + "a.bin\r\n");
  EXPECT_EQ(plain.bytes, kContent);
  EXPECT_EQ(plain.endError, 0);
  {
    // In pieces: the first byte alone decides the kind, the rest comes later.
    const std::string request = Folder() + "\r\n0\r\n" + Folder() + "a.bin\r\n";
    lumivo::testing::TestClient client(port_);
    for (const auto& [from, count] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 10}, {11, std::string::npos}}) {
      ASSERT_TRUE(client.Send(request.substr(from, count)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(client.ReadUntilClose().bytes, kContent);
  }
  StopServer();
  std::filesystem::remove(save_ / "a.bin");
  events_.Clear();

  StartSecure({}, true);
  const lumivo::testing::Reply refused =
      lumivo::testing::Exchange(port_, Folder() + "\r\n0\r\n" + Folder() + "a.bin\r\n");
  EXPECT_EQ(refused.bytes, "");
  EXPECT_NE(refused.endError, 0) << "refused with a reset, not an empty reply";
  const FetchOutcome outcome = Fetch(Request(std::nullopt));
  EXPECT_NE(outcome.result, FetchResult::Success);
  ExpectNothingSaved();
  ExpectNoRequestServed();
  EXPECT_THAT(events_.Log(), ::testing::Contains("A connection from 127.0.0.1 was refused: it is not secure."));
  ASSERT_EQ(Fetch(Request(Secure(std::nullopt, true))).result, FetchResult::Success);
}

// A reply is whole only with the server's close_notify: a peer that closes
// the connection without it leaves a broken transfer.
TEST_F(SecureConnectionTest, ReplyCutWithoutCloseNotifyIsBroken) {
  const Identity peerIdentity = Identity::Generate();
  const auto peerSecurity = MakeServerSecurity(peerIdentity, {}, false);
  ScriptedPeer peer([&](tcp::socket& socket) {
    TlsStream tls(socket, *peerSecurity->context);
    tls.handshake(asio::ssl::stream_base::server);
    asio::streambuf request;
    asio::read_until(tls, request, "a.bin\r\n");
    asio::write(tls, asio::buffer(std::string(kContent)));
    socket.shutdown(tcp::socket::shutdown_both);
    socket.close();
  });
  const FetchOutcome outcome = Fetch(Request(Secure(peerIdentity.fingerprint()), peer.Port()));
  peer.Join();
  EXPECT_EQ(peer.Failure(), std::nullopt);
  EXPECT_EQ(outcome.result, FetchResult::Failed);
  EXPECT_THAT(outcome.error, HasSubstr("without the server's close_notify"));
  EXPECT_FALSE(Has(log_, "Success"));
  EXPECT_FALSE(std::filesystem::exists(save_ / "a.bin"));
  EXPECT_EQ(ReadFile(save_ / "a.bin.part"), kContent);
}

// A peer that speaks only the request protocol never answers a handshake.
TEST_F(SecureConnectionTest, ServerWithoutTlsFailsTheHandshakeInTime) {
  // It reads what comes (a handshake is no request line) and waits for more.
  ScriptedPeer peer([](tcp::socket& socket) {
    char bytes[4096];
    for (std::error_code ended; !ended;) {
      socket.read_some(asio::buffer(bytes), ended);
    }
  });
  client::SecureFetch secure = Secure(std::nullopt, true);
  secure.HandshakeLimit = std::chrono::seconds(1);
  const FetchOutcome outcome = Fetch(Request(secure, peer.Port()));
  peer.Join();
  EXPECT_EQ(outcome.result, FetchResult::Failed);
  EXPECT_EQ(outcome.error,
            "The server did not complete a secure handshake within 1 s; it may not support secure connections.");
  ExpectNothingSaved();
}

// Handshakes that stall hold their connection only until the limit, and hold
// nothing that other peers need meanwhile.
TEST_F(SecureConnectionTest, StalledHandshakesAreDroppedAtTheirLimitWhileOthersAreServed) {
  StartSecure({}, false, std::chrono::milliseconds(1500));
  std::vector<std::unique_ptr<lumivo::testing::TestClient>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<lumivo::testing::TestClient>(port_, "127.0.0.2"));
    // The start of a handshake record, and nothing more.
    ASSERT_TRUE(stalled.back()->Send(std::string("\x16\x03\x01\x02\x00", 5)));
  }
  ASSERT_TRUE(WaitForConnections(8));
  const FetchOutcome served = Fetch(Request(Secure(std::nullopt, true)));
  ASSERT_EQ(served.result, FetchResult::Success) << served.error;
  ASSERT_TRUE(WaitForConnections(0, std::chrono::seconds(20)));
  for (auto& client : stalled) {
    const lumivo::testing::Reply reply = client->ReadUntilClose(std::chrono::seconds(5));
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
  }
}

// Request lines read out of TLS take their room from the one budget shared
// fairly between addresses: once secure connections from one address have
// spent it, a newcomer from another address is served, and
// one secure line gives way with a reset while the others stay.
TEST_F(SecureConnectionTest, SecureRequestLinesGiveWayInTheSharedBudget) {
  for (const bool secureNewcomer : {false, true}) {
    SCOPED_TRACE(secureNewcomer ? "secure newcomer" : "plain newcomer");
    server::RequestHandler::Options options;
    // Four lines of 16 KiB take 28 KiB of buffer each as they arrive in 4 KiB
    // reads; the 2 KiB left are less than a read.
    options.requestBufferBudget = (4 * 28 + 2) << 10;
    StartSecure({}, false, std::chrono::seconds(10), options);
    std::vector<std::unique_ptr<SecureClient>> holders;
    for (int i = 0; i < 4; ++i) {
      holders.push_back(std::make_unique<SecureClient>(port_, "127.0.0.2", root_ / "holder-config"));
      holders.back()->Send(std::string(16 << 10, 'x'));             // no LF: a line that never ends
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // buffered in this order
    }

    if (secureNewcomer) {
      const FetchOutcome served = Fetch(Request(Secure(std::nullopt, true)));
      ASSERT_EQ(served.result, FetchResult::Success) << served.error;
      EXPECT_EQ(ReadFile(save_ / "a.bin"), kContent);
      std::filesystem::remove(save_ / "a.bin");
    } else {
      const lumivo::testing::Reply served =
          lumivo::testing::Exchange(port_, Folder() + "\r\n0\r\n" + Folder() + "a.bin\r\n");
      EXPECT_EQ(served.bytes, kContent);
      EXPECT_EQ(served.endError, 0);
    }

    // One of them gave way, with a reset; the others still wait for their line.
    std::vector<std::size_t> reset;
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const auto [bytes, end] = holders[i]->ReadUntilEnd(std::chrono::milliseconds(reset.empty() ? 5000 : 200));
      EXPECT_EQ(bytes, "") << i;
      if (end) {
        EXPECT_EQ(*end, asio::error::connection_reset) << i << ": " << end->message();
        reset.push_back(i);
      }
    }
    EXPECT_EQ(reset.size(), 1u) << ::testing::PrintToString(reset);
    holders.clear();
    StopServer();
  }
}

// A secure reply opens and reads its file on the file workers as a plain one
// does: secure requests for a file whose open or read never returns, more of
// them than the server has network threads, stall only themselves.
TEST_F(SecureConnectionTest, AFileSystemThatStopsAnsweringStallsOnlyItsSecureReplies) {
  // Longer than a secure piece, so that a later read comes after bytes went out.
  const std::string stuck = lumivo::testing::RandomBytes(600'000, 7);
  WriteFile(share_ / "stuck.bin", stuck);

  enum class Hang { kOpen, kFirstRead, kLaterRead };
  for (const Hang hang : {Hang::kOpen, Hang::kFirstRead, Hang::kLaterRead}) {
    SCOPED_TRACE(static_cast<int>(hang));
    struct Gate {
      std::promise<void> open;
      std::shared_future<void> opened = open.get_future().share();
      std::atomic<int> waiting{0};
      std::mutex mutex;
      std::set<fs::NativeFile> stuckFiles;
      bool released = false;
      void Wait() {
        ++waiting;
        opened.wait();
      }
      bool IsStuck(fs::NativeFile file) {
        const std::lock_guard lock(mutex);
        return stuckFiles.contains(file);
      }
      void Release() {
        if (!std::exchange(released, true)) {
          open.set_value();
        }
      }
    };
    auto gate = std::make_shared<Gate>();
    // Never leaves a worker stuck behind a failed assertion.
    const std::unique_ptr<Gate, std::function<void(Gate*)>> release(gate.get(), [](Gate* g) { g->Release(); });
    server::RequestHandler::Options options;
    options.files.openInside = [hang, gate](const std::string& folder, const std::string& path) {
      const bool isStuck = path.ends_with("stuck.bin");
      if (isStuck && hang == Hang::kOpen) {
        gate->Wait();
      }
      auto opened = fs::OpenInside(folder, path);
      if (isStuck && opened && opened->file) {
        const std::lock_guard lock(gate->mutex);
        gate->stuckFiles.insert(opened->file.get());
      }
      return opened;
    };
    options.files.readAt = [hang, gate](fs::NativeFile file, std::uint64_t offset, char* buffer, std::size_t size) {
      if (gate->IsStuck(file) &&
          ((hang == Hang::kFirstRead && offset == 0) || (hang == Hang::kLaterRead && offset > 0))) {
        gate->Wait();
      }
      return fs::ReadAt(file, offset, buffer, size);
    };
    StartSecure({}, false, std::chrono::seconds(10), options);

    std::vector<std::unique_ptr<SecureClient>> stalled;
    for (int i = 0; i < 3; ++i) {
      stalled.push_back(std::make_unique<SecureClient>(port_, "127.0.0.2", root_ / "stalled-config"));
      stalled.back()->Send(Folder() + "\r\n0\r\n" + Folder() + "stuck.bin\r\n");
    }
    ASSERT_TRUE(lumivo::testing::WaitUntil([&] { return gate->waiting.load() == 3; }));
    const FetchOutcome served = Fetch(Request(Secure(std::nullopt, true)));
    ASSERT_EQ(served.result, FetchResult::Success) << served.error;
    EXPECT_EQ(ReadFile(save_ / "a.bin"), kContent);
    std::filesystem::remove(save_ / "a.bin");

    gate->Release();
    for (auto& client : stalled) {
      const auto [bytes, end] = client->ReadUntilEnd(std::chrono::seconds(20));
      EXPECT_EQ(end, std::optional<std::error_code>(asio::error::eof)) << (end ? end->message() : "still open");
      EXPECT_TRUE(bytes == stuck) << bytes.size() << " bytes";
    }
    stalled.clear();
    StopServer();
  }
}

}  // namespace
}  // namespace lumivo::secure
