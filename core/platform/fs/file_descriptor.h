#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace lumivo::fs {

// What the system hands out for an open file: a descriptor number on POSIX, a
// HANDLE on Windows.
#if defined(_WIN32)
using NativeFile = void*;
inline NativeFile NoFile() { return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }
// Some calls report failure with INVALID_HANDLE_VALUE, others with null.
inline bool IsOpen(NativeFile fd) { return fd != NoFile() && fd != nullptr; }
#else
using NativeFile = int;
constexpr NativeFile NoFile() { return -1; }
constexpr bool IsOpen(NativeFile fd) { return fd >= 0; }
#endif

// Closes `file`; 0 or the error number (errno's numbering on both systems).
int CloseNativeFile(NativeFile file) noexcept;

// An open file that closes itself; NoFile() when it holds none. The destructor
// and Reset() close without a word; a file written for keeping is closed with
// Close(), whose error counts.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(NativeFile fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, NoFile())) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, NoFile());
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }

  NativeFile get() const { return fd_; }
  explicit operator bool() const { return IsOpen(fd_); }

  void Reset() {
    if (*this) {
      (void)CloseNativeFile(fd_);
    }
    fd_ = NoFile();
  }

  // Closes the file; returns 0, or the error number of a failed close, which
  // on some file systems is the first news of a write that failed late. The
  // file is released either way (a close is never retried). 0 when it holds
  // none.
  [[nodiscard]] int Close() {
    if (!*this) {
      fd_ = NoFile();
      return 0;
    }
    return CloseNativeFile(std::exchange(fd_, NoFile()));
  }

 private:
  NativeFile fd_ = NoFile();
};

// Reads from `fd` at its file offset until `size` bytes or the end of the file;
// returns the count. Throws std::system_error when a read fails.
std::size_t Read(NativeFile fd, char* buffer, std::size_t size);

// Reads from `fd` at `offset` until `size` bytes or the end of the file; returns
// the count. POSIX neither uses nor moves the file offset; Windows leaves it
// past the bytes read, so a file is read either by offset or in order, not
// both. Throws std::system_error when a read fails.
std::size_t ReadAt(NativeFile fd, std::uint64_t offset, char* buffer, std::size_t size);

// Writes all of `data` to `fd` at its file offset. Throws std::system_error
// when a write fails.
void WriteAll(NativeFile fd, const char* data, std::size_t size);

// Opening files by name: binary, never inherited by child processes; Windows
// shares them for reading and writing as POSIX would, and for deleting, so
// that a file being served can still be replaced. Each returns none with
// `error` set (errno's numbering) when the file cannot be opened.

// For reading.
FileDescriptor OpenForReading(const std::filesystem::path& path, int& error);

// A new file for writing; fails with EEXIST when the name is taken (a link
// under the name counts as taken, so nothing is written through it).
FileDescriptor CreateNewFile(const std::filesystem::path& path, int& error);

// For writing from the start: created when missing, emptied when present.
FileDescriptor CreateOrTruncateFile(const std::filesystem::path& path, int& error);

}  // namespace lumivo::fs
