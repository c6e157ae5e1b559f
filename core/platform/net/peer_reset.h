#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace lumivo::net {

// Completes once the peer resets the connection or the socket is closed here;
// data or an orderly end from the peer (which a client may send after its
// request) do not complete it. Cancelled like any Asio operation.
asio::awaitable<void> WaitForReset(asio::ip::tcp::socket& socket);

}  // namespace lumivo::net
