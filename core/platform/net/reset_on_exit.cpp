/*
 * Goes through the process's open descriptors and sets a zero linger time on connected stream
 * sockets, so that closing a TCP one sends a reset.
 */
#include "core/platform/net/reset_on_exit.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdlib>

namespace lumivo::net {
namespace {

void ResetIfConnected(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  // getsockopt fails on files and pipes, which is how descriptors that are not sockets drop out.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return;
  }
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return;  // a listener, or not connected
  }
  // Linger on, with zero seconds: close discards unsent data instead of delivering it.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

void ResetConnectionsOnExit() noexcept {
  // The open descriptors as the system lists them; every possible one where it
  // does not.
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      // Skips "." and "..", which are not numbers, and the descriptor of the listing itself.
      if (end != entry->d_name && *end == '\0' && fd != own) {
        ResetIfConnected(static_cast<int>(fd));
      }
    }
    ::closedir(listing);
    return;
  }
  rlimit limit{};
  // Without a usable limit, 65536 descriptors are tried.
  const rlim_t count =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 0; fd < count; ++fd) {
    ResetIfConnected(static_cast<int>(fd));
  }
}

}  // namespace lumivo::net
