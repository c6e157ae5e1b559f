#pragma once

#include "core/platform/fs/containment.h"
#include "core/platform/fs/file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumivo::server {

// How replies open and read the files they serve: the file system itself
// unless a function is given (a test stands in for a file system that stops
// answering). Both run on the file workers only.
struct FileAccess {
  std::function<std::optional<fs::InsideFile>(const std::string& folder, const std::string& path)> openInside;
  std::function<std::size_t(fs::NativeFile file, std::uint64_t offset, char* buffer, std::size_t size)> readAt;

  std::optional<fs::InsideFile> OpenInside(const std::string& folder, const std::string& path) const {
    return openInside ? openInside(folder, path) : fs::OpenInside(folder, path);
  }
  std::size_t ReadAt(fs::NativeFile file, std::uint64_t offset, char* buffer, std::size_t size) const {
    return readAt ? readAt(file, offset, buffer, size) : fs::ReadAt(file, offset, buffer, size);
  }
};

}  // namespace lumivo::server
