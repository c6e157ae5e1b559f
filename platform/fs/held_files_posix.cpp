#include "platform/fs/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

// The six characters of mkstemp.
constexpr std::size_t kUniqueLength = 6;

bool IsHeldName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kUniqueLength && name.starts_with(prefix);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

HeldFile CreateHeldFile(const stdfs::path& folder, std::string_view prefix) {
  // A removal by a starting process can fall between the creation and the
  // lock; it unlinks under the lock, so a file found unlinked once locked is
  // made anew.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = (folder / (std::string(prefix) + "XXXXXX")).string();
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file) {
      throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    int locked = 0;
    while ((locked = ::flock(file.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat info {};
    if (locked != 0 || ::fstat(file.get(), &info) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      throw std::system_error(error, std::generic_category(), "flock");
    }
    if (info.st_nlink == 0) {
      continue;
    }
    // The permissions a plainly created file would have.
    ::fchmod(file.get(), 0644);
    return {std::move(file), stdfs::path(std::move(name))};
  }
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "scratch file");
}

std::size_t RemoveUnheldFiles(const stdfs::path& folder, std::string_view prefix) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return 0;
  }
  const int dir = ::dirfd(listing);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsHeldName(name, prefix)) {
      continue;
    }
    const FileDescriptor file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;  // in use (or gone)
    }
    // Still the file under that name: unlinked while the lock is held, so a
    // process that has just created it sees that once it gets the lock.
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named) &&
        ::unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  ::closedir(listing);
  return removed;
}

}  // namespace lumivo::fs
