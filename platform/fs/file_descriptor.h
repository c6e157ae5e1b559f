#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace lumivo::fs {

// An open POSIX file descriptor that closes itself; -1 when it holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  void Reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

// Reads from `fd` at `offset` (its file offset is neither used nor moved) until
// `size` bytes or the end of the file; returns the count. Throws
// std::system_error when a read fails.
std::size_t ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t size);

// Writes all of `data` to `fd` at its file offset. Throws std::system_error
// when a write fails.
void WriteAll(int fd, const char* data, std::size_t size);

}  // namespace lumivo::fs
