#include "core/platform/net/peer_reset.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace lumivo::net {

// An error wait completes on a reset or a close of the socket only.
asio::awaitable<void> WaitForReset(asio::ip::tcp::socket& socket) {
  co_await socket.async_wait(asio::socket_base::wait_error, asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace lumivo::net
