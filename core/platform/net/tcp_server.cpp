#include "core/platform/net/tcp_server.h"

#include "core/platform/trace.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumivo::net {

using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string BindErrorText(const std::error_code& ec) {
  if (ec == asio::error::address_in_use) {
    return "Could not bind socket. Address and port are already in use.";
  }
  if (ec == asio::error::access_denied) {
    return "Could not bind socket. Permission denied.";
  }
  if (ec == std::errc::address_not_available) {
    return "Could not bind socket. The address is not available on this machine.";
  }
  return "Could not bind socket. " + ec.message();
}

// Traces `what` about a connection, or with `what` empty the exception being
// handled. Never throws: the bookkeeping after it must run.
void TraceConnection(const asio::ip::address& peer, std::uint16_t port, std::string_view what = {}) noexcept {
  if (!trace::Enabled()) {
    return;
  }
  try {
    const std::string where = ConnectionName(peer, port);
    if (what.empty()) {
      trace::ReportCurrentException(where);
    } else {
      trace::Report(where, what);
    }
  } catch (...) {
  }
}

}  // namespace

asio::ip::address PeerAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

asio::ip::address PeerGroup(const asio::ip::address& address) {
  const asio::ip::address peer = PeerAddress(address);
  if (!peer.is_v6()) {
    return peer;
  }
  asio::ip::address_v6::bytes_type bytes = peer.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

std::string ConnectionName(const asio::ip::address& peer, std::uint16_t port) {
  const asio::ip::address address = PeerAddress(peer);
  // An IPv6 address in brackets, so that its last group never reads as the port.
  std::string name = "connection ";
  if (address.is_v6()) {
    name.append("[").append(address.to_string()).append("]");
  } else {
    name.append(address.to_string());
  }
  return name.append(":").append(std::to_string(port));
}

namespace {

std::size_t Usable(std::size_t descriptorLimit) {
  return descriptorLimit > kReservedDescriptors ? descriptorLimit - kReservedDescriptors : 0;
}

}  // namespace

std::size_t FileDescriptorShare(std::size_t descriptorLimit) {
  return std::max<std::size_t>(Usable(descriptorLimit) / 4, 2);
}

std::size_t ConnectionBound(std::size_t descriptorLimit) {
  const std::size_t usable = Usable(descriptorLimit);
  const std::size_t files = FileDescriptorShare(descriptorLimit);
  return usable > files + kDescriptorsPerConnection ? (usable - files) / kDescriptorsPerConnection : 1;
}

#if defined(_WIN32)
std::size_t RaiseDescriptorLimit() { return kWindowsDescriptorBudget; }
#else
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 1024;  // the usual default
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}
#endif

struct TcpServer::State {
  explicit State(Handler connectionHandler) : handler(std::move(connectionHandler)) {}

  // A copy, so that connections a timed-out stop let go of keep theirs.
  const Handler handler;
  asio::io_context io{};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(io);
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer retryTimer{acceptStrand};
  std::vector<std::thread> threads;

  // Guards everything below. Held only for bookkeeping, never across I/O.
  std::mutex mutex;
  std::condition_variable ended;
  bool stopping = false;
  bool acceptLoopRunning = false;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<tcp::socket>> connections;
  std::map<asio::ip::address, std::size_t> perPeer;
  std::size_t maxConnections = 1;
  std::size_t maxPerPeer = 1;

  std::atomic<bool> listening{false};
  std::atomic<std::uint16_t> port{0};
};

// The states of servers whose stop let go of connections: kept until the
// process ends, for the work that still uses them.
struct TcpServer::LetGo {
  std::mutex mutex;
  std::vector<std::unique_ptr<State>> states;

  static LetGo& Instance() {
    static auto* instance = new LetGo();  // never destroyed: let-go threads may still use it
    return *instance;
  }
};

std::size_t TcpServer::LetGoConnectionCount() {
  LetGo& letGo = LetGo::Instance();
  std::lock_guard letGoLock(letGo.mutex);
  std::size_t count = 0;
  for (const auto& state : letGo.states) {
    std::lock_guard lock(state->mutex);
    count += state->connections.size();
  }
  return count;
}

