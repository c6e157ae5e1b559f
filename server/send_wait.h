#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>

namespace lumivo::server {

// Waits until the socket takes more bytes; throws when it took none for the
// whole idle limit (a peer that stopped reading) or failed. `timer` runs on the
// socket's executor.
asio::awaitable<void> WaitWritable(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                                   std::chrono::steady_clock::duration idleLimit);

}  // namespace lumivo::server
