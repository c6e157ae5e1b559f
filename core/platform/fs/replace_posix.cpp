/*
 * Leaves the replacing to std::rename and turns its errno into an exception that carries both
 * paths.
 */
#include "core/platform/fs/replace.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace lumivo::fs {

void ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw std::filesystem::filesystem_error("cannot rename", from, to, std::error_code(errno, std::generic_category()));
  }
}

}  // namespace lumivo::fs
