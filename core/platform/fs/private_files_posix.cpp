/*
 * Locates the configuration folder, and reads and writes files that group and others have no
 * access to. ReadPrivateFile opens the file first and judges what it opened, reporting through a
 * state and a problem text. WritePrivateFile fills a temporary file beside the target and gives it
 * the final name only as its last step, throwing on failures other than a taken name.
 */
#include "core/platform/fs/private_files.h"

#include "core/platform/fs/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace lumivo::fs {

std::filesystem::path ConfigFolder() {
  // An empty or relative XDG_CONFIG_HOME is to be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "lumivo";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "lumivo";
  }
  throw std::runtime_error("The configuration folder is unknown: neither XDG_CONFIG_HOME nor HOME names a folder.");
}

void MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) {
    return;
  }
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path());
  }
  // Mode 0700 goes to this last folder alone; missing parents get the default mode. EEXIST is
  // tolerated because another process may create the folder after the check above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::filesystem::filesystem_error("cannot create the folder", folder,
                                            std::error_code(errno, std::generic_category()));
  }
}

PrivateFile ReadPrivateFile(const std::filesystem::path& path, std::size_t limit) {
  PrivateFile result;
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    // A missing file is no error: the result goes back as constructed, without a problem text.
    if (errno == ENOENT) {
      return result;
    }
    result.state = PrivateFileState::Unreadable;
    result.problem = errno == ELOOP ? "it is a symbolic link" : std::generic_category().message(errno);
    return result;
  }
  struct stat status {};
  // The checks use the open descriptor, so swapping the name after the open cannot change which
  // file is judged and read.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    result.state = PrivateFileState::Unreadable;
    result.problem = "it is not a regular file";
    return result;
  }
  if (status.st_uid != ::geteuid()) {
    result.state = PrivateFileState::NotPrivate;
    result.problem = "it belongs to another user";
    return result;
  }
  // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
  if ((status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    result.state = PrivateFileState::NotPrivate;
    result.problem = std::string("its mode is ") + mode + "; it must be 0600 (chmod 600)";
    return result;
  }
  // The extra byte reveals a longer file: with a limit of 10, a count of 11 sets `more` and is cut
  // to 10, while a count of 10 leaves `more` false.
  result.bytes.resize(limit + 1);
  std::size_t done = 0;
  try {
    done = Read(file.get(), result.bytes.data(), result.bytes.size());
  } catch (const std::system_error& error) {
    result.state = PrivateFileState::Unreadable;
    result.problem = error.code().message();
    result.bytes.clear();
    return result;
  }
  result.more = done > limit;
  result.bytes.resize(done > limit ? limit : done);
  result.state = PrivateFileState::Read;
  return result;
}

bool WritePrivateFile(const std::filesystem::path& path, std::string_view bytes, bool replace) {
  std::random_device random;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".new-%08x", static_cast<unsigned>(random()));
  std::filesystem::path temporary = path;
  temporary += suffix;
  // Owner-only from the start: there is no moment at which others may open it.
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    throw std::system_error(errno, std::generic_category(), "create " + temporary.string());
  }
  // The error number is passed in, so it is taken before unlink can change errno.
  const auto fail = [&temporary](int error, const char* what) {
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), what);
  };
  try {
    WriteAll(file.get(), bytes.data(), bytes.size());
  } catch (const std::system_error& error) {
    fail(error.code().value(), "write");
  }
  // The data must be on disk before the name is published, or a crash could leave `path` naming an
  // incomplete file.
  if (::fsync(file.get()) != 0) {
    fail(errno, "fsync");
  }
  if (const int error = file.Close(); error != 0) {
    fail(error, "close");
  }
  if (replace) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      fail(errno, "rename");
    }
    return true;
  }
  // A link fails when the name is taken, where a rename would replace.
  const bool published = ::link(temporary.c_str(), path.c_str()) == 0;
  // Saved before unlink, which may overwrite errno. EEXIST then becomes a false return instead of
  // an exception.
  const int error = errno;
  ::unlink(temporary.c_str());
  if (!published && error != EEXIST) {
    throw std::system_error(error, std::generic_category(), "link " + path.string());
  }
  return published;
}

}  // namespace lumivo::fs
