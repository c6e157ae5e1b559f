/*
 * Renames with MoveFileExW and throws the failure as an errno value from LastErrno, in
 * generic_category, so callers can test the same codes as on POSIX.
 */
#include "core/platform/fs/replace.h"

#include <windows.h>

#include <system_error>

#include "core/platform/fs/win32_errors.h"

namespace lumivo::fs {

void ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw std::filesystem::filesystem_error("cannot rename", from, to,
                                            std::error_code(LastErrno(), std::generic_category()));
  }
}

}  // namespace lumivo::fs
