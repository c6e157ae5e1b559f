#pragma once

#include <filesystem>
#include <string>

#include "core/platform/fs/folders.h"

// The way back from a path to UTF-8 text; the way there is PathFromUtf8
// (folders.h). path::string() is the narrow code page on Windows.
namespace lumivo::fs {

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace lumivo::fs
