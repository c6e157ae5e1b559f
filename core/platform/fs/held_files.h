#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/platform/fs/file_descriptor.h"

// Files that a process holds for as long as it uses them, each under a unique
// name that begins with a given prefix, so that a process starting later can
// tell the files of one that ended (nothing holds them any more) from those
// still in use. POSIX holds them with an advisory lock (flock), Windows with a
// byte-range lock past any data; either ends with the process.
namespace lumivo::fs {

struct HeldFile {
  FileDescriptor file;  // open for reading and writing, held
  std::filesystem::path path;
};

// A new, empty file in `folder` named `prefix` and six characters of its own,
// created with the permissions that the process's umask leaves of read and
// write for everyone. It may be renamed while open. A prefix that starts with
// "." hides the file, as the name does on POSIX: Windows needs the hidden
// attribute for that. Throws std::system_error when it cannot be created.
HeldFile CreateHeldFile(const std::filesystem::path& folder, std::string_view prefix);

// Takes the hidden attribute off the open held file `file` before it takes a
// name meant to be seen (Windows; nothing on POSIX, where the name alone hides).
void ShowHeldFile(NativeFile file) noexcept;

// Removes the files of `folder` named like those of CreateHeldFile with
// `prefix` that nothing holds. Returns how many were removed; a folder that
// cannot be read removes none.
std::size_t RemoveUnheldFiles(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace lumivo::fs
