/*
 * Sends file and memory bytes by single system calls, whose result and errno reach the caller
 * unchanged.
 */
#include "core/platform/net/socket_send.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivo::net {

std::int64_t SendFromFile(NativeSocket socket, fs::NativeFile file, std::uint64_t offset, std::size_t count) {
  off_t at = static_cast<off_t>(offset);
  return ::sendfile(socket, file, &at, count);
}

std::int64_t SendBytes(NativeSocket socket, const char* data, std::size_t count) {
  return ::send(socket, data, count, MSG_NOSIGNAL);
}

// The class declares socket_ before valid_, so it is set when valid_ tests it; a failed fcntl
// gives -1.
SocketDuplicate::SocketDuplicate(NativeSocket socket)
    : socket_(::fcntl(socket, F_DUPFD_CLOEXEC, 0)), valid_(socket_ >= 0) {}

SocketDuplicate::~SocketDuplicate() {
  if (valid_) {
    ::close(socket_);
  }
}

}  // namespace lumivo::net
