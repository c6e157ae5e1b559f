#pragma once

#include "core/protocol/port.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace asio::ssl {
class context;
}

// A blocking TCP client for one connection at a time, over IPv4, with Nagle's
// algorithm off. Every operation runs on the calling thread (through an
// io_context of the client's own), so a fetch may block in it on a worker
// thread while another thread aborts it with Abort().
//
// It reports its progress as status texts, which a client's log shows unchanged:
//   "Resolving hostname %s."  before looking up a host that is not a numeric address
//   "Connecting to %s."       with the address it connects to
//   "Connected."
//   "Disconnecting from %s."  before closing an open socket, with the peer's address
//   "Not connected."          once the socket is closed
namespace lumivo::net {

// A socket operation failed; the message is the text shown to the user.
class SocketError : public std::runtime_error {
 public:
  SocketError(const std::string& message, std::error_code code);
  std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

// Connect gave up: the name was not resolved and connected within the limit.
class ConnectTimeout : public SocketError {
 public:
  explicit ConnectTimeout(std::chrono::milliseconds limit);
};

// The operation ended because Abort() was called.
class Aborted : public SocketError {
 public:
  Aborted();
};

// The secure handshake did not complete within its limit.
class HandshakeTimeout : public SocketError {
 public:
  explicit HandshakeTimeout(std::chrono::milliseconds limit);
};

// A secure connection ended without the peer's close_notify: what arrived may
// be cut short.
class Truncated : public SocketError {
 public:
  explicit Truncated(std::error_code code);
};

// ReadUntilClose ended because the peer sent nothing for the idle limit.
class IdleTimeout : public SocketError {
 public:
  explicit IdleTimeout(std::chrono::milliseconds limit);
};

class TcpClient {
 public:
  using StatusSink = std::function<void(const std::string& text)>;
  // Receives each piece of the reply in arrival order; an exception it throws
  // ends ReadUntilClose with that exception, the socket still open.
  using ChunkSink = std::function<void(std::span<const char> bytes)>;

  TcpClient();
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Where status texts go; nothing is reported without a sink.
  void SetStatusSink(StatusSink sink);

  void SetHost(std::string host) { host_ = std::move(host); }
  void SetPort(protocol::Port port) { port_ = port; }
  protocol::Port Port() const { return port_; }

  bool Connected() const;

  // Longest time Connect spends on resolving the name and connecting, both
  // together; zero (the default) leaves it to the system's own limits.
  void SetConnectLimit(std::chrono::milliseconds limit) { connectLimit_ = limit; }

  // Secure mode from the next Connect on: once connected, a TLS handshake
  // under `context` (whose verify callback decides on the server's
  // certificate) within `handshakeLimit` (HandshakeTimeout past it); then
  // Write and ReadUntilClose go through TLS, and a reply ends only with the
  // server's close_notify (Truncated without it). Null: plain TCP.
  void SetTls(std::shared_ptr<asio::ssl::context> context, std::chrono::milliseconds handshakeLimit);

  // Resolves the host when it is not a numeric IPv4 address and connects to its
  // first IPv4 address, then makes the secure handshake in secure mode. On
  // failure the socket is closed and SocketError is thrown (ConnectTimeout past
  // the connect limit, HandshakeTimeout past the handshake's).
  void Connect();

  // Sends `bytes` whole, in one write. Throws SocketError.
  void Write(std::string_view bytes);

  // Longest silence ReadUntilClose waits through; zero (the default) waits
  // for ever. The time the sink takes does not count.
  void SetReadIdleLimit(std::chrono::milliseconds limit) { readIdleLimit_ = limit; }

  // Hands every received byte to `sink` until the peer closes the connection,
  // then closes the socket (reporting its statuses) and returns the byte count.
  // A peer silent for longer than the read idle limit ends it with IdleTimeout;
  // that and any other socket failure throw, the socket still open
  // (Disconnect() closes it).
  std::uint64_t ReadUntilClose(const ChunkSink& sink);

  // Closes the socket if one is open, reporting "Disconnecting from %s." and
  // "Not connected."; does nothing otherwise.
  void Disconnect();

  // May be called from any thread at any time: the operation running now, or the
  // next one started, ends with Aborted. The socket itself is only touched on the
  // thread that runs the operations. ClearAbort() (on that thread) undoes it.
  void Abort();
  void ClearAbort();
  bool AbortRequested() const { return abort_.load(); }

 private:
  struct State;
  struct SslFree;

  void Status(const std::string& text);
  void RunPending();
  // Runs handlers until `done` is set by one of them.
  void RunUntil(const bool& done);
  // Resolves the host and connects, under the deadline that Connect keeps.
  void ResolveAndConnect(const bool& timedOut);
  // Secure mode: the handshake under its limit, a write, the reply.
  void Handshake();
  void WriteSecure(std::string_view bytes);
  std::uint64_t ReadSecureUntilClose(const ChunkSink& sink);
  // Waits until the socket can be read (or written); false when `limit` (zero:
  // none) passed first. Throws SocketError when the wait fails, Aborted on Abort().
  bool WaitReady(bool write, std::chrono::milliseconds limit);
  void ThrowIfAborted() const;
  [[noreturn]] void Fail(std::error_code code) const;

  std::unique_ptr<State> state_;
  StatusSink status_;
  std::string host_;
  protocol::Port port_ = protocol::Port::Default();
  std::chrono::milliseconds readIdleLimit_{0};
  std::chrono::milliseconds connectLimit_{0};
  std::shared_ptr<asio::ssl::context> tlsContext_;
  std::chrono::milliseconds handshakeLimit_{0};
  std::string peerAddress_;
  std::atomic<bool> abort_{false};
};

// The text of a socket error as users see it, e.g. "Connection refused.".
std::string SocketErrorText(std::error_code code);

}  // namespace lumivo::net