TcpServer::TcpServer(Handler handler) : TcpServer(std::move(handler), Options{}) {}

TcpServer::TcpServer(Handler handler, Options options) : handler_(std::move(handler)), options_(options) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::IsListening() const { return state_ && state_->listening.load(); }

std::uint16_t TcpServer::Port() const { return state_ ? state_->port.load() : 0; }

std::size_t TcpServer::MaxConnections() const { return state_ ? state_->maxConnections : 0; }

std::size_t TcpServer::ConnectionCount() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

// One connection: the handler, then the close, then the bookkeeping that lets
// Stop return. Nothing escapes: a failed request ends its connection quietly,
// with only a trace.
asio::awaitable<void> TcpServer::RunConnection(State* state, const Handler* handler, std::uint64_t id,
                                               asio::ip::address peer, std::uint16_t port,
                                               std::shared_ptr<tcp::socket> socket) {
  try {
    co_await (*handler)(*socket);
  } catch (...) {
    TraceConnection(peer, port);
  }
  std::error_code ignored;
  socket->close(ignored);
  std::lock_guard lock(state->mutex);
  state->connections.erase(id);
  if (const auto peerCount = state->perPeer.find(PeerGroup(peer));
      peerCount != state->perPeer.end() && --peerCount->second == 0) {
    state->perPeer.erase(peerCount);
  }
  if (state->connections.empty()) {
    state->ended.notify_all();
  }
}

asio::awaitable<void> TcpServer::AcceptLoop(State* state, const Handler* handler,
                                            std::chrono::milliseconds retryDelay) {
  while (state->acceptor.is_open()) {
    bool pause = false;
    try {
      auto socket = std::make_shared<tcp::socket>(asio::make_strand(state->io));
      auto [ec] = co_await state->acceptor.async_accept(*socket, kAsTuple);
      if (!state->acceptor.is_open()) {
        break;
      }
      if (ec) {
        // Too many open files, a connection aborted while queued and the like: the
        // queued connections wait, the server goes on after a short pause.
        trace::Report("accept", ec);
        pause = true;
      } else {
        std::error_code peerError;
        const tcp::endpoint remote = socket->remote_endpoint(peerError);
        const asio::ip::address peer = PeerAddress(remote.address());
        std::uint64_t id = 0;
        bool admitted = false;
        {
          std::lock_guard lock(state->mutex);
          if (state->stopping) {
            break;  // the socket closes as it goes out of scope
          }
          std::size_t& fromPeer = state->perPeer[PeerGroup(peer)];
          admitted = !peerError && fromPeer < state->maxPerPeer && state->connections.size() < state->maxConnections;
          if (admitted) {
            ++fromPeer;
            id = state->nextId++;
            state->connections.emplace(id, socket);
          } else if (fromPeer == 0) {
            state->perPeer.erase(PeerGroup(peer));
          }
        }
        if (admitted) {
          auto executor = socket->get_executor();
          asio::co_spawn(executor, RunConnection(state, handler, id, peer, remote.port(), std::move(socket)),
                         asio::detached);
        } else if (peerError) {
          trace::Report("accept", peerError);
        } else {
          TraceConnection(peer, remote.port(), "refused: over the limit of connections");
          // Reset, not closed in order: a client must not take a server that is
          // full for one that refused its folder.
          // Closed here: a socket's destructor turns a linger option off again.
          std::error_code ignored;
          socket->set_option(asio::socket_base::linger(true, 0), ignored);
          socket->close(ignored);
        }
      }
    } catch (...) {
      trace::ReportCurrentException("accept");
      pause = true;  // out of memory and the like: treated as a failed accept
    }
    if (pause) {
      state->retryTimer.expires_after(retryDelay);
      co_await state->retryTimer.async_wait(kAsTuple);
    }
  }
  std::lock_guard lock(state->mutex);
  state->acceptLoopRunning = false;
  state->ended.notify_all();
}

