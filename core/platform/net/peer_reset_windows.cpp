#include "core/platform/net/peer_reset.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <winsock2.h>

#include <chrono>

namespace lumivo::net {
namespace {

// How often a connection whose peer has sent data or ended its side is looked
// at again: readable stays readable then, so waiting for it would spin.
constexpr auto kRecheck = std::chrono::milliseconds(200);

enum class PeerState { kQuiet, kReadable, kGone };

// A look at the connection that takes nothing from it.
PeerState Peek(asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) {
    return PeerState::kGone;
  }
  char byte = 0;
  const int n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK);
  if (n < 0) {
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? PeerState::kQuiet : PeerState::kGone;
  }
  // Data, or (0) an orderly end; or a reset whose error an earlier look took
  // (wine reports a reset once, then reads on as after an orderly end). A
  // send of nothing fails only on a connection that was reset.
  if (::send(socket.native_handle(), &byte, 0, 0) < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return PeerState::kGone;
  }
  return PeerState::kReadable;
}

}  // namespace

// select's exception set, behind Asio's error wait, does not report a reset
// on Windows: readability does, and a peek tells a reset from data.
asio::awaitable<void> WaitForReset(asio::ip::tcp::socket& socket) {
  constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
  socket.native_non_blocking(true);
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    switch (Peek(socket)) {
      case PeerState::kGone:
        co_return;
      case PeerState::kQuiet: {
        // Aborted: closed here. Any other error is the reset itself.
        auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read, kAsTuple);
        if (ec || !socket.is_open()) {
          co_return;
        }
        break;
      }
      case PeerState::kReadable: {
        timer.expires_after(kRecheck);
        auto [ec] = co_await timer.async_wait(kAsTuple);
        if (ec == asio::error::operation_aborted) {
          co_return;
        }
        break;
      }
    }
  }
}

}  // namespace lumivo::net
