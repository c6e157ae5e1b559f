/*
 * Builds a file's stamp from two queries on one open handle: identity and size come from the
 * first, both times from the second. The path variant opens a handle of its own and goes through
 * the same code, so stamps from either can be compared.
 */
#include "core/platform/fs/file_stamp.h"

#include <windows.h>

namespace lumivo::fs {
namespace {

// FILETIME and LARGE_INTEGER times count 100 ns.
std::int64_t Nanoseconds(std::int64_t ticks) { return ticks * 100; }

}  // namespace

std::optional<FileStamp> StampOf(NativeFile fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(fd, &info) ||
      !::GetFileInformationByHandleEx(fd, FileBasicInfo, &times, sizeof times)) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  // Widened before the shift so that no bits are lost: high 1 and low 5 give 4294967301.
  stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modifiedNs = Nanoseconds(times.LastWriteTime.QuadPart);
  stamp.changedNs = Nanoseconds(times.ChangeTime.QuadPart);
  return stamp;
}

std::optional<FileStamp> StampOfPath(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what CreateFileW needs to open a folder.
  const FileDescriptor file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    return std::nullopt;
  }
  return StampOf(file.get());
}

}  // namespace lumivo::fs
