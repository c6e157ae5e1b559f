#pragma once

// A file system path as the widgets show it.
#include <QString>

#include <filesystem>

namespace lumivo::testing {

inline QString QtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace lumivo::testing
