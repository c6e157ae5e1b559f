#include "core/platform/net/tcp_client.h"

#include "core/platform/net/ssl_error.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <exception>
#include <vector>

namespace lumivo::net {
namespace {

using asio::ip::tcp;

// Large reads keep a fast transfer at a few system calls per megabyte; the
// buffer is the only memory a transfer needs, whatever its size.
constexpr std::size_t kReadBufferSize = 256 * 1024;

}  // namespace

SocketError::SocketError(const std::string& message, std::error_code code) : std::runtime_error(message), code_(code) {}

Aborted::Aborted() : SocketError("Cancelled by the user.", asio::error::operation_aborted) {}

namespace {

std::string DurationText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 != 0) {
    return std::to_string(ms) + " ms";
  }
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

ConnectTimeout::ConnectTimeout(std::chrono::milliseconds limit)
    : SocketError("Connect timed out: no connection within " + DurationText(limit) + ".", asio::error::timed_out) {}

HandshakeTimeout::HandshakeTimeout(std::chrono::milliseconds limit)
    : SocketError("The server did not complete a secure handshake within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                      " s; it may not support secure connections.",
                  asio::error::timed_out) {}

Truncated::Truncated(std::error_code code)
    : SocketError("The secure connection ended without the server's close_notify: the reply may be cut short.", code) {}

IdleTimeout::IdleTimeout(std::chrono::milliseconds limit)
    : SocketError("Read timed out: nothing arrived for " + DurationText(limit) + ".", asio::error::timed_out) {}

std::string SocketErrorText(std::error_code code) {
  std::string text = code.message();
  if (text.empty()) {
    text = "Socket error " + std::to_string(code.value());
  }
  text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  if (text.back() != '.') {
    text += '.';
  }
  return text;
}

struct TcpClient::SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

struct TcpClient::State {
  // Run only by the thread that calls the operations; Abort() merely posts to it.
  asio::io_context io{1};
  tcp::resolver resolver{io};
  tcp::socket socket{io};
  asio::steady_timer idleTimer{io};
  asio::steady_timer connectTimer{io};
  std::vector<char> buffer;
  // In secure mode, from the handshake until the socket is closed. OpenSSL
  // reads and writes the socket itself (read-ahead into a buffer as large as
  // ours), so that a reply costs few system calls; the io_context only waits
  // for the socket to be ready, which keeps Abort and the limits as they are.
  std::unique_ptr<SSL, SslFree> tls;
};

TcpClient::TcpClient() : state_(std::make_unique<State>()) {}

TcpClient::~TcpClient() {
  std::error_code ignored;
  state_->socket.close(ignored);
}

void TcpClient::SetTls(std::shared_ptr<asio::ssl::context> context, std::chrono::milliseconds handshakeLimit) {
  tlsContext_ = std::move(context);
  handshakeLimit_ = handshakeLimit;
}

void TcpClient::SetStatusSink(StatusSink sink) { status_ = std::move(sink); }

bool TcpClient::Connected() const { return state_->socket.is_open(); }

void TcpClient::Status(const std::string& text) {
  if (status_) {
    status_(text);
  }
}

void TcpClient::RunPending() {
  state_->io.restart();
  state_->io.run();
}

void TcpClient::RunUntil(const bool& done) {
  state_->io.restart();
  while (!done && state_->io.run_one() > 0) {
  }
}

void TcpClient::ThrowIfAborted() const {
  if (abort_.load()) {
    throw Aborted();
  }
}

void TcpClient::Fail(std::error_code code) const {
  if (abort_.load()) {
    throw Aborted();
  }
  throw SocketError(SocketErrorText(code), code);
}

void TcpClient::Abort() {
  abort_.store(true);
  // The cancel runs inside the operation's own io_context run, on the thread
  // that owns the socket, so the socket is never touched from two threads.
  asio::post(state_->io, [this] {
    if (abort_.load()) {
      state_->resolver.cancel();
      std::error_code ignored;
      state_->socket.cancel(ignored);
    }
  });
}

void TcpClient::ClearAbort() { abort_.store(false); }

void TcpClient::Connect() {
  State& s = *state_;
  ThrowIfAborted();
  Disconnect();

  // One deadline over the name's resolution and the connection: a host that
  // drops what is sent to it would otherwise hold the caller for minutes.
  bool timedOut = false;
  const bool limited = connectLimit_ > std::chrono::milliseconds::zero();
  if (limited) {
    s.connectTimer.expires_after(connectLimit_);
    s.connectTimer.async_wait([&s, &timedOut](std::error_code e) {
      if (e) {
        return;
      }
      timedOut = true;
      s.resolver.cancel();
      std::error_code ignored;
      s.socket.cancel(ignored);
    });
  }
  try {
    ResolveAndConnect(timedOut);
  } catch (const SocketError&) {
    s.connectTimer.cancel();
    RunPending();  // the timer's handler refers to `timedOut`
    if (timedOut && !abort_.load()) {
      throw ConnectTimeout(connectLimit_);
    }
    throw;
  }
  s.connectTimer.cancel();
  RunPending();
  Status("Connected.");
  if (tlsContext_) {
    Handshake();
  }
}

void TcpClient::ResolveAndConnect(const bool& timedOut) {
  State& s = *state_;
  std::error_code code;
  asio::ip::address_v4 address = asio::ip::make_address_v4(host_, code);
  if (code) {
    Status("Resolving hostname " + host_ + ".");
    std::error_code resolveCode = asio::error::would_block;
    tcp::resolver::results_type results;
    bool resolved = false;
    s.resolver.async_resolve(tcp::v4(), host_, port_.Text(), [&](std::error_code e, tcp::resolver::results_type r) {
      resolveCode = e;
      results = std::move(r);
      resolved = true;
    });
    RunUntil(resolved);
    if (resolveCode) {
      Fail(resolveCode);
    }
    if (results.empty()) {
      Fail(asio::error::host_not_found);
    }
    address = results.begin()->endpoint().address().to_v4();
  }
  if (timedOut) {
    Fail(asio::error::timed_out);
  }

  peerAddress_ = address.to_string();
  Status("Connecting to " + peerAddress_ + ".");
  s.socket.open(tcp::v4(), code);
  if (code) {
    Fail(code);
  }
  s.socket.set_option(tcp::no_delay(true), code);
  std::error_code connectCode = asio::error::would_block;
  bool connected = false;
  s.socket.async_connect(tcp::endpoint(address, port_.Number()), [&](std::error_code e) {
    connectCode = e;
    connected = true;
  });
  RunUntil(connected);
  if (connectCode) {
    std::error_code ignored;
    s.socket.close(ignored);
    Fail(connectCode);
  }
}

bool TcpClient::WaitReady(bool write, std::chrono::milliseconds limit) {
  State& s = *state_;
  bool ready = false;
  bool timedOut = false;
  std::error_code waitCode;
  if (limit > std::chrono::milliseconds::zero()) {
    s.idleTimer.expires_after(limit);
    s.idleTimer.async_wait([&](std::error_code e) {
      if (!e && !ready) {
        timedOut = true;
        std::error_code ignored;
        s.socket.cancel(ignored);
      }
    });
  }
  s.socket.async_wait(write ? tcp::socket::wait_write : tcp::socket::wait_read, [&](std::error_code e) {
    waitCode = e;
    ready = true;
    s.idleTimer.cancel();
  });
  RunPending();
  if (timedOut && !abort_.load()) {
    return false;
  }
  if (waitCode) {
    Fail(waitCode);
  }
  ThrowIfAborted();
  return true;
}

void TcpClient::Handshake() {
  using Clock = std::chrono::steady_clock;
  State& s = *state_;
  const auto closeAndFail = [&](std::error_code code) {
    s.tls.reset();
    std::error_code ignored;
    s.socket.close(ignored);
    Fail(code);
  };
  ERR_clear_error();
  s.tls.reset(SSL_new(tlsContext_->native_handle()));
  if (!s.tls || SSL_set_fd(s.tls.get(), static_cast<int>(s.socket.native_handle())) != 1) {
    closeAndFail(SslError(s.tls.get(), 0));
  }
  SSL* ssl = s.tls.get();
  SSL_set_connect_state(ssl);
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, kReadBufferSize);
  std::error_code ignored;
  s.socket.non_blocking(true, ignored);
  const bool limited = handshakeLimit_ > std::chrono::milliseconds::zero();
  const Clock::time_point deadline = Clock::now() + handshakeLimit_;
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
      return;
    }
    const int kind = SSL_get_error(ssl, result);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      // Closed at once: nothing more goes to a server this side does not accept.
      closeAndFail(SslError(ssl, result));
    }
    const auto left = limited ? std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                         std::chrono::milliseconds(1))
                              : std::chrono::milliseconds::zero();
    if (!WaitReady(kind == SSL_ERROR_WANT_WRITE, left)) {
      s.tls.reset();
      s.socket.close(ignored);
      throw HandshakeTimeout(handshakeLimit_);
    }
  }
}

