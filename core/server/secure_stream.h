#pragma once

#include "core/secure/tls.h"
#include "core/server/reply_stream.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

namespace lumivo::server {

// The first byte a connection sends, left in place for whoever reads next;
// nothing when none came within `limit` or the connection ended first. The
// socket is switched to non-blocking mode.
asio::awaitable<std::optional<unsigned char>> PeekFirstByte(asio::ip::tcp::socket& socket,
                                                            std::chrono::steady_clock::duration limit);

// The server's side of a secure connection: the handshake under its limit,
// reads for the request reader, and a reply that ends with TLS close_notify.
// OpenSSL reads and writes the socket itself (no copies through memory
// buffers); the coroutine waits on the socket's executor whenever OpenSSL
// wants to read or write, and a limit that passes cancels those waits.
class SecureStream : public ReplyStream {
 public:
  // Throws std::runtime_error when OpenSSL cannot take the connection.
  SecureStream(asio::ip::tcp::socket& socket, const secure::ServerSecurity& security, secure::ClientSeen& seen);
  ~SecureStream() override;

  // The server's handshake; timed_out when it did not complete within `limit`.
  asio::awaitable<std::error_code> Handshake(std::chrono::steady_clock::duration limit);

  // Some bytes of the request, for protocol::ReadRequest.
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer space, std::error_code& error);

  asio::ip::tcp::socket& Socket() override { return socket_; }
  std::size_t PieceSize() const override;
  asio::awaitable<void> Send(std::span<const char> bytes, std::chrono::steady_clock::duration idleLimit,
                             std::uint64_t& sent) override;
  void Reset() override;
  asio::awaitable<void> Finish() override;

 private:
  struct SslFree {
    void operator()(SSL* ssl) const;
  };

  // Waits until the socket is ready for what OpenSSL's call wanted (`kind`,
  // read or write): nothing, or the error that ended the wait.
  asio::awaitable<std::error_code> Wait(int kind);
  void Arm(std::chrono::steady_clock::duration limit);
  void Disarm();

  asio::ip::tcp::socket& socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  asio::steady_timer timer_;
  bool expired_ = false;
};

}  // namespace lumivo::server
