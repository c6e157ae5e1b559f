#include "core/platform/net/socket_send.h"

#include <winsock2.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace lumivo::net {
namespace {

int ErrnoFromWinsock(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINTR:
      return EINTR;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAESHUTDOWN:
    case WSAENOTCONN:
      return EPIPE;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAENOTSOCK:
      return EBADF;
    default:
      return EIO;
  }
}

}  // namespace

// TransmitFile would send from the file, but it blocks or wants overlapped
// I/O; the copy through memory is what the callers fall back to.
std::int64_t SendFromFile(NativeSocket, fs::NativeFile, std::uint64_t, std::size_t) {
  errno = ENOSYS;
  return -1;
}

// Winsock raises no signal on a broken connection.
std::int64_t SendBytes(NativeSocket socket, const char* data, std::size_t count) {
  const int n = ::send(socket, data, static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  if (n == SOCKET_ERROR) {
    errno = ErrnoFromWinsock(::WSAGetLastError());
    return -1;
  }
  return n;
}

// Nothing to duplicate for: SendFromFile sends nothing here.
SocketDuplicate::SocketDuplicate(NativeSocket socket) : socket_(socket), valid_(false) {}

SocketDuplicate::~SocketDuplicate() = default;

}  // namespace lumivo::net
