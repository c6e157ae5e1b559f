/*
 * Carries the permission bits of a file over to the one that replaces it. InspectTarget takes the
 * bits, CreateReplacement applies them at creation, and the two later functions apply them again
 * by descriptor or by name; all of them leave the mode alone when there was no target.
 */
#include "core/platform/fs/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumivo::fs {

TargetFile InspectTarget(const std::filesystem::path& path) {
  struct stat status {};
  // Any stat failure counts as no target, not just a missing file.
  if (::stat(path.c_str(), &status) != 0) {
    return {};
  }
  return {true, static_cast<std::uint32_t>(status.st_mode & 0777)};
}

FileDescriptor CreateReplacement(const std::filesystem::path& path, const TargetFile& target, int& error) {
  // With no target, 0666 is narrowed by the umask as for any new file. fchmod below ignores the
  // umask, so a target's 0664 arrives whole.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, target.exists ? 0600 : 0666));
  if (!file) {
    error = errno;
    return file;
  }
  error = 0;
  if (target.exists) {
    ::fchmod(file.get(), static_cast<mode_t>(target.permissions));
  }
  return file;
}

void ApplyTargetPermissions(NativeFile file, const TargetFile& target) noexcept {
  if (target.exists) {
    ::fchmod(file, static_cast<mode_t>(target.permissions));
  }
}

void KeepTargetPermissions(const std::filesystem::path& path, const TargetFile& target) noexcept {
  if (target.exists) {
    ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(target.permissions), AT_SYMLINK_NOFOLLOW);
  }
}

int RemoveFile(const std::filesystem::path& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

std::int64_t WriteSome(NativeFile file, const char* data, std::size_t size) { return ::write(file, data, size); }

}  // namespace lumivo::fs
