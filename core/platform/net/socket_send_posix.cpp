#include "core/platform/net/socket_send.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

namespace lumivo::net {

std::int64_t SendFromFile(NativeSocket socket, fs::NativeFile file, std::uint64_t offset, std::size_t count) {
  off_t at = static_cast<off_t>(offset);
  return ::sendfile(socket, file, &at, count);
}

std::int64_t SendBytes(NativeSocket socket, const char* data, std::size_t count) {
  return ::send(socket, data, count, MSG_NOSIGNAL);
}

}  // namespace lumivo::net
