#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/platform/fs/file_descriptor.h"

// What identifies one version of an open file: its size and its two change
// times, taken from the descriptor (never from a name, which may meanwhile
// name another file), and the file's identity on its device.
namespace lumivo::fs {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // last change of the content
  std::int64_t changedNs = 0;   // last change of the content or of the file's own data

  // The same file, with the same size and change times: nothing was written to
  // it in between (within the file system's timestamp granularity).
  bool SameVersion(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs &&
           changedNs == other.changedNs;
  }

  // The same file, whatever its version.
  bool SameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
};

// The stamp of the open file `fd`; nothing when it cannot be taken.
std::optional<FileStamp> StampOf(NativeFile fd);

// The stamp of the file that `path` names at this moment (links followed);
// nothing when there is none.
std::optional<FileStamp> StampOfPath(const std::filesystem::path& path);

}  // namespace lumivo::fs