void TcpClient::WriteSecure(std::string_view bytes) {
  SSL* ssl = state_->tls.get();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &written);
    if (result == 1) {
      done += written;
      continue;
    }
    const int kind = SSL_get_error(ssl, result);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      Fail(SslError(ssl, result));
    }
    WaitReady(kind == SSL_ERROR_WANT_WRITE, std::chrono::milliseconds::zero());
  }
}

std::uint64_t TcpClient::ReadSecureUntilClose(const ChunkSink& sink) {
  State& s = *state_;
  SSL* ssl = s.tls.get();
  std::uint64_t total = 0;
  for (;;) {
    // Whatever TLS can hand over now, up to a full buffer, goes to the sink in
    // one piece: records are 16 KiB, the file is written in larger pieces.
    std::size_t filled = 0;
    std::error_code endCode;
    int waitFor = SSL_ERROR_NONE;
    while (filled < s.buffer.size()) {
      ERR_clear_error();
      std::size_t count = 0;
      const int result = SSL_read_ex(ssl, s.buffer.data() + filled, s.buffer.size() - filled, &count);
      if (result == 1) {
        filled += count;
        continue;
      }
      const int kind = SSL_get_error(ssl, result);
      if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        waitFor = kind;
      } else {
        endCode = SslError(ssl, result);
      }
      break;
    }
    if (filled > 0) {
      sink(std::span<const char>(s.buffer.data(), filled));
      total += filled;
    }
    if (endCode == asio::error::eof) {
      // The server's close_notify: answered with ours.
      ERR_clear_error();
      SSL_shutdown(ssl);
      Disconnect();
      return total;
    }
    ThrowIfAborted();
    if (endCode) {
      if (IsTruncation(endCode)) {
        throw Truncated(endCode);
      }
      // An alert before any byte of the reply: the server turned this client
      // down once it saw its certificate, which TLS 1.3 lets it do after the
      // client has finished its part of the handshake.
      if (total == 0 && endCode.category() == asio::error::get_ssl_category()) {
        throw SocketError("The server refused the secure connection (" + endCode.message() +
                              "). A server that admits only the clients it lists must list this program's "
                              "fingerprint (lumivo-cli identity).",
                          endCode);
      }
      Fail(endCode);
    }
    if (waitFor != SSL_ERROR_NONE && !WaitReady(waitFor == SSL_ERROR_WANT_WRITE, readIdleLimit_)) {
      throw IdleTimeout(readIdleLimit_);
    }
  }
}

