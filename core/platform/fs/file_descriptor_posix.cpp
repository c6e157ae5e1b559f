/*
 * Carries out the file operations with plain POSIX calls. The three ways of opening differ only in
 * the flags they pass to Open, which reports failure as an error number, while both ways of
 * reading share the loop in Fill, which throws. Short reads and writes are continued, so a read
 * count below the size asked for means the end of the file.
 */
#include "core/platform/fs/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumivo::fs {
namespace {

// Calls `readSome(filled)` (a read into the buffer past the `filled` bytes)
// until `size` bytes, the end of the file or an error.
template <typename ReadSome>
std::size_t Fill(std::size_t size, ReadSome readSome) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = readSome(filled);
    // Interrupted before a byte was read: `filled` still holds, so the same call is made again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) {
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

FileDescriptor Open(const std::filesystem::path& path, int flags, int& error) {
  // The mode counts only with O_CREAT, and the umask is taken off it: 0666 under 022 gives 0644.
  FileDescriptor file(::open(path.c_str(), flags, 0666));
  error = file ? 0 : errno;
  return file;
}

}  // namespace

int CloseNativeFile(NativeFile file) noexcept { return ::close(file) == 0 ? 0 : errno; }

std::size_t Read(NativeFile fd, char* buffer, std::size_t size) {
  return Fill(size, [&](std::size_t filled) { return ::read(fd, buffer + filled, size - filled); });
}

std::size_t ReadAt(NativeFile fd, std::uint64_t offset, char* buffer, std::size_t size) {
  return Fill(size, [&](std::size_t filled) {
    // Asked for 4096 bytes at 100, a first read of 1000 is followed by one for 3096 at 1100.
    return ::pread(fd, buffer + filled, size - filled, static_cast<off_t>(offset + filled));
  });
}

void WriteAll(NativeFile fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw std::system_error(errno, std::generic_category(), "write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

FileDescriptor OpenForReading(const std::filesystem::path& path, int& error) {
  return Open(path, O_RDONLY | O_CLOEXEC, error);
}

FileDescriptor CreateNewFile(const std::filesystem::path& path, int& error) {
  return Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, error);
}

FileDescriptor CreateOrTruncateFile(const std::filesystem::path& path, int& error) {
  return Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, error);
}

}  // namespace lumivo::fs
