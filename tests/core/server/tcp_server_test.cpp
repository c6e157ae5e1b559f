#include "core/platform/net/reset_on_exit.h"
#include "core/platform/net/tcp_server.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace lumivo::testing {
namespace {

using asio::ip::tcp;

// Writes "ok" and returns; the server closes the connection.
asio::awaitable<void> SayOk(tcp::socket& socket) {
  co_await asio::async_write(socket, asio::buffer("ok", 2), asio::use_awaitable);
}

TEST(TcpServer, StartsOnAFreePortAndServes) {
  net::TcpServer server(SayOk);
  EXPECT_FALSE(server.IsListening());
  EXPECT_EQ(server.Port(), 0);
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  EXPECT_TRUE(server.IsListening());
  ASSERT_NE(server.Port(), 0);
  EXPECT_EQ(Exchange(server.Port(), "").bytes, "ok");
  server.Stop();
  EXPECT_FALSE(server.IsListening());
  EXPECT_EQ(server.Port(), 0);
  server.Stop();  // a second stop does nothing
}

TEST(TcpServer, StartThatCannotBindFailsWithATextAndStaysNotListening) {
  net::TcpServer first(SayOk);
  first.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  net::TcpServer second(SayOk);
  try {
    second.Start("127.0.0.1", lumivo::protocol::Port::FromSocket(first.Port()));
    FAIL() << "a port in use was bound twice";
  } catch (const net::ListenError& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(second.IsListening());
  EXPECT_THROW(second.Start("not an address", lumivo::protocol::Port::AnyFree()), net::ListenError);
  EXPECT_FALSE(second.IsListening());
  // The failed starts leave nothing behind: the same object starts later.
  second.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  EXPECT_EQ(Exchange(second.Port(), "").bytes, "ok");
}

// The server closes first, so its side of each connection lingers in TIME_WAIT;
// address reuse lets the next start bind the same port at once.
TEST(TcpServer, RestartsOnTheSamePortRightAfterStopping) {
  net::TcpServer server(SayOk);
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  const std::uint16_t port = server.Port();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(port, "").bytes, "ok");
  }
  server.Stop();
  server.Start("127.0.0.1", lumivo::protocol::Port::FromSocket(port));
  EXPECT_EQ(server.Port(), port);
  EXPECT_EQ(Exchange(port, "").bytes, "ok");
}

TEST(TcpServer, AnErrorInOneConnectionEndsOnlyThatConnection) {
  std::atomic<int> calls{0};
  net::TcpServer server([&calls](tcp::socket& socket) -> asio::awaitable<void> {
    if (calls++ == 0) {
      throw std::runtime_error("first connection fails");
    }
    co_await SayOk(socket);
  });
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  const Reply failed = Exchange(server.Port(), "");
  EXPECT_TRUE(failed.closed);
  EXPECT_EQ(failed.bytes, "");
  EXPECT_EQ(Exchange(server.Port(), "").bytes, "ok");
}

// Each connection waits for its peer; when the read fails it still has work to
// finish (a pause on a timer). Stop must close every connection and return only
// after every one of them has finished.
TEST(TcpServer, StopClosesEveryConnectionAndWaitsForEach) {
  std::atomic<int> finished{0};
  net::TcpServer server([&finished](tcp::socket& socket) -> asio::awaitable<void> {
    char byte;
    // Fails when Stop closes the socket; the error is expected and ignored.
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::experimental::as_tuple(asio::use_awaitable));
    asio::steady_timer pause(socket.get_executor(), 200ms);
    co_await pause.async_wait(asio::use_awaitable);
    ++finished;
  });
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  auto clients = ConnectOneByOne(server.Port(), 20, [&] { return server.ConnectionCount(); });
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 20; }));
  const std::uint16_t port = server.Port();
  server.Stop();
  EXPECT_EQ(finished.load(), 20);
  EXPECT_EQ(server.ConnectionCount(), 0u);
  for (auto& client : clients) {
    EXPECT_TRUE(client->ReadUntilClose(2s).closed);
  }
  EXPECT_THROW(TestClient{port}, std::system_error);
}

