#pragma once

#include <filesystem>

namespace lumivo::fs {

// Gives `from` the name `to` in one step, replacing a file already named `to`
// (rename on POSIX; MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows,
// where every handle of both files must be closed first). Throws
// std::filesystem::filesystem_error on failure; on Windows EBUSY means another
// process holds one of them open.
void ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumivo::fs
