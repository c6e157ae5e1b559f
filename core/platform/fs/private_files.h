#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Files that only their owner may read (a private key, the lists of keys the
// user trusts) and the folder they live in. On POSIX systems "owner only" is a
// mode without group or other bits; on Windows a protected access list that
// names the user alone.
namespace lumivo::fs {

// The user's configuration folder of the program: $XDG_CONFIG_HOME/lumivo, by
// default ~/.config/lumivo; %APPDATA%\Lumivo on Windows. Throws
// std::runtime_error when the environment names no such place.
std::filesystem::path ConfigFolder();

// Creates `folder` (with its missing parents) when it is missing; a folder
// made here is the owner's alone. Throws std::filesystem::filesystem_error.
void MakePrivateFolder(const std::filesystem::path& folder);

enum class PrivateFileState {
  Read,        // `bytes` holds the file's start
  Missing,     // nothing under the name
  NotPrivate,  // others than the owner may read or write it; `problem` says how
  Unreadable,  // a link, not a regular file, or it cannot be opened or read; see `problem`
};

struct PrivateFile {
  PrivateFileState state = PrivateFileState::Missing;
  std::string bytes;    // at most the limit asked for
  bool more = false;    // the file holds more than the limit
  std::string problem;  // for NotPrivate and Unreadable, e.g. "its mode is 0644"
};

// Reads the first `limit` bytes of the regular file at `path`, refusing it
// when its access is wider than its owner's. The checks and the read are made
// on one open file, never on the name twice; a link there is not followed.
PrivateFile ReadPrivateFile(const std::filesystem::path& path, std::size_t limit);

// Publishes `bytes` as the owner-only file `path`: written whole to a new file
// made exclusively, owner-only from its creation, under a name of its own
// beside `path`, then given the name. With `replace`, a file already named
// `path` is replaced; without, it stays and the call returns false (another
// program made it first). Throws std::system_error when the file cannot be
// made or written; the temporary file is then gone.
bool WritePrivateFile(const std::filesystem::path& path, std::string_view bytes, bool replace);

}  // namespace lumivo::fs
