#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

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

inline constexpr std::uint16_t kDefaultPort = 1940;
inline constexpr char kDefaultBindAddress[] = "0.0.0.0";
inline constexpr int kListenBacklog = 5;

class TcpServer {
 public:
  // Serves one accepted connection. It runs on the connection's own strand; every
  // timer or socket operation it starts must use the socket's executor. The server
  // closes the socket when the coroutine ends, and an escaping exception ends the
  // connection quietly.
  using Handler = std::function<asio::awaitable<void>(asio::ip::tcp::socket&)>;

  struct Options {
    std::size_t threads = 2;
    // Pause after a failed accept (too many open files and the like) before the
    // next one; the server itself never stops over it.
    std::chrono::milliseconds acceptRetryDelay{100};
  };

  explicit TcpServer(Handler handler);
  TcpServer(Handler handler, Options options);
  ~TcpServer();  // stops

  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on address:port with address reuse and a queue of kListenBacklog;
  // port 0 picks a free one (see Port()). Throws ListenError and stays not
  // listening when it cannot. Does nothing while already listening.
  void Start(std::string_view address, std::uint16_t port);

  // Closes the acceptor and every connection (with a reset, so that a reply cut
  // short never looks complete), then returns once every connection coroutine
  // has ended. Does nothing while not listening. Must not be called from
  // a connection coroutine or a handler it waits for.
  void Stop();

  bool IsListening() const;

  // The port actually listened on; 0 while not listening.
  std::uint16_t Port() const;

  // Connections whose coroutine has not ended yet.
  std::size_t ConnectionCount() const;

 private:
  struct State;
  static asio::awaitable<void> AcceptLoop(State* state, const Handler* handler,
                                          std::chrono::milliseconds retryDelay);
  static asio::awaitable<void> RunConnection(State* state, const Handler* handler,
                                             std::uint64_t id,
                                             std::shared_ptr<asio::ip::tcp::socket> socket);

  Handler handler_;
  Options options_;
  std::unique_ptr<State> state_;
};

}  // namespace lumivo::net
