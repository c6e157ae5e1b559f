#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/protocol/port.h"
#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// A TCP server with one listening binding: Asio's io_context run by a small pool
// of threads, one coroutine per accepted connection, any number at once.
namespace lumivo::net {

// Start could not listen. The message is the text shown to the user, e.g.
// "Could not bind socket. Address and port are already in use.".
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kDefaultBindAddress[] = "0.0.0.0";
// Connections waiting to be accepted: the platform's maximum, so that a burst
// of connections (or a flood of connect-and-drop) does not make honest clients
// wait for the kernel to resend their SYN.
inline constexpr int kListenBacklog = SOMAXCONN;

// Connections from one peer (see PeerGroup) at once; more are reset as soon as they
// are accepted, without a byte read.
inline constexpr std::size_t kMaxConnectionsPerPeer = 64;

// Descriptors a connection holds by itself: its socket. The file a reply
// serves and its scratch file are counted apart, when they are opened (see
// FileDescriptorShare): an idle connection costs one.
inline constexpr std::size_t kDescriptorsPerConnection = 1;

// Descriptors kept for the rest of the process: standard streams, the
// listening socket, Asio's reactor, a folder opened during a lookup, the
// window's own.
inline constexpr std::size_t kReservedDescriptors = 64;

// The peer's address as the server counts and logs it: an IPv4 peer that
// reached an IPv6 listener is the IPv4 address it is.
asio::ip::address PeerAddress(const asio::ip::address& address);

// What the limit of connections per peer counts as one peer: an IPv4 address,
// or the /64 prefix of an IPv6 one (one site's network, where any host may
// take as many addresses as it likes).
asio::ip::address PeerGroup(const asio::ip::address& address);

// A connection as the trace names it: "connection 127.0.0.1:5555", or
// "connection [::1]:5555" for an IPv6 peer.
std::string ConnectionName(const asio::ip::address& peer, std::uint16_t port);

// The descriptors of a limit kept for the files that replies open and their
// scratch files: a quarter of what the reserved ones leave (at least two).
// Replies wait their turn for one of them, so a reply let in never fails for
// want of a descriptor.
std::size_t FileDescriptorShare(std::size_t descriptorLimit);

// The most connections that a descriptor limit lets the server hold beside the
// reserved descriptors and the file share (at least one).
std::size_t ConnectionBound(std::size_t descriptorLimit);

// Raises the process's soft limit of open descriptors to its hard limit and
// returns the soft limit then in force. Windows has no such limit to read:
// there it is kWindowsDescriptorBudget.
std::size_t RaiseDescriptorLimit();

// What Windows counts as the descriptor limit: handles are bounded only by
// memory there, so the bound of connections comes from this number instead,
// the size of a default POSIX soft limit times eight (6,096 connections).
inline constexpr std::size_t kWindowsDescriptorBudget = 8192;

class TcpServer {
 public:
  // Serves one accepted connection. It runs on the connection's own strand; every
  // timer or socket operation it starts must use the socket's executor. The server
  // closes the socket when the coroutine ends, and an escaping exception ends the
  // connection quietly (with a trace).
  using Handler = std::function<asio::awaitable<void>(asio::ip::tcp::socket&)>;

  struct Options {
    std::size_t threads = 2;
    // Pause after a failed accept (too many open files and the like) before the
    // next one; the server itself never stops over it.
    std::chrono::milliseconds acceptRetryDelay{100};
    // At most this many connections from one peer address at once.
    std::size_t maxConnectionsPerPeer = kMaxConnectionsPerPeer;
    // At most this many connections at once; 0: ConnectionBound of the
    // descriptor limit, which Start first raises to the hard limit.
    std::size_t maxConnections = 0;
  };

  explicit TcpServer(Handler handler);
  TcpServer(Handler handler, Options options);
  ~TcpServer();  // stops

  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on address:port with address reuse and a queue of kListenBacklog;
  // Port::AnyFree() picks a free one (see Port()). Throws ListenError and stays not
  // listening when it cannot. Does nothing while already listening. A
  // connection beyond either limit of Options is reset once accepted, before
  // the handler sees it.
  void Start(std::string_view address, protocol::Port port);

  // Closes the acceptor and every connection (with a reset, so that a reply cut
  // short never looks complete), then returns once every connection coroutine
  // has ended. Does nothing while not listening. Must not be called from
  // a connection coroutine or a handler it waits for.
  void Stop();

  // The same, waiting at most `limit` for the connections. True when every one
  // ended in time. False when some are still running (a thread stuck in a file
  // system call): the server is then not listening and lets go of them; they
  // keep its state and threads to themselves until they end, but whatever their
  // handler uses must outlive them, so the caller should end the process soon
  // (see ResetConnectionsOnExit).
  bool Stop(std::chrono::steady_clock::duration limit);

  bool IsListening() const;

  // The port actually listened on; 0 while not listening.
  std::uint16_t Port() const;

  // Connections whose coroutine has not ended yet.
  std::size_t ConnectionCount() const;

  // The total bound in force while listening; 0 while not listening.
  std::size_t MaxConnections() const;

  // Connections of the whole process that a stop let go of and that have not
  // ended yet: a process that ends while any remain should end them with a
  // reset first (see ResetConnectionsOnExit).
  static std::size_t LetGoConnectionCount();

 private:
  struct State;
  struct LetGo;
  static asio::awaitable<void> AcceptLoop(State* state, const Handler* handler, std::chrono::milliseconds retryDelay);
  static asio::awaitable<void> RunConnection(State* state, const Handler* handler, std::uint64_t id,
                                             asio::ip::address peer, std::uint16_t port,
                                             std::shared_ptr<asio::ip::tcp::socket> socket);

  Handler handler_;
  Options options_;
  std::unique_ptr<State> state_;
};

}  // namespace lumivo::net
