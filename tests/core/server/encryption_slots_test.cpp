// The encryption slots on one io_context driven from the test's thread, with
// real connections on 127.0.0.1 for the waiters to watch: who gets a freed
// slot, and what ends a wait.
#include "core/server/encryption_slots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumivo::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

class EncryptionSlotsTest : public ::testing::Test {
 protected:
  // A request waiting for (then holding) a slot: the server's end of a
  // connection, the client's end, and what ends its hold.
  struct Request {
    Request(asio::io_context& io, tcp::acceptor& acceptor) : server(io), client(io), hold(io) {
      client.connect(acceptor.local_endpoint());
      acceptor.accept(server);
      hold.expires_at(asio::steady_timer::time_point::max());
    }
    tcp::socket server;
    tcp::socket client;
    asio::steady_timer hold;
  };

  // Starts a request `name` of `peer` that takes a slot, notes when it got
  // one ("name") or gave up ("name gone"), and holds it until Free(name).
  void Start(const std::string& name, const char* peer) {
    auto& request = requests_[name] = std::make_unique<Request>(io_, acceptor_);
    asio::co_spawn(
        io_,
        [this, name, peer, &request = *request]() -> asio::awaitable<void> {
          auto acquiring = slots_.Acquire(request.server, asio::ip::make_address(peer));
          auto slot = co_await std::move(acquiring);
          if (!slot) {
            events_.push_back(name + " gone");
            co_return;
          }
          events_.push_back(name);
          co_await request.hold.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        },
        asio::detached);
    Settle();
  }

  void Free(const std::string& name) {
    requests_.at(name)->hold.cancel();
    Settle();
  }

  // Every coroutine ends before the slots and the requests go.
  void TearDown() override {
    for (auto& [name, request] : requests_) {
      request->hold.cancel();
      std::error_code ignored;
      request->server.close(ignored);
    }
    Settle();
  }

  // Runs what is ready, and a little more for what the kernel reports.
  void Settle() {
    io_.restart();
    io_.run_for(50ms);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  server::EncryptionSlots slots_{1};
  std::map<std::string, std::unique_ptr<Request>> requests_;
  std::vector<std::string> events_;
};

// Turns go by peer: a freed slot passes to the peer whose last turn lies
// furthest back, whatever the order of the queue, and within a peer to its
// longest waiting request. A peer with many requests cannot keep the slot
// from one with a single request.
TEST_F(EncryptionSlotsTest, FreedSlotsTakeTurnsByPeer) {
  Start("x1", "127.0.0.2");
  Start("x2", "127.0.0.2");
  Start("x3", "127.0.0.2");
  Start("y1", "127.0.0.3");
  Start("z1", "127.0.0.4");
  EXPECT_EQ(events_, std::vector<std::string>{"x1"});
  for (const char* name : {"x1", "y1", "z1", "x2"}) {
    Free(name);
  }
  EXPECT_EQ(events_, (std::vector<std::string>{"x1", "y1", "z1", "x2", "x3"}));
}

// A wait ends at once when the peer resets or the socket is closed here (a
// stop), and the slot passes over it; data from the peer does not end it.
TEST_F(EncryptionSlotsTest, AWaitEndsWhenItsConnectionGoes) {
  Start("holder", "127.0.0.2");
  Start("reset", "127.0.0.3");
  Start("stopped", "127.0.0.4");
  Start("talks", "127.0.0.5");
  Start("next", "127.0.0.6");

  auto& reset = requests_.at("reset")->client;
  reset.set_option(asio::socket_base::linger(true, 0));
  reset.close();
  requests_.at("stopped")->server.close();
  asio::write(requests_.at("talks")->client, asio::buffer(std::string("more lines\n")));
  requests_.at("talks")->client.shutdown(tcp::socket::shutdown_send);
  Settle();
  EXPECT_THAT(events_, ::testing::UnorderedElementsAre("holder", "reset gone", "stopped gone"));

  Free("holder");
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_.back(), "talks");
  EXPECT_TRUE(slots_.Waiting());
  Free("talks");
  EXPECT_EQ(events_.back(), "next");
  EXPECT_FALSE(slots_.Waiting());
}

}  // namespace
}  // namespace lumivo::testing
