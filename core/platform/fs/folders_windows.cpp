#include "core/platform/fs/folders.h"

#include <windows.h>

#include <string>

namespace lumivo::fs {

// Windows decides the right to create a file by the folder's access list,
// which only the creation itself tells reliably: a hidden file is made there
// and goes again as its handle closes.
FolderState CheckFolderForNewFile(const std::filesystem::path& folder) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderState::Missing
                                                                          : FolderState::NotWritable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return FolderState::NotAFolder;
  }
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    const std::wstring name = L".lumivo-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
    const HANDLE probe = ::CreateFileW((folder / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      ::CloseHandle(probe);
      return FolderState::Writable;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) {
      return FolderState::NotWritable;
    }
  }
  return FolderState::NotWritable;
}

}  // namespace lumivo::fs
