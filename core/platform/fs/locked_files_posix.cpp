#include "core/platform/fs/locked_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace lumivo::fs {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int LockWaiting(int fd) {
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

std::optional<LockedFile> LockedFile::Create(const std::filesystem::path& namePrefix, unsigned mode,
                                             std::error_code& error) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[kLockedNameUniqueLength + 1];
    std::snprintf(unique, sizeof unique, "%08x", static_cast<unsigned>(random()));
    std::filesystem::path path = namePrefix;
    path += unique;
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!file) {
      if (errno == EEXIST) {
        continue;
      }
      error = LastError();
      return std::nullopt;
    }
    // A run that removes stale files may take the lock between the creation
    // and ours; it removes under the lock, so a file found without a name once
    // locked is made anew.
    struct stat status {};
    if (LockWaiting(file.get()) != 0 || ::fstat(file.get(), &status) != 0) {
      error = LastError();
      ::unlink(path.c_str());
      return std::nullopt;
    }
    if (status.st_nlink == 0) {
      continue;
    }
    error.clear();
    return LockedFile(std::move(file), std::move(path));
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

std::error_code LockedFile::Close() {
  if (!file_) {
    return {};
  }
  // The lock belongs to the open file, not to one descriptor: a duplicate keeps
  // it while the descriptor that was written through is closed and its error
  // looked at.
  FileDescriptor keeper(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
  const int error = file_.Close();
  file_ = std::move(keeper);
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

std::error_code LockedFile::MoveTo(const std::filesystem::path& target) {
  // Renamed while still locked, so that no run removing stale files can take
  // it away between the two.
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const std::error_code error = LastError();
    file_.Reset();
    path_.clear();  // never delete what may be the only copy of the bytes
    return error;
  }
  path_.clear();
  const int error = file_.Close();
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

void LockedFile::Remove() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  file_.Reset();
}

std::vector<std::string> RemoveStaleLockedFiles(const std::filesystem::path& folder, std::string_view namePrefix) {
  std::vector<std::string> removed;
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) {
    return removed;
  }
  const int dir = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsLockedFileName(name, namePrefix)) {
      continue;
    }
    const FileDescriptor file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;  // in use, or gone, or not ours to open
    }
    // Still the file under that name, and removed while the lock is held, so
    // that a run that has just created it notices once it gets the lock.
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named) &&
        ::unlinkat(dir, name.c_str(), 0) == 0) {
      removed.push_back(name);
    }
  }
  ::closedir(listing);
  return removed;
}

}  // namespace lumivo::fs
