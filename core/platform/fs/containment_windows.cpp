#include "core/platform/fs/containment.h"

#include <windows.h>

#include <array>
#include <cerrno>
#include <cwctype>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/fs/win32_errors.h"
#include "core/platform/fs/windows_path_text.h"
#include "core/platform/fs/working_directory.h"

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A UTF-8 text as a path; empty for an empty text, a NUL byte or broken UTF-8.
std::optional<stdfs::path> FromUtf8(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  try {
    return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `text` made absolute against `base` by its text (windows_path_text.h).
std::optional<std::wstring> Absolute(std::string_view text, const stdfs::path& base) {
  const auto path = FromUtf8(text);
  return path ? AbsoluteWindowsPath(path->native(), base.native()) : std::nullopt;
}

// How two paths' names are compared. Texts from a peer or the user name a
// folder as Windows looks names up: without regard to case. Final paths come
// from the file system, which spells each name as it is stored; compared
// exactly, so that on a case-sensitive folder (wine, WSL's folders, some
// shares) a sibling "SHARE" is not taken for "share".
enum class Names { kAsTyped, kAsStored };

bool SameNames(std::wstring_view a, std::wstring_view b, Names names) {
  if (names == Names::kAsStored) {
    return a == b;
  }
  return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The part of `path` below `folder` ("x\y"), when there is one.
std::optional<std::wstring> RestBeneath(std::wstring_view folder, std::wstring_view path, Names names) {
  std::wstring prefix(folder);
  if (prefix.empty()) {
    return std::nullopt;
  }
  if (prefix.back() != L'\\') {
    prefix += L'\\';
  }
  if (path.size() <= prefix.size() || !SameNames(path.substr(0, prefix.size()), prefix, names)) {
    return std::nullopt;
  }
  return std::wstring(path.substr(prefix.size()));
}

// Names of devices in every folder, with or without an extension ("nul.txt"
// too): CON, PRN, AUX, NUL, the console's CONIN$ and CONOUT$, CLOCK$, and
// COM and LPT with a digit 0-9 or a superscript 1-3.
bool IsDeviceName(std::wstring_view name) {
  std::wstring stem(name.substr(0, name.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') {
    stem.pop_back();
  }
  for (auto& c : stem) {
    c = static_cast<wchar_t>(std::towupper(c));
  }
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"}) {
    if (stem == device) {
      return true;
    }
  }
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' || stem[3] == L'\u00B3');
}

// Names that Windows would read as something else than the file they seem to
// name: an alternate data stream ("x:stream"), a device, or a name whose
// trailing dots and spaces Windows drops ("x." opens "x").
bool HasRefusedName(std::wstring_view rest) {
  while (!rest.empty()) {
    const auto slash = rest.find(L'\\');
    const auto name = rest.substr(0, slash);
    if (name.empty() || name.find(L':') != std::wstring_view::npos || name.back() == L'.' || name.back() == L' ' ||
        IsDeviceName(name)) {
      return true;
    }
    if (slash == std::wstring_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  return false;
}

// The path the file system gives for what `file` is open on, in the plain
// "c:\x" or "\\server\share\x" form.
std::optional<std::wstring> FinalPath(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      return std::nullopt;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  if (buffer.starts_with(L"\\\\?\\UNC\\")) {
    buffer.replace(0, 8, L"\\\\");
  } else if (buffer.starts_with(L"\\\\?\\")) {
    buffer.erase(0, 4);
  }
  return buffer;
}

// Attributes only, for a folder as well as a file.
HANDLE OpenForAttributes(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Keeps `file` only when it is a regular file on a disk.
int KeepRegularFile(FileDescriptor& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    file.Reset();
    return ENXIO;
  }
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    const int error = LastErrno();
    file.Reset();
    return error;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.Reset();
    return EISDIR;
  }
  return 0;
}

}  // namespace

std::optional<stdfs::path> ResolvePath(std::string_view text, const stdfs::path& base) {
  const auto absolute = Absolute(text, base);
  if (!absolute) {
    return std::nullopt;
  }
  // The longest part that exists, as the file system names it (links
  // followed), then the rest as written.
  std::wstring existing = *absolute;
  std::wstring missing;
  for (;;) {
    const FileDescriptor handle(OpenForAttributes(existing));
    if (handle) {
      auto final = FinalPath(handle.get());
      if (!final) {
        return std::nullopt;
      }
      if (!missing.empty() && final->back() != L'\\') {
        *final += L'\\';
      }
      return stdfs::path(*final + missing);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return std::nullopt;
    }
    const auto slash = existing.rfind(L'\\');
    if (slash == std::wstring::npos || slash + 1 == existing.size()) {
      return std::nullopt;  // not even the root is there
    }
    missing = existing.substr(slash + 1) + (missing.empty() ? L"" : L"\\" + missing);
    existing.erase(existing[slash - 1] == L':' ? slash + 1 : slash);
  }
}

std::optional<stdfs::path> ResolveInside(std::string_view folder, std::string_view path, const stdfs::path& base) {
  if (folder.empty() || path.empty()) {
    return std::nullopt;
  }
  const auto resolvedFolder = ResolvePath(folder, base);
  auto resolvedPath = ResolvePath(path, base);
  if (!resolvedFolder || !resolvedPath ||
      !RestBeneath(resolvedFolder->native(), resolvedPath->native(), Names::kAsStored)) {
    return std::nullopt;
  }
  return resolvedPath;
}

std::optional<InsideFile> OpenInside(std::string_view folder, std::string_view path, const stdfs::path& base,
                                     Beneath /*beneath: one way on Windows*/) {
  const auto folderText = Absolute(folder, base);
  const auto pathText = Absolute(path, base);
  if (!folderText || !pathText) {
    return std::nullopt;
  }
  const auto rest = RestBeneath(*folderText, *pathText, Names::kAsTyped);
  if (!rest || HasRefusedName(*rest)) {
    return std::nullopt;
  }

  InsideFile result;
  const FileDescriptor dir(OpenForAttributes(*folderText));
  if (!dir) {
    result.error = LastErrno();
    return result;
  }
  const auto folderFinal = FinalPath(dir.get());
  if (!folderFinal) {
    result.error = LastErrno();
    return result;
  }
  // Links on the way are followed by the open; where they led is read from
  // the open handle, so a name changed after the open cannot mislead.
  result.file = FileDescriptor(::CreateFileW(pathText->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!result.file) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(pathText->c_str());
    result.error = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? EISDIR
                       : ErrnoFromWin32(error);
    return result;
  }
  const auto fileFinal = FinalPath(result.file.get());
  if (!fileFinal) {
    result.error = LastErrno();
    result.file.Reset();
    return result;
  }
  if (!RestBeneath(*folderFinal, *fileFinal, Names::kAsStored)) {
    result.file.Reset();
    result.error = EXDEV;
    return result;
  }
  result.error = KeepRegularFile(result.file);
  return result;
}

std::optional<stdfs::path> ResolveInside(std::string_view folder, std::string_view path) {
  std::error_code error;
  const auto base = WorkingDirectory(error);
  return ResolveInside(folder, path, base);
}

std::optional<InsideFile> OpenInside(std::string_view folder, std::string_view path) {
  std::error_code error;
  const auto base = WorkingDirectory(error);
  return OpenInside(folder, path, base);
}

}  // namespace lumivo::fs
