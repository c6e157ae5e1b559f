#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace lumivo::fs {

// An open POSIX file descriptor that closes itself; -1 when it holds none.
// The destructor and Reset() close without a word; a file written for keeping
// is closed with Close(), whose error counts.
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

  // Closes the descriptor; returns 0, or the error number of a failed close,
  // which on some file systems is the first news of a write that failed late.
  // The descriptor is released either way (a close is never retried). 0 when
  // it holds none.
  [[nodiscard]] int Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Reads from `fd` at its file offset until `size` bytes or the end of the file;
// returns the count. Throws std::system_error when a read fails.
std::size_t Read(int fd, char* buffer, std::size_t size);

// Reads from `fd` at `offset` (its file offset is neither used nor moved) until
// `size` bytes or the end of the file; returns the count. Throws
// std::system_error when a read fails.
std::size_t ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t size);

// Writes all of `data` to `fd` at its file offset. Throws std::system_error
// when a write fails.
void WriteAll(int fd, const char* data, std::size_t size);

}  // namespace lumivo::fs
