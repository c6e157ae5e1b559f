#include "core/platform/fs/folders.h"

#include <windows.h>

namespace lumivo::fs {

// Windows decides the right to create a file by the folder's access list,
// which only the creation itself tells reliably: a folder is taken as
// writable here, and a refused creation reports itself.
FolderState CheckFolderForNewFile(const std::filesystem::path& folder) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderState::Missing
                                                                          : FolderState::NotWritable;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FolderState::Writable : FolderState::NotAFolder;
}

}  // namespace lumivo::fs
