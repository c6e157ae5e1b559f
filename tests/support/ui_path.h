#pragma once

// A file system path as the windows show it: UTF-8 text.
#include "core/platform/fs/utf8_path.h"

#include <filesystem>
#include <string>

namespace lumivo::testing {

inline std::string UiPath(const std::filesystem::path& path) { return fs::Utf8FromPath(path); }

}  // namespace lumivo::testing
