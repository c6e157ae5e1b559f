#pragma once

#include "platform/fs/held_files.h"

#include <cstddef>
#include <filesystem>

// The scratch files of encrypted requests: each request writes its cipher text
// into a hidden file of its own beside "angou.datafile" before that name is
// replaced. A file is held for as long as it is open (see fs::HeldFile), so
// that the next start of a server can tell the files of a server that was
// killed from those of one still running.
namespace lumivo::server {

using ScratchFile = fs::HeldFile;

// A new, empty scratch file in `folder`. Throws std::system_error when it
// cannot be created.
ScratchFile CreateScratchFile(const std::filesystem::path& folder);

// Removes the scratch files in `folder` that nothing holds.
// Returns how many were removed; a folder that cannot be read removes none.
std::size_t RemoveStaleScratchFiles(const std::filesystem::path& folder);

}  // namespace lumivo::server