// The per-peer limit counts an IPv6 peer by its /64 prefix, since one site can
// take any number of addresses in it; an IPv4 peer (also one that reached an
// IPv6 listener) by its address.
TEST(PeerGroup, CountsIpv6PeersByTheirSlash64) {
  const auto group = [](const char* text) { return net::PeerGroup(asio::ip::make_address(text)).to_string(); };
  EXPECT_EQ(group("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::");
  EXPECT_EQ(group("2001:db8:1:2::1"), group("2001:db8:1:2:ffff::9"));
  EXPECT_NE(group("2001:db8:1:2::1"), group("2001:db8:1:3::1"));
  EXPECT_EQ(group("192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(group("::ffff:192.0.2.7"), "192.0.2.7");
}

// The trace names a connection by address and port; an IPv6 address goes in
// brackets, or its last group would read as the port.
TEST(ConnectionName, BracketsIpv6Addresses) {
  const auto name = [](const char* text) { return net::ConnectionName(asio::ip::make_address(text), 48492); };
  EXPECT_EQ(name("127.0.0.1"), "connection 127.0.0.1:48492");
  EXPECT_EQ(name("::1"), "connection [::1]:48492");
  EXPECT_EQ(name("2001:db8::7"), "connection [2001:db8::7]:48492");
  EXPECT_EQ(name("::ffff:192.0.2.7"), "connection 192.0.2.7:48492");
}

// A stop with a deadline: a connection whose work holds its thread (stuck in a
// file system call) does not hold the stop past the deadline; the other
// connections are reset at once, and the server stops listening. The stuck
// work keeps what it uses and ends on its own later.
TEST(TcpServer, StopWithADeadlineLetsGoOfWorkThatDoesNotEnd) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  net::TcpServer server([released](tcp::socket& socket) -> asio::awaitable<void> {
    char byte = 0;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::experimental::as_tuple(asio::use_awaitable));
    if (byte == 's') {
      released.wait();  // the thread itself is held, as by a hung file system
    }
  });
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  const std::uint16_t port = server.Port();
  TestClient stuck(port);
  stuck.Send("s");
  TestClient idle(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 2; }));
  std::this_thread::sleep_for(50ms);  // the stuck one is in its wait

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server.Stop(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(server.IsListening());
  const Reply idleEnd = idle.ReadUntilClose(2s);
  EXPECT_TRUE(idleEnd.closed);
  EXPECT_EQ(idleEnd.endError, ECONNRESET);
  EXPECT_THROW(TestClient{port}, std::system_error);
  release->set_value();
  server.Stop();  // nothing left to stop
  EXPECT_TRUE(stuck.ReadUntilClose(5s).closed);
}

// A process that ends with a connection still open: the system would close it
// in order, as a whole reply ends; after ResetConnectionsOnExit the client
// sees a reset instead, after the bytes sent before it.
TEST(ResetConnectionsOnExit, TheEndOfTheProcessResetsItsConnections) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "left to the system");
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    TestClient client(acceptor.local_endpoint().port());
    tcp::socket accepted = acceptor.accept();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool sent = ::send(accepted.native_handle(), "abc", 3, MSG_NOSIGNAL) == 3;
      if (reset) {
        net::ResetConnectionsOnExit();
      }
      std::_Exit(sent ? 0 : 1);
    }
    accepted.close();  // the child's copy is the last
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const Reply reply = client.ReadUntilClose(5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "abc");
    EXPECT_EQ(reply.endError, reset ? ECONNRESET : 0);
  }
}

// Accepting fails while the process has no descriptor left; the server pauses and
// accepts the waiting connection once descriptors are free again. Run in a child
// process, since it exhausts the process's descriptor table.
void ServeThroughDescriptorExhaustion() {
  net::TcpServer server(SayOk, {.threads = 2, .acceptRetryDelay = 20ms});
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  // The client's socket is made before the descriptors run out, so that no
  // thread of the server can take the one it would need.
  const std::unique_ptr<TestClient> client = TestClient::Unconnected();
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 512);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> spare;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
    spare.push_back(fd);
  }
  // The server's accept now fails (EMFILE).
  client->Connect(server.Port());
  std::this_thread::sleep_for(200ms);
  const bool heldBack = client->ReadUntilClose(10ms).timedOut;
  for (int i = 0; i < 8; ++i) {
    ::close(spare.back());
    spare.pop_back();
  }
  const Reply reply = client->ReadUntilClose(5s);
  const bool ok = heldBack && reply.bytes == "ok" && server.IsListening();
  server.Stop();
  std::_Exit(ok ? 0 : 1);
}

