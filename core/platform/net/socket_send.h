#pragma once

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>

#include "core/platform/fs/file_descriptor.h"

// Sending on a non-blocking connected socket without Asio's buffers: a file's
// bytes straight from the file system where the system can, and bytes from
// memory without ever raising a signal (a peer that went away is an error).
namespace lumivo::net {

using NativeSocket = asio::ip::tcp::socket::native_handle_type;

// Sends up to `count` bytes of `file` from `offset` (the file's own offset is
// neither used nor moved). Returns the count sent, 0 at the file's end, or -1
// with errno set: EAGAIN when the socket has no room, EINVAL or ENOSYS where
// the system cannot send from this file (Windows, some file systems), which
// calls for a copy through memory with SendBytes.
std::int64_t SendFromFile(NativeSocket socket, fs::NativeFile file, std::uint64_t offset, std::size_t count);

// Sends up to `count` bytes. Returns the count sent, or -1 with errno set
// (EAGAIN when the socket has no room).
std::int64_t SendBytes(NativeSocket socket, const char* data, std::size_t count);

// A second descriptor of a connected socket, closed with this object. A worker
// thread sends through it while the connection's own may be closed meanwhile
// (a stop resets connections on their own threads): the number the worker
// uses then never names another connection. Not valid where the system makes
// none; there SendFromFile sends nothing either (Windows).
class SocketDuplicate {
 public:
  explicit SocketDuplicate(NativeSocket socket);
  ~SocketDuplicate();
  SocketDuplicate(const SocketDuplicate&) = delete;
  SocketDuplicate& operator=(const SocketDuplicate&) = delete;

  bool Valid() const { return valid_; }
  NativeSocket Get() const { return socket_; }

 private:
  NativeSocket socket_;
  bool valid_;
};

}  // namespace lumivo::net
