/*
 * Suspends a sending coroutine until its socket can take more bytes, racing write readiness
 * against a timer the caller lends. One function throws when time runs out, the other returns
 * false.
 */
#include "core/server/send_wait.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>
#include <variant>

namespace lumivo::server {

asio::awaitable<void> WaitWritable(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                                   std::chrono::steady_clock::duration idleLimit) {
  using namespace asio::experimental::awaitable_operators;
  // as_tuple turns a socket error into a result, which ends the race at once; a thrown error would
  // leave `||` waiting for the timer.
  constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
  timer.expires_after(idleLimit);
  auto ready = co_await (socket.async_wait(asio::ip::tcp::socket::wait_write, kAsTuple) || timer.async_wait(kAsTuple));
  if (ready.index() != 0) {
    throw std::system_error(std::make_error_code(std::errc::timed_out), "send");
  }
  if (const auto [error] = std::get<0>(ready); error) {
    throw std::system_error(error);
  }
}

asio::awaitable<bool> WaitWritableUntil(asio::ip::tcp::socket& socket, asio::steady_timer& timer,
                                        std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
  // A fixed deadline keeps its place over repeated calls, whereas the idle limit above starts
  // afresh with each one.
  timer.expires_at(deadline);
  auto ready = co_await (socket.async_wait(asio::ip::tcp::socket::wait_write, kAsTuple) || timer.async_wait(kAsTuple));
  if (ready.index() != 0) {
    co_return false;
  }
  if (const auto [error] = std::get<0>(ready); error) {
    throw std::system_error(error);
  }
  co_return true;
}

}  // namespace lumivo::server
