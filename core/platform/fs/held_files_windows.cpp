/*
 * Creates uniquely named files held by a lock on one byte, and clears away those that nothing
 * locks any more. Creation waits for the lock, while removal only tries it and skips a file whose
 * byte is taken. Both must use the same byte and the same length of the unique part, or removal
 * would overlook files or miss the lock.
 */
#include "core/platform/fs/held_files.h"

#include <windows.h>

#include <random>
#include <string>
#include <system_error>

#include "core/platform/fs/win32_errors.h"

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kUniqueLength = 6;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte that holds a file: far past any data, so that the lock (which
// Windows enforces on reads and writes of other handles) covers none of it.
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0u;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

// With `wait` the call blocks until the byte is free; without it, a lock held through another
// handle makes it fail at once.
bool Hold(HANDLE file, bool wait) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return ::LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

std::wstring UniquePart() {
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The bounds are inclusive and the array ends with a null: 62 letters and digits give a size of
  // 63, so the highest index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
  std::wstring part;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    part += kLetters[pick(random)];
  }
  return part;
}

stdfs::path PrefixPath(std::string_view prefix) {
  return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(prefix.data()), prefix.size()));
}

}  // namespace

HeldFile CreateHeldFile(const stdfs::path& folder, std::string_view prefix) {
  const std::wstring start = PrefixPath(prefix).native();
  const DWORD attributes = prefix.starts_with('.') ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  for (int attempt = 0; attempt < 100; ++attempt) {
    stdfs::path path = folder / (start + UniquePart());
    // Shared for deleting, so that the file can be renamed while open.
    FileDescriptor file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                      CREATE_NEW, attributes, nullptr));
    if (!file) {
      const DWORD error = ::GetLastError();
      // A taken name only costs another try with a new unique part; other errors end the search at
      // once.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      throw std::system_error(ErrnoFromWin32(error), std::generic_category(), "scratch file");
    }
    if (!Hold(file.get(), true)) {
      // Read before the clean-up, whose own calls may overwrite the last error.
      const int error = LastErrno();
      file.Reset();
      ::DeleteFileW(path.c_str());
      throw std::system_error(error, std::generic_category(), "LockFileEx");
    }
    return {std::move(file), std::move(path)};
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "scratch file");
}

void ShowHeldFile(NativeFile file) noexcept {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info) ||
      (info.FileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0) {
    return;
  }
  // Times of 0 stay as they are.
  FILE_BASIC_INFO shown{};
  shown.FileAttributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  // Zero would tell the call to leave the attributes unchanged, and the file would stay hidden. A
  // file that is only hidden goes from 0x2 to 0 and then to 0x80.
  if (shown.FileAttributes == 0) {
    shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  ::SetFileInformationByHandle(file, FileBasicInfo, &shown, sizeof shown);
}

std::size_t RemoveUnheldFiles(const stdfs::path& folder, std::string_view prefix) {
  const std::wstring start = PrefixPath(prefix).native();
  WIN32_FIND_DATAW found{};
  const HANDLE listing = ::FindFirstFileW((folder / (start + L"*")).c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    return 0;
  }
  std::size_t removed = 0;
  do {
    const std::wstring name = found.cFileName;
    // The pattern also finds names of other lengths: with a prefix of 5 characters, only names of
    // 11 pass. The `continue` still evaluates the loop condition, which fetches the next entry.
    if (name.size() != start.size() + kUniqueLength || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    // Opens a link itself rather than its target; DELETE access is needed for the disposition set
    // below.
    const FileDescriptor file(::CreateFileW((folder / name).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !Hold(file.get(), false)) {
      continue;  // in use (or gone)
    }
    // Removed through the handle that holds it: the very file that was found
    // unheld, whatever meanwhile took its name.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      ++removed;
    }
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return removed;
}

}  // namespace lumivo::fs
