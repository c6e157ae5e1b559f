#include "core/platform/fs/small_files.h"

#include "core/platform/fs/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace lumivo::fs {

std::optional<FileHead> ReadRegularFileHead(const std::filesystem::path& path, std::size_t limit) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // One byte past the limit tells whether there is more, also when the file
  // grew after the fstat.
  FileHead head;
  head.bytes.resize(limit + 1);
  std::size_t done = 0;
  try {
    done = Read(file.get(), head.bytes.data(), head.bytes.size());
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  head.more = done > limit;
  head.bytes.resize(done > limit ? limit : done);
  return head;
}

std::optional<ReplaceError> ReplaceWithNewFile(const std::filesystem::path& path, std::string_view bytes) {
  // A failed removal (nothing there, or no right to remove) shows in the
  // exclusive creation that follows.
  ::unlink(path.c_str());
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) {
    return ReplaceError::CannotCreate;
  }
  bool written = true;
  try {
    WriteAll(file.get(), bytes.data(), bytes.size());
  } catch (const std::system_error&) {
    written = false;
  }
  // The close may report a write that failed late.
  const bool closed = file.Close() == 0;
  if (!written || !closed) {
    return ReplaceError::CannotWrite;
  }
  return std::nullopt;
}

}  // namespace lumivo::fs