void TcpServer::Start(std::string_view address, protocol::Port port) {
  if (IsListening()) {
    return;
  }
  std::error_code ec;
  const asio::ip::address bindAddress = asio::ip::make_address(std::string(address), ec);
  if (ec) {
    throw ListenError("Could not bind socket. '" + std::string(address) + "' is not an IP address.");
  }
  auto state = std::make_unique<State>(handler_);
  state->maxConnections =
      options_.maxConnections != 0 ? options_.maxConnections : ConnectionBound(RaiseDescriptorLimit());
  state->maxPerPeer = std::max<std::size_t>(options_.maxConnectionsPerPeer, 1);
  const tcp::endpoint endpoint(bindAddress, port.Number());
  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
#if defined(_WIN32)
    // Winsock's address reuse would let a second server take the same port;
    // exclusive use makes that bind fail as "in use" instead.
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  }
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(kListenBacklog, ec);
  }
  if (ec) {
    throw ListenError(BindErrorText(ec));
  }
  state->port = acceptor.local_endpoint(ec).port();
  state->acceptLoopRunning = true;
  state->work.emplace(state->io.get_executor());
  asio::co_spawn(state->acceptStrand, AcceptLoop(state.get(), &state->handler, options_.acceptRetryDelay),
                 asio::detached);
  const std::size_t threads = options_.threads == 0 ? 1 : options_.threads;
  for (std::size_t i = 0; i < threads; ++i) {
    state->threads.emplace_back([io = &state->io] {
    // A send to a peer that has gone raises SIGPIPE, whose default action ends
    // the whole process (a send of a file has no flag against it). Blocked on
    // the threads that send, the send just fails with EPIPE; nothing else in
    // the process changes.
#if !defined(_WIN32)
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
      // Handlers catch their own errors; this only keeps a stray one from ending
      // the process.
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          trace::ReportCurrentException("server thread");
        }
      }
    });
  }
  state->listening = true;
  state_ = std::move(state);
}

void TcpServer::Stop() { Stop(std::chrono::steady_clock::duration::max()); }

bool TcpServer::Stop(std::chrono::steady_clock::duration limit) {
  if (!state_ || !state_->listening) {
    return true;
  }
  State& state = *state_;
  std::vector<std::shared_ptr<tcp::socket>> open;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    for (auto& [id, socket] : state.connections) {
      open.push_back(socket);
    }
  }
  asio::post(state.acceptStrand, [&state] {
    std::error_code ignored;
    state.acceptor.close(ignored);
    state.retryTimer.cancel();
  });
  // Each socket is closed on its own strand, so never while its coroutine uses it.
  // The close is a reset, not an orderly end: the end of a reply is the end of
  // the stream, so a reply cut short by the stop must not end like a complete
  // one, or the client would keep the truncated file as the whole.
  for (auto& socket : open) {
    asio::post(socket->get_executor(), [socket] {
      std::error_code ignored;
      socket->set_option(asio::socket_base::linger(true, 0), ignored);
      socket->close(ignored);
    });
  }
  open.clear();
  bool ended = true;
  {
    const auto allEnded = [&state] { return state.connections.empty() && !state.acceptLoopRunning; };
    std::unique_lock lock(state.mutex);
    if (limit == std::chrono::steady_clock::duration::max()) {
      state.ended.wait(lock, allEnded);
    } else {
      ended = state.ended.wait_for(lock, limit, allEnded);
    }
  }
  // No io_context::stop(): run() returns once the last piece of work has ended,
  // including handlers that other threads still posted to this context's
  // executors (a slot handed on to a connection that was waiting for it), which
  // must not outlive it.
  state.work.reset();
  state.listening = false;
  state.port = 0;
  if (!ended) {
    // Let go: the threads finish what is left and end on their own; the state
    // stays reachable for them until the process ends.
    for (auto& thread : state.threads) {
      thread.detach();
    }
    LetGo& letGo = LetGo::Instance();
    std::lock_guard lock(letGo.mutex);
    letGo.states.push_back(std::move(state_));
    return false;
  }
  for (auto& thread : state.threads) {
    thread.join();
  }
  state_.reset();
  return true;
}

}  // namespace lumivo::net
