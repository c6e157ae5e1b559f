/*
 * Fits the target file functions to Windows, where the read-only attribute is the only permission
 * looked at and the replacement takes over none. Failures come back as errno values through
 * LastErrno.
 */
#include "core/platform/fs/target_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/fs/win32_errors.h"

namespace lumivo::fs {

TargetFile InspectTarget(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return {};
  }
  return {true, (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u};
}

FileDescriptor CreateReplacement(const std::filesystem::path& path, const TargetFile&, int& error) {
  return CreateNewFile(path, error);
}

void ApplyTargetPermissions(NativeFile, const TargetFile&) noexcept {}

void KeepTargetPermissions(const std::filesystem::path&, const TargetFile&) noexcept {}

int RemoveFile(const std::filesystem::path& path) noexcept { return ::DeleteFileW(path.c_str()) ? 0 : LastErrno(); }

std::int64_t WriteSome(NativeFile file, const char* data, std::size_t size) {
  DWORD written = 0;
  // WriteFile takes a 32-bit count, so one call is capped at 1 GiB: for 3 GiB it writes at most
  // the first third, and the caller must continue from the returned count.
  if (!::WriteFile(file, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &written, nullptr)) {
    errno = LastErrno();
    return -1;
  }
  return written;
}

}  // namespace lumivo::fs
