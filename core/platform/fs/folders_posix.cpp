#include "core/platform/fs/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace lumivo::fs {

FolderState CheckFolderForNewFile(const std::filesystem::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    switch (errno) {
      case ENOENT:
        return FolderState::Missing;
      case ENOTDIR:
        return FolderState::NotAFolder;
      default:  // cannot be searched, a loop of links, ...
        return FolderState::NotWritable;
    }
  }
  if (!S_ISDIR(status.st_mode)) {
    return FolderState::NotAFolder;
  }
  // The effective ids decide, as they do when the file is created; a folder
  // that cannot be searched cannot take a new file either.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return FolderState::NotWritable;
  }
  // The bits do not tell everything: /proc and /sys let root pass them and
  // refuse every new file. Only a file made there tells; it goes at once.
  std::string probe = (folder / ".lumivo-probe-XXXXXX").string();
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    return FolderState::NotWritable;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return FolderState::Writable;
}

}  // namespace lumivo::fs
