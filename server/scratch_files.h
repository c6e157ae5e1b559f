#pragma once

#include "platform/fs/file_descriptor.h"

#include <cstddef>
#include <filesystem>

// The scratch files of encrypted requests: each request writes its cipher text
// into a hidden file of its own beside "angou.datafile" before that name is
// replaced. A file is locked (an advisory lock) for as long as its descriptor
// is open, so that the next start of a server can tell the files of a server
// that was killed from those of one still running.
namespace lumivo::server {

struct ScratchFile {
  fs::FileDescriptor file;  // open for reading and writing, locked
  std::filesystem::path path;
};

// A new, empty scratch file in `folder`. Throws std::system_error when it
// cannot be created.
ScratchFile CreateScratchFile(const std::filesystem::path& folder);

// Removes the scratch files in `folder` that no open descriptor keeps locked.
// Returns how many were removed; a folder that cannot be read removes none.
std::size_t RemoveStaleScratchFiles(const std::filesystem::path& folder);

}  // namespace lumivo::server
