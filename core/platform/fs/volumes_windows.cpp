/*
 * Lists the drive roots Windows reports, as UTF-8 texts.
 */
#include "core/platform/fs/volumes.h"

#include "core/platform/fs/utf8_path.h"

#include <windows.h>

#include <cwchar>
#include <iterator>

namespace lumivo::fs {

std::vector<std::string> Volumes() {
  // "C:\<NUL>D:\<NUL><NUL>"
  wchar_t buffer[512];
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buffer)), buffer);
  std::vector<std::string> drives;
  // Zero means the call failed, and a length of 512 or more that the list did not fit; both give
  // an empty result.
  if (length == 0 || length >= std::size(buffer)) return drives;
  for (const wchar_t* drive = buffer; *drive != L'\0'; drive += std::wcslen(drive) + 1) {
    drives.push_back(Utf8FromPath(std::filesystem::path(drive)));
  }
  return drives;
}

}  // namespace lumivo::fs
