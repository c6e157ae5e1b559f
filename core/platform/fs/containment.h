#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/platform/fs/file_descriptor.h"

// Whether a requested path lies inside the permitted folder, and the opening of
// what lies inside. The texts decide which file is meant; the kernel keeps the
// open beneath the folder, so a name that changes between the two cannot lead
// out of it.
//
// What follows is said for POSIX. On Windows "\" and "/" both separate names,
// names compare as the file system compares them (case-insensitive), and
// OpenInside opens the file by its absolute text, then keeps it only when the
// open handle's final path (GetFinalPathNameByHandleW, links followed) lies
// beneath the folder's own final path; a link that leads out gives EXDEV.
// Before anything is opened it refuses, as not inside, any name below the
// folder that Windows would read as something else: an alternate data stream
// ("x:s"), a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension), or a name ending in a dot or a space. `Beneath` has no say there.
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

// How OpenInside keeps the open beneath the folder.
enum class Beneath {
  // openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS; the walk below where
  // the kernel lacks it.
  kKernel,
  // One name at a time relative to the previous directory, never following a
  // link in the kernel: a link's text is read and resolved again beneath the
  // folder (an absolute one, or one that climbs above the folder, is refused).
  kWalk,
};

// The outcome of OpenInside for a path that lies inside the folder.
struct InsideFile {
  FileDescriptor file;  // open read-only, a regular file; or none, then:
  int error = 0;        // why not (errno): ENOENT, EACCES, EISDIR, ENXIO for
                        // a pipe, device or socket, EXDEV for a name changed
                        // meanwhile to lead out of the folder, ...
};

// Opens the file that `path` names inside `folder` (as ResolveInside decides)
// for reading. Empty when the path is not inside. The folder is opened once as a
// directory and the rest of the resolved path is opened beneath it, without
// blocking (a pipe with no writer, a device), and only a regular file is kept.
// The descriptor is what must be read, sent and encrypted: nothing should open
// the path text again.
std::optional<InsideFile> OpenInside(std::string_view folder, std::string_view path, const std::filesystem::path& base,
                                     Beneath beneath = Beneath::kKernel);

// The same against the process's working directory of this moment.
std::optional<InsideFile> OpenInside(std::string_view folder, std::string_view path);

}  // namespace lumivo::fs
