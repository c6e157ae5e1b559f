#pragma once

#include <cstdint>
#include <filesystem>

#include "core/platform/fs/file_descriptor.h"

// A file that a received file replaces: how it is protected, and the new file
// that takes its place once complete.
namespace lumivo::fs {

struct TargetFile {
  bool exists = false;
  // Its read, write and execute bits (no set-id bits). Windows has one
  // read-only attribute: 0444 with it, 0666 without.
  std::uint32_t permissions = 0;
};

// What is at `path` now, links followed.
TargetFile InspectTarget(const std::filesystem::path& path);

// A target without a single write bit is read-only, and replacing it is
// refused like an open for writing would be; by its bits alone, so that it
// holds for root as well.
inline bool IsReadOnly(const TargetFile& target) { return target.exists && (target.permissions & 0222) == 0; }

// A new file at `path`, created exclusively for writing, never more open than
// `target` (POSIX: the target's bits, and 0600 until they are set). None with
// `error` set (EEXIST when the name is taken) when it cannot be created.
FileDescriptor CreateReplacement(const std::filesystem::path& path, const TargetFile& target, int& error);

// Gives the open file `file` the target's bits (POSIX; nothing on Windows).
void ApplyTargetPermissions(NativeFile file, const TargetFile& target) noexcept;

// Gives the file at `path` the target's bits again by name, just before it
// replaces the target, whatever happened to it meanwhile; a link there is left
// alone. Nothing on Windows, where the replacement is a plain new file.
void KeepTargetPermissions(const std::filesystem::path& path, const TargetFile& target) noexcept;

// Removes the file (or link) `path`; 0 or the error number (ENOENT when
// nothing is there).
int RemoveFile(const std::filesystem::path& path) noexcept;

// Writes what it can of `data` at the file offset: the count written, or -1
// with errno set (ENOSPC when the disk is full).
std::int64_t WriteSome(NativeFile file, const char* data, std::size_t size);

}  // namespace lumivo::fs
