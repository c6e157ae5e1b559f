// The wait for a peer's reset, on a real connection on 127.0.0.1, on both
// systems (Windows' select does not report a reset where POSIX systems do).
#include "core/platform/net/peer_reset.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace lumivo::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

void Reset(tcp::socket& socket) {
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

// Data from the peer and its orderly end are what a client may send after its
// request: the wait goes on through them, and ends on a reset or a close here.
TEST(WaitForReset, EndsOnAResetOrACloseHereOnly) {
  const struct {
    const char* name;
    std::function<void(tcp::socket& peer, tcp::socket& here)> act;
    bool ends;
  } cases[] = {
      {"data", [](tcp::socket& peer, tcp::socket&) { asio::write(peer, asio::buffer(std::string("more"))); }, false},
      {"orderly end", [](tcp::socket& peer, tcp::socket&) { peer.shutdown(tcp::socket::shutdown_send); }, false},
      {"reset", [](tcp::socket& peer, tcp::socket&) { Reset(peer); }, true},
      {"data, then a reset",
       [](tcp::socket& peer, tcp::socket&) {
         asio::write(peer, asio::buffer(std::string("more")));
         Reset(peer);
       },
       true},
      {"orderly end, then a reset",
       [](tcp::socket& peer, tcp::socket&) {
         peer.shutdown(tcp::socket::shutdown_send);
         Reset(peer);
       },
       true},
      {"closed here", [](tcp::socket&, tcp::socket& here) { here.close(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket peer(io);
    peer.connect(acceptor.local_endpoint());
    tcp::socket here = acceptor.accept();
    bool ended = false;
    asio::co_spawn(io, WaitForReset(here), [&ended](std::exception_ptr) { ended = true; });
    io.run_for(100ms);
    ASSERT_FALSE(ended) << "ended before anything happened";

    c.act(peer, here);
    // Long enough for several looks at a peer that sent something.
    const auto deadline = std::chrono::steady_clock::now() + (c.ends ? 5s : 1s);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      io.run_for(50ms);
    }
    EXPECT_EQ(ended, c.ends);
    if (here.is_open()) {
      here.close();
      io.run_for(5s);
    }
    EXPECT_TRUE(ended) << "a close here ends the wait";
  }
}

}  // namespace
}  // namespace lumivo::net
