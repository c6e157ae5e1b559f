/*
 * Carries out the same file operations with Win32 handles. Failures are translated to errno's
 * numbering, returned by the calls that open or close and thrown by those that read or write. Read
 * and ReadAt share Fill, where a null `offset` means reading on from the handle's own position.
 * Transfers are cut into pieces and repeated until the whole size is done or, for reads, the data
 * ends.
 */
#include "core/platform/fs/file_descriptor.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "core/platform/fs/win32_errors.h"

namespace lumivo::fs {
namespace {

// ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kMostPerCall = 1u << 30;

// Takes the code as an argument because the caller must fetch it before another call can replace
// it; translated, it fits generic_category.
[[noreturn]] void ThrowLast(const char* what, DWORD error) {
  throw std::system_error(ErrnoFromWin32(error), std::generic_category(), what);
}

// Reads until `size` bytes or the end; `offset` when given is where to start.
std::size_t Fill(NativeFile fd, char* buffer, std::size_t size, const std::uint64_t* offset) {
  std::size_t filled = 0;
  while (filled < size) {
    // The minimum is taken in size_t, before the cast, so a large size is not cut to its low 32
    // bits: 2.5 GiB goes as 1, 1 and 0.5 GiB.
    const DWORD want = static_cast<DWORD>(std::min(size - filled, kMostPerCall));
    DWORD got = 0;
    OVERLAPPED at{};
    if (offset != nullptr) {
      const std::uint64_t position = *offset + filled;
      // ReadFile takes the position in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
      // 1.
      at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
    }
    if (!::ReadFile(fd, buffer + filled, want, &got, offset != nullptr ? &at : nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
        break;  // the end of a file read by offset, or of a pipe
      }
      ThrowLast("read", error);
    }
    // At the end of a file read in order, ReadFile succeeds with no bytes; without this the loop
    // would not end.
    if (got == 0) {
      break;
    }
    filled += got;
  }
  return filled;
}

FileDescriptor Open(const std::filesystem::path& path, DWORD access, DWORD disposition, int& error) {
  // No security attributes: the handle is not inherited.
  FileDescriptor file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  error = file ? 0 : LastErrno();
  return file;
}

}  // namespace

int CloseNativeFile(NativeFile file) noexcept { return ::CloseHandle(file) ? 0 : LastErrno(); }

std::size_t Read(NativeFile fd, char* buffer, std::size_t size) { return Fill(fd, buffer, size, nullptr); }

std::size_t ReadAt(NativeFile fd, std::uint64_t offset, char* buffer, std::size_t size) {
  return Fill(fd, buffer, size, &offset);
}

void WriteAll(NativeFile fd, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD want = static_cast<DWORD>(std::min(size, kMostPerCall));
    DWORD written = 0;
    if (!::WriteFile(fd, data, want, &written, nullptr)) {
      ThrowLast("write", ::GetLastError());
    }
    data += written;
    size -= written;
  }
}

FileDescriptor OpenForReading(const std::filesystem::path& path, int& error) {
  return Open(path, GENERIC_READ, OPEN_EXISTING, error);
}

FileDescriptor CreateNewFile(const std::filesystem::path& path, int& error) {
  return Open(path, GENERIC_WRITE, CREATE_NEW, error);
}

FileDescriptor CreateOrTruncateFile(const std::filesystem::path& path, int& error) {
  return Open(path, GENERIC_WRITE, CREATE_ALWAYS, error);
}

}  // namespace lumivo::fs
