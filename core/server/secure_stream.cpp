/*
 * Carries a connection's bytes through TLS by calling OpenSSL on the socket's own non-blocking
 * descriptor. When a call cannot go on, the coroutine waits until the socket is ready in the
 * direction OpenSSL asked for, then makes the call again. Handshake comes first after
 * construction, then ReadSome and Send, and Finish or Reset closes the socket. A single timer,
 * armed by Handshake, Send and Finish, ends a wait by cancelling the socket's operations.
 */
#include "core/server/secure_stream.h"

#include "core/platform/net/ssl_error.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>
#include <variant>

namespace lumivo::server {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Plain bytes read from the file and handed to TLS at once: sixteen records,
// so that a transfer costs few reads of the file; two of them are the
// connection's memory.
constexpr std::size_t kSecurePiece = 256 * 1024;

// How long the end of a reply waits for the client's close_notify.
constexpr std::chrono::seconds kCloseLimit{10};

bool WantsIo(int kind) { return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE; }

}  // namespace

// Peeking leaves the byte in the socket, so whoever serves the connection next still reads it from
// the start. Gives nothing on a timeout, an error or a closed connection.
asio::awaitable<std::optional<unsigned char>> PeekFirstByte(asio::ip::tcp::socket& socket,
                                                            std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  std::error_code error;
  socket.non_blocking(true, error);
  unsigned char first = 0;
  // A client usually sends at once: its first byte is often here already.
  std::size_t count = socket.receive(asio::buffer(&first, 1), asio::socket_base::message_peek, error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    asio::steady_timer timer(socket.get_executor(), limit);
    auto waiting = socket.async_wait(asio::ip::tcp::socket::wait_read, kAsTuple) || timer.async_wait(kAsTuple);
    auto ready = co_await std::move(waiting);
    // Index 0 means the socket wait ended before the timer; the inner tuple holds that wait's own
    // error.
    if (ready.index() != 0 || std::get<0>(std::get<0>(ready))) {
      co_return std::nullopt;
    }
    count = socket.receive(asio::buffer(&first, 1), asio::socket_base::message_peek, error);
  }
  if (error || count != 1) {
    co_return std::nullopt;
  }
  co_return first;
}

void SecureStream::SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

SecureStream::SecureStream(asio::ip::tcp::socket& socket, const secure::ServerSecurity& security,
                           secure::ClientSeen& seen)
    : socket_(socket), ssl_(SSL_new(security.context->native_handle())), timer_(socket.get_executor()) {
  // SSL_set_fd does not take ownership: SSL_free leaves the descriptor open for the socket to
  // close.
  if (!ssl_ || SSL_set_fd(ssl_.get(), static_cast<int>(socket.native_handle())) != 1) {
    ERR_clear_error();
    throw std::runtime_error("no TLS for the connection");
  }
  SSL_set_accept_state(ssl_.get());
  secure::WatchClient(ssl_.get(), seen);
  std::error_code ignored;
  socket_.non_blocking(true, ignored);
}

SecureStream::~SecureStream() = default;

void SecureStream::Arm(std::chrono::steady_clock::duration limit) {
  expired_ = false;
  timer_.expires_after(limit);
  // Runs on the connection's strand: never in the middle of an OpenSSL call.
  timer_.async_wait([this](std::error_code error) {
    if (!error) {
      expired_ = true;
      std::error_code ignored;
      socket_.cancel(ignored);
    }
  });
}

void SecureStream::Disarm() { timer_.cancel(); }

// A cancelled wait reports operation_aborted; `expired_` turns that into timed_out when the timer
// was the cause.
asio::awaitable<std::error_code> SecureStream::Wait(int kind) {
  const auto what = kind == SSL_ERROR_WANT_WRITE ? asio::ip::tcp::socket::wait_write : asio::ip::tcp::socket::wait_read;
  auto [error] = co_await socket_.async_wait(what, kAsTuple);
  co_return expired_ ? std::make_error_code(std::errc::timed_out) : error;
}

// One limit covers the whole handshake: with 10 seconds, a client sending a little every 9 seconds
// is still cut off at 10.
asio::awaitable<std::error_code> SecureStream::Handshake(std::chrono::steady_clock::duration limit) {
  Arm(limit);
  std::error_code error;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, where an old entry could make a plain
    // wait look like a failure. Cleared on each round, since other work may run on the thread
    // during a wait.
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
      break;
    }
    const int kind = SSL_get_error(ssl_.get(), result);
    if (!WantsIo(kind)) {
      error = net::SslError(ssl_.get(), result);
      break;
    }
    error = co_await Wait(kind);
    if (error) {
      break;
    }
  }
  Disarm();
  co_return error;
}

// Sets no time limit of its own. `error` is not touched when bytes are at hand at once, so it must
// come in clear.
asio::awaitable<std::size_t> SecureStream::ReadSome(asio::mutable_buffer space, std::error_code& error) {
  for (;;) {
    ERR_clear_error();
    std::size_t count = 0;
    const int result = SSL_read_ex(ssl_.get(), space.data(), space.size(), &count);
    if (result == 1) {
      co_return count;
    }
    const int kind = SSL_get_error(ssl_.get(), result);
    if (!WantsIo(kind)) {
      error = net::SslError(ssl_.get(), result);
      co_return 0;
    }
    error = co_await Wait(kind);
    if (error) {
      co_return 0;
    }
  }
}

std::size_t SecureStream::PieceSize() const { return kSecurePiece; }

asio::awaitable<void> SecureStream::Send(std::span<const char> bytes, std::chrono::steady_clock::duration idleLimit,
                                         std::uint64_t& sent) {
  // The idle limit holds for each wait: a reader that takes nothing for that
  // long ends the reply.
  for (std::size_t done = 0; done < bytes.size();) {
    ERR_clear_error();
    std::size_t written = 0;
    // After a wait `done` is unchanged, so the same bytes are offered again, as OpenSSL requires
    // of a repeated write.
    const int result = SSL_write_ex(ssl_.get(), bytes.data() + done, bytes.size() - done, &written);
    if (result == 1) {
      done += written;
      sent += written;
      continue;
    }
    const int kind = SSL_get_error(ssl_.get(), result);
    if (!WantsIo(kind)) {
      throw std::system_error(net::SslError(ssl_.get(), result), "send");
    }
    Arm(idleLimit);
    const std::error_code error = co_await Wait(kind);
    Disarm();
    if (error) {
      throw std::system_error(error, "send");
    }
  }
}

void SecureStream::Reset() {
  Disarm();
  std::error_code ignored;
  // Lingering for 0 seconds makes the close send a reset and drop unsent data, so a cut reply does
  // not end like a whole one.
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

asio::awaitable<void> SecureStream::Finish() {
  if (!socket_.is_open()) {
    co_return;
  }
  // close_notify, then the client's own: what came before it is the whole reply.
  Arm(kCloseLimit);
  for (;;) {
    ERR_clear_error();
    const int result = SSL_shutdown(ssl_.get());
    if (result == 1) {
      break;
    }
    // A result of 0 means our close_notify is out but the client's has not come; the next call,
    // after a read wait, looks for it.
    const int kind = result == 0 ? SSL_ERROR_WANT_READ : SSL_get_error(ssl_.get(), result);
    if (!WantsIo(kind)) {
      break;
    }
    const std::error_code error = co_await Wait(kind);
    if (error) {
      break;
    }
  }
  Disarm();
  ERR_clear_error();
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

}  // namespace lumivo::server
