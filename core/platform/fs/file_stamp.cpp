/*
 * Turns what the system reports about a file, open or named by a path, into a FileStamp, with both
 * ways filling the fields through FromStat.
 */
#include "core/platform/fs/file_stamp.h"

#include <sys/stat.h>

namespace lumivo::fs {

namespace {

FileStamp FromStat(const struct stat& info) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  // Widened before multiplying, so the product is 64-bit; 2 s and 5 ns give 2000000005.
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace

std::optional<FileStamp> StampOf(NativeFile fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::nullopt;
  }
  return FromStat(info);
}

std::optional<FileStamp> StampOfPath(const std::filesystem::path& path) {
  struct stat info {};
  // Follows links, so a link's stamp is that of its target.
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FromStat(info);
}

}  // namespace lumivo::fs
