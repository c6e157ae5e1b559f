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

// Waits until the socket takes more bytes (true) or `deadline` passes (false);
// throws when the socket failed. `timer` runs on the socket's executor.
asio::awaitable<bool> WaitWritableUntil(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace lumivo::server
