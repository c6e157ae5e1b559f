#include "core/server/secure_stream.h"

#include "core/server/file_version.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <variant>
#include <vector>

namespace lumivo::server {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Plain bytes read from the file and handed to TLS at once: sixteen records,
// so that a transfer costs few reads and writes; the connection's memory.
constexpr std::size_t kSecurePiece = 256 * 1024;

// How long the end of a reply waits for the client's close_notify.
constexpr std::chrono::seconds kCloseLimit{10};

}  // namespace

asio::awaitable<std::optional<unsigned char>> PeekFirstByte(asio::ip::tcp::socket& socket,
                                                            std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), limit);
  auto waiting = socket.async_wait(asio::ip::tcp::socket::wait_read, kAsTuple) || timer.async_wait(kAsTuple);
  auto ready = co_await std::move(waiting);
  if (ready.index() != 0 || std::get<0>(std::get<0>(ready))) {
    co_return std::nullopt;
  }
  unsigned char first = 0;
  std::error_code error;
  const std::size_t count = socket.receive(asio::buffer(&first, 1), asio::socket_base::message_peek, error);
  if (error || count != 1) {
    co_return std::nullopt;
  }
  co_return first;
}

SecureStream::SecureStream(secure::TlsStream& tls) : tls_(tls), timer_(tls.get_executor()) {}

SecureStream::~SecureStream() = default;

void SecureStream::Arm(std::chrono::steady_clock::duration limit) {
  expired_ = false;
  timer_.expires_after(limit);
  // Runs on the connection's strand: never in the middle of an operation's start.
  timer_.async_wait([this](std::error_code error) {
    if (!error) {
      expired_ = true;
      std::error_code ignored;
      tls_.next_layer().cancel(ignored);
    }
  });
}

void SecureStream::Disarm() { timer_.cancel(); }

asio::awaitable<std::error_code> SecureStream::Handshake(std::chrono::steady_clock::duration limit) {
  Arm(limit);
  auto [error] = co_await tls_.async_handshake(asio::ssl::stream_base::server, kAsTuple);
  Disarm();
  co_return expired_ ? std::make_error_code(std::errc::timed_out) : error;
}

asio::awaitable<std::size_t> SecureStream::ReadSome(asio::mutable_buffer space, std::error_code& error) {
  auto [readError, count] = co_await tls_.async_read_some(space, kAsTuple);
  error = readError;
  co_return count;
}

asio::awaitable<void> SecureStream::SendFile(fs::NativeFile file, std::uint64_t size,
                                             std::chrono::steady_clock::duration idleLimit, std::uint64_t& sent) {
  std::vector<char> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(kSecurePiece, std::max<std::uint64_t>(size, 1))));
  std::uint64_t offset = 0;
  while (offset < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - offset));
    const std::size_t read = fs::ReadAt(file, offset, piece.data(), want);
    if (read < want) {
      throw FileChanged();
    }
    offset += read;
    Arm(idleLimit);
    auto [error, written] = co_await asio::async_write(tls_, asio::buffer(piece.data(), read), kAsTuple);
    Disarm();
    sent += written;
    if (expired_) {
      throw std::system_error(std::make_error_code(std::errc::timed_out), "send");
    }
    if (error) {
      throw std::system_error(error, "send");
    }
  }
}

void SecureStream::Reset() {
  Disarm();
  std::error_code ignored;
  asio::ip::tcp::socket& socket = tls_.next_layer();
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

asio::awaitable<void> SecureStream::Finish() {
  asio::ip::tcp::socket& socket = tls_.next_layer();
  if (!socket.is_open()) {
    co_return;
  }
  // close_notify, then the client's own: what came before it is the whole reply.
  Arm(kCloseLimit);
  co_await tls_.async_shutdown(kAsTuple);
  Disarm();
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace lumivo::server