void TcpClient::Write(std::string_view bytes) {
  State& s = *state_;
  ThrowIfAborted();
  if (!s.socket.is_open()) {
    Fail(asio::error::not_connected);
  }
  if (s.tls) {
    WriteSecure(bytes);
    return;
  }
  std::error_code writeCode = asio::error::would_block;
  asio::async_write(s.socket, asio::buffer(bytes.data(), bytes.size()),
                    [&](std::error_code e, std::size_t) { writeCode = e; });
  RunPending();
  if (writeCode) {
    Fail(writeCode);
  }
}

std::uint64_t TcpClient::ReadUntilClose(const ChunkSink& sink) {
  using Clock = std::chrono::steady_clock;
  State& s = *state_;
  ThrowIfAborted();
  if (!s.socket.is_open()) {
    Fail(asio::error::not_connected);
  }
  if (s.buffer.empty()) {
    s.buffer.resize(kReadBufferSize);
  }
  if (s.tls) {
    return ReadSecureUntilClose(sink);
  }

  // The idle deadline moves on with every piece; the timer wakes at most once
  // per limit to look at it, so a fast transfer costs no timer work per piece.
  const auto limit = readIdleLimit_;
  const bool limited = limit > std::chrono::milliseconds::zero();
  Clock::time_point deadline = Clock::now() + limit;
  bool idle = false;
  bool done = false;
  std::function<void(std::error_code)> onTimer = [&](std::error_code e) {
    if (e || done) {
      return;
    }
    if (Clock::now() >= deadline) {
      idle = true;
      std::error_code ignored;
      s.socket.cancel(ignored);
      return;
    }
    s.idleTimer.expires_at(deadline);
    s.idleTimer.async_wait(onTimer);
  };
  auto watch = [&] {
    if (limited) {
      s.idleTimer.expires_at(deadline);
      s.idleTimer.async_wait(onTimer);
    }
  };

  std::uint64_t total = 0;
  std::error_code endCode;
  std::exception_ptr sinkFailure;
  auto finish = [&] {
    done = true;
    s.idleTimer.cancel();
  };
  std::function<void()> readNext = [&] {
    s.socket.async_read_some(asio::buffer(s.buffer), [&](std::error_code e, std::size_t n) {
      if (n > 0) {
        try {
          sink(std::span<const char>(s.buffer.data(), n));
        } catch (...) {
          sinkFailure = std::current_exception();
          finish();
          return;
        }
        total += n;
        deadline = Clock::now() + limit;
        if (idle) {
          // The piece had arrived before the timer cancelled the read.
          idle = false;
          watch();
        }
      }
      if (e) {
        endCode = e;
        finish();
        return;
      }
      if (abort_.load()) {
        endCode = asio::error::operation_aborted;
        finish();
        return;
      }
      readNext();
    });
  };
  readNext();
  watch();
  RunPending();

  if (sinkFailure) {
    std::rethrow_exception(sinkFailure);
  }
  if (endCode == asio::error::eof) {
    Disconnect();
    return total;
  }
  if (idle && !abort_.load()) {
    throw IdleTimeout(limit);
  }
  Fail(endCode);
}

void TcpClient::Disconnect() {
  State& s = *state_;
  if (!s.socket.is_open()) {
    return;
  }
  Status("Disconnecting from " + peerAddress_ + ".");
  s.tls.reset();
  std::error_code ignored;
  s.socket.shutdown(tcp::socket::shutdown_both, ignored);
  s.socket.close(ignored);
  Status("Not connected.");
}

}  // namespace lumivo::net
