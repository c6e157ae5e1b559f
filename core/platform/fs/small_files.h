#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small files that a program keeps beside the user's own (settings and the
// like), read and written so that whatever else is planted under their names
// (a link, a FIFO, a device, a huge file) is neither followed nor waited on
// nor read whole.
namespace lumivo::fs {

struct FileHead {
  std::string bytes;  // at most the limit asked for, from the file's start
  bool more = false;  // the file holds more bytes than that
};

// The first `limit` bytes of the regular file at `path`. Nothing when the file
// is missing or unreadable, is a link (in its last name) or anything but a
// regular file; opening never waits, so a FIFO there does not hold the caller.
std::optional<FileHead> ReadRegularFileHead(const std::filesystem::path& path, std::size_t limit);

enum class ReplaceError { CannotCreate, CannotWrite };

// Makes `bytes` the whole content of a new file at `path`: whatever is there is
// removed first and the new file is created exclusively, so a link planted
// under the name (even between the two steps) is never written through: the
// creation then fails instead.
std::optional<ReplaceError> ReplaceWithNewFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lumivo::fs
