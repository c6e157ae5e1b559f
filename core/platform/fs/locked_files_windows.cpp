#include "core/platform/fs/locked_files.h"

#include <windows.h>

#include <cstdio>
#include <random>
#include <utility>

#include "core/platform/fs/win32_errors.h"

// Windows holds a locked file with a byte-range lock far past its data (which
// covers none of it), taken on a handle shared for deleting so that the file
// can be renamed while open; the lock ends with the handle or the process.
namespace lumivo::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0u;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

std::error_code LastError() { return {LastErrno(), std::generic_category()}; }

bool Lock(HANDLE file, bool wait) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &at) != 0;
}

}  // namespace

// `mode` has no counterpart: the new file inherits the folder's access list.
std::optional<LockedFile> LockedFile::Create(const std::filesystem::path& namePrefix, unsigned /*mode*/,
                                             std::error_code& error) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[kLockedNameUniqueLength + 1];
    std::snprintf(unique, sizeof unique, "%08x", static_cast<unsigned>(random()));
    std::filesystem::path path = namePrefix;
    path += unique;
    FileDescriptor file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        continue;
      }
      error = {ErrnoFromWin32(code), std::generic_category()};
      return std::nullopt;
    }
    if (!Lock(file.get(), true)) {
      error = LastError();
      file.Reset();
      ::DeleteFileW(path.c_str());
      return std::nullopt;
    }
    error.clear();
    return LockedFile(std::move(file), std::move(path));
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

// The data is on its way once the writes returned; the handle (and with it the
// lock) stays until MoveTo or Remove, as on POSIX the duplicate does.
std::error_code LockedFile::Close() {
  if (!file_) {
    return {};
  }
  if (!::FlushFileBuffers(file_.get())) {
    return LastError();
  }
  return {};
}

std::error_code LockedFile::MoveTo(const std::filesystem::path& target) {
  if (!::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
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
  file_.Reset();
  if (!path_.empty()) {
    ::DeleteFileW(path_.c_str());
    path_.clear();
  }
}

std::vector<std::string> RemoveStaleLockedFiles(const std::filesystem::path& folder, std::string_view namePrefix) {
  std::vector<std::string> removed;
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(L".") : folder;
  WIN32_FIND_DATAW found{};
  const HANDLE listing = ::FindFirstFileW((where / L"*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    return removed;
  }
  do {
    const std::filesystem::path name(found.cFileName);
    const std::u8string text = name.u8string();
    const std::string utf8(reinterpret_cast<const char*>(text.data()), text.size());
    if (!IsLockedFileName(utf8, namePrefix) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    const FileDescriptor file(::CreateFileW((where / name).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !Lock(file.get(), false)) {
      continue;  // in use, or gone, or not ours to open
    }
    // Removed through the handle that holds the lock: the very file found
    // unlocked, whatever took its name meanwhile.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      removed.push_back(utf8);
    }
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return removed;
}

}  // namespace lumivo::fs