TEST(TcpServerDeathTest, AcceptErrorsDoNotStopTheServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ServeThroughDescriptorExhaustion(), ::testing::ExitedWithCode(0), "");
}

TEST(TcpServer, ServesManyConnectionsAtOnce) {
  // Echoes one line; every connection stays open until all have been accepted.
  std::atomic<int> open{0};
  constexpr int kClients = 200;
  net::TcpServer server(
      [&open](tcp::socket& socket) -> asio::awaitable<void> {
        ++open;
        char buffer[64];
        const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(buffer, n), asio::use_awaitable);
      },
      {.maxConnectionsPerPeer = kClients});
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  auto clients = ConnectOneByOne(server.Port(), kClients, [&] { return static_cast<std::size_t>(open.load()); });
  ASSERT_TRUE(WaitUntil([&] { return open.load() == kClients; }));
  for (int i = 0; i < kClients; ++i) {
    clients[i]->Send(std::to_string(i));
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(clients[i]->ReadUntilClose().bytes, std::to_string(i));
  }
}

// Connections beyond the limit of one peer, or beyond the total bound, are
// closed as soon as they are accepted, before the handler sees them; room made
// by a connection that ends is taken by the next one.
// A connection over a limit is reset unread, also one that sent nothing yet: a
// client must never take a full server for one that refused its folder, which
// ends in order.
TEST(TcpServer, ConnectionsBeyondALimitAreResetUnread) {
  std::atomic<int> handled{0};
  // Holds each connection until its peer closes it.
  net::TcpServer server(
      [&handled](tcp::socket& socket) -> asio::awaitable<void> {
        ++handled;
        char buffer[64];
        for (;;) {
          auto [error, n] =
              co_await socket.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
          if (error) {
            co_return;
          }
        }
      },
      {.maxConnectionsPerPeer = 3, .maxConnections = 5});
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  EXPECT_EQ(server.MaxConnections(), 5u);
  const auto connect = [&](const char* peer) {
    auto client = std::make_unique<TestClient>(server.Port(), peer);
    client->Send("request bytes that are never read");
    return client;
  };
  std::vector<std::unique_ptr<TestClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect("127.0.0.2"));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 3; }));
  // Over the peer's limit.
  EXPECT_TRUE(connect("127.0.0.2")->ReadUntilClose(5s).closed);
  TestClient silent(server.Port(), "127.0.0.2");
  EXPECT_EQ(silent.ReadUntilClose(5s).endError, ECONNRESET);
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect("127.0.0.3"));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 5; }));
  // Over the total, from a peer within its own limit.
  EXPECT_TRUE(connect("127.0.0.4")->ReadUntilClose(5s).closed);
  EXPECT_EQ(handled.load(), 5);
  EXPECT_EQ(server.ConnectionCount(), 5u);

  // One of the first peer's ends: both limits have room again.
  held.front()->Close();
  ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 4; }));
  held.push_back(connect("127.0.0.2"));
  ASSERT_TRUE(WaitUntil([&] { return handled.load() == 6; }));
  EXPECT_TRUE(held.back()->ReadUntilClose(200ms).timedOut);
}

// An idle connection costs one descriptor: the bound of connections is what
// the limit leaves beside the reserved descriptors and the quarter kept for
// the files that replies open.
TEST(TcpServer, ConnectionBoundCountsOneDescriptorPerConnection) {
  const struct {
    std::size_t limit;
    std::size_t connections;
    std::size_t files;
  } cases[] = {
      {20000, 14952, 4984},  // a hard limit met on Linux machines
      {8192, 6096, 2032},    // what Windows counts as its limit
      {256, 144, 48},
      {64, 1, 2},  // nothing left beside the reserved ones: still one connection
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(net::ConnectionBound(c.limit), c.connections);
    EXPECT_EQ(net::FileDescriptorShare(c.limit), c.files);
    if (c.limit > net::kReservedDescriptors + c.files) {
      EXPECT_LE(c.connections + c.files + net::kReservedDescriptors, c.limit);
    }
  }
}

// The total bound follows the descriptor limit, which Start raises to the hard
// limit first.
TEST(TcpServer, StartRaisesTheDescriptorLimitAndBoundsConnectionsByIt) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  net::TcpServer server(SayOk);
  server.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
  EXPECT_EQ(server.MaxConnections(), net::ConnectionBound(raised.rlim_cur));
}

}  // namespace
}  // namespace lumivo::testing
