#include "core/platform/fs/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  return FolderState::Writable;
}

}  // namespace lumivo::fs
