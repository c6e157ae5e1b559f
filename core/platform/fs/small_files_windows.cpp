#include "core/platform/fs/small_files.h"

#include <windows.h>

#include <system_error>

#include "core/platform/fs/file_descriptor.h"

namespace lumivo::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A plain file on a disk: not a link or other reparse point (opened as itself,
// never followed), not a folder, pipe or device.
bool IsPlainDiskFile(NativeFile file) {
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    return false;
  }
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & refused) == 0;
}

}  // namespace

std::optional<FileHead> ReadRegularFileHead(const std::filesystem::path& path, std::size_t limit) {
  const FileDescriptor file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || !IsPlainDiskFile(file.get())) {
    return std::nullopt;
  }
  // One byte past the limit tells whether there is more, also when the file
  // grew meanwhile.
  FileHead head;
  head.bytes.resize(limit + 1);
  std::size_t done = 0;
  try {
    done = Read(file.get(), head.bytes.data(), head.bytes.size());
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  head.more = done > limit;
  head.bytes.resize(done > limit ? limit : done);
  return head;
}

std::optional<ReplaceError> ReplaceWithNewFile(const std::filesystem::path& path, std::string_view bytes) {
  // A link is removed as itself. A failed removal (nothing there, no right to
  // remove, another process holding the file) shows in the exclusive creation
  // that follows, which also refuses a link planted in between.
  ::DeleteFileW(path.c_str());
  FileDescriptor file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    return ReplaceError::CannotCreate;
  }
  bool written = true;
  try {
    WriteAll(file.get(), bytes.data(), bytes.size());
  } catch (const std::system_error&) {
    written = false;
  }
  const bool closed = file.Close() == 0;
  if (!written || !closed) {
    return ReplaceError::CannotWrite;
  }
  return std::nullopt;
}

}  // namespace lumivo::fs
