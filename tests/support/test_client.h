#pragma once

// A plain blocking TCP client for tests on 127.0.0.1, with a deadline on every
// wait so that a fault shows as a failure, not a hang. It uses no test framework:
// the request fuzz target talks to the server through it too.
#include "support/wait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace lumivo::testing {

using namespace std::chrono_literals;

struct Reply {
  std::string bytes;
  bool closed = false;    // the server ended the connection (end of stream or reset)
  bool timedOut = false;  // still open at the deadline
  int endError = 0;       // errno of the read that met the end; 0 for an orderly end
};

class TestClient {
 public:
  // Connects to 127.0.0.1:port from `source`, another loopback address such as
  // "127.0.0.2" when a test needs several peers.
  explicit TestClient(std::uint16_t port, const char* source = nullptr) : TestClient(source) { Connect(port); }

  // A socket that is not connected yet: a test that takes descriptors away from
  // the whole process makes its client first, then connects it.
  static std::unique_ptr<TestClient> Unconnected(const char* source = nullptr) {
    return std::unique_ptr<TestClient>(new TestClient(source));
  }

  void Connect(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINTR) {
      error = AwaitConnected(10s);
    }
    if (error != 0) {
      Close();
      throw std::system_error(error, std::generic_category(), "connect");
    }
  }
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  int fd() const { return fd_; }

  // Sends everything; false when the server has gone (reset, broken pipe).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes, at most `limit` bytes, or until the deadline.
  // A signal that interrupts a wait or a read ends nothing: it is waited again.
  Reply ReadUntilClose(std::chrono::milliseconds timeout = 10s, std::size_t limit = static_cast<std::size_t>(-1)) {
    Reply reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (reply.bytes.size() < limit) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        reply.timedOut = true;
        return reply;
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready == 0) {
        reply.timedOut = true;
        return reply;
      }
      const std::size_t want = std::min(sizeof buffer, limit - reply.bytes.size());
      const ssize_t n = ::recv(fd_, buffer, want, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        reply.closed = true;
        reply.endError = n < 0 ? errno : 0;
        return reply;
      }
      if (n > 0) {
        reply.bytes.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return reply;
  }

  // Closes at once with a reset instead of an orderly end.
  void Reset() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    Close();
  }

  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  explicit TestClient(const char* source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      throw std::system_error(errno, std::generic_category(), "socket");
    }
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        Close();
        throw std::system_error(error, std::generic_category(), "bind");
      }
    }
  }

  // A signal ends the wait of a blocking connect, not the handshake, which goes
  // on (slowly on a busy machine): waits for its outcome, 0 or its errno.
  int AwaitConnected(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return ETIMEDOUT;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) {
        break;
      }
      if (ready < 0 && errno != EINTR) {
        return errno;
      }
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
  }

  int fd_ = -1;
};

// Request lines, each ended by CR LF as the client writes them.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string request;
  for (auto line : lines) {
    request.append(line);
    request.append("\r\n");
  }
  return request;
}

// One whole exchange: connect, send the request, read until the server closes.
inline Reply Exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout = 10s) {
  TestClient client(port);
  client.Send(request);
  return client.ReadUntilClose(timeout);
}

// The loopback address of test peer `i`: 127.0.0.2, 127.0.0.3, ... (127.0.0.1
// stays the address of the client under test).
inline std::string PeerAddress(std::size_t i) {
  return "127.0." + std::to_string((i + 2) / 256) + "." + std::to_string((i + 2) % 256);
}

// Opens `count` connections, each only once the server has taken the one before
// (`accepted` says how many it has), so that none waits in the listen queue.
// With `peers` above 0 they come from that many peer addresses in turn
// (PeerAddress), to stay within the limit of connections per peer.
inline std::vector<std::unique_ptr<TestClient>> ConnectOneByOne(std::uint16_t port, std::size_t count,
                                                                const std::function<std::size_t()>& accepted,
                                                                std::size_t peers = 0) {
  std::vector<std::unique_ptr<TestClient>> clients;
  const std::size_t before = accepted();
  for (std::size_t i = 0; i < count; ++i) {
    clients.push_back(peers == 0 ? std::make_unique<TestClient>(port)
                                 : std::make_unique<TestClient>(port, PeerAddress(i % peers).c_str()));
    WaitUntil([&] { return accepted() >= before + i + 1; }, 10s, 100us);
  }
  return clients;
}

}  // namespace lumivo::testing
