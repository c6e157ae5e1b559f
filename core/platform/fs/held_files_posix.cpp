#include "core/platform/fs/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kUniqueLength = 6;

std::string UniqueSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(kUniqueLength, 'X');
  for (char& letter : suffix) {
    letter = kLetters[pick(generator)];
  }
  return suffix;
}

bool IsHeldName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kUniqueLength && name.starts_with(prefix);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

HeldFile CreateHeldFile(const stdfs::path& folder, std::string_view prefix) {
  // A removal by a starting process can fall between the creation and the
  // lock; it unlinks under the lock, so a file found unlinked once locked is
  // made anew.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = (folder / (std::string(prefix) + UniqueSuffix())).string();
    // 0666: the umask decides, as for any file a program creates.
    FileDescriptor file(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      if (errno == EEXIST) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "create scratch file");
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
    return {std::move(file), stdfs::path(std::move(name))};
  }
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "scratch file");
}

void ShowHeldFile(NativeFile /*file*/) noexcept {}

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
