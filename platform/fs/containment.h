#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Whether a requested path lies inside the permitted folder, decided on the
// real file system so that the server opens exactly what was checked.
namespace lumivo::fs {

// Resolves `folder` and `path` (UTF-8 texts, relative ones against `base`):
// "." and ".." steps are applied to the text first, then every symbolic link
// met on the way is followed, including links in the middle of the path,
// dangling ones and links found inside a link's target. The result names the
// same file as `path` but holds no symbolic link in any part that exists.
//
// The path is inside when the resolved path begins with the resolved folder
// followed by "/" and is longer than that: the folder itself is not inside,
// nor is "/srv/database/x" inside "/srv/data"; a folder given with a trailing
// "/" is treated like the same folder without it. "\" is an ordinary character.
//
// Empty when the path is not inside, or when either text is empty, holds a NUL
// byte, meets a loop of links, or cannot be resolved (a relative text while the
// working directory cannot be read, a part that cannot be examined). Otherwise
// the resolved path, which is what the server should open.
std::optional<std::filesystem::path> ResolveInside(std::string_view folder, std::string_view path,
                                                   const std::filesystem::path& base);

// The same against the process's working directory of this moment.
std::optional<std::filesystem::path> ResolveInside(std::string_view folder, std::string_view path);

// The resolution alone: `text` made absolute against `base`, with "." and ".."
// applied and every symbolic link of the part that exists followed. Empty for an
// empty text, a NUL byte, a loop of links or a part that cannot be examined.
std::optional<std::filesystem::path> ResolvePath(std::string_view text, const std::filesystem::path& base);

}  // namespace lumivo::fs
