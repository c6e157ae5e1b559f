#pragma once

#include "core/protocol/integers.h"
#include "core/protocol/request.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The client's two settings files in a working directory: the address list in
// "setid.datafile" (each entry's code page 932 bytes followed by the end mark
// "x", nothing else) and the port text in "setport.datafile" (the text as typed).
// Free of Qt; the caller passes the working directory of the moment.
namespace lumivo::client {

inline constexpr char kAddressFileName[] = "setid.datafile";
inline constexpr char kPortFileName[] = "setport.datafile";

// Of the port file's first line only this many bytes are read.
inline constexpr std::size_t kPortTextLimit = 18;

// The largest address file that is read; a larger one is refused whole (a list
// saved here is a few hundred bytes, and the file is read at start-up).
inline constexpr std::size_t kAddressFileLimit = 64 * 1024;

struct ClientSettingsPaths {
  std::filesystem::path addressFile;
  std::filesystem::path portFile;
};

// The directory text immediately followed by "/setid.datafile" and
// "/setport.datafile": nothing is added or removed, so a directory that already
// ends with the separator (the root) gives two separators in a row.
ClientSettingsPaths SettingsPathsIn(const std::filesystem::path& workingDirectory);

struct LoadedClientSettings {
  // False when the address file could not be read: nothing was loaded, the port
  // file was not looked at, and the window keeps its design state (no entries,
  // the edit text "127.0.0.1", port 1940).
  bool addressFileFound = false;

  // Set when the address file was there but refused for its size: the text
  // for the user, naming the file. Nothing was loaded, as above.
  std::optional<std::string> addressError;

  // The entries, in file order, in UTF-8: every piece of the address file's
  // first line that an "x" closes (split on the code page 932 bytes). A trailing
  // piece without its "x" is dropped. Bytes that are not valid code page 932
  // (for instance a lead byte whose trail byte was an "x") show as U+FFFD.
  std::vector<std::string> entries;

  // The port file's value, as converted; the range is checked where it becomes
  // the client's port (protocol::PortFromWholeNumber).
  // Unset when the port file is missing or its text failed the conversion.
  std::optional<std::int32_t> port;

  // The conversion error of a port text that is not an integer, raised after
  // the entries were loaded; its message reads "'%s' は整数ではありません".
  std::optional<protocol::ConversionError> portError;
};

// Reads only regular files, never through a link and never waiting on one
// that cannot be read at once (a FIFO); anything else counts as missing.
LoadedClientSettings LoadClientSettings(const std::filesystem::path& workingDirectory);

// Rewrites both files from the address list (UTF-8 entries) and the port text,
// exactly as given; each file is removed and created anew, never written
// through a link. Returns the error text when an entry or the port text
// cannot be written in code page 932 (then no file is touched) or a file cannot
// be created or written; nothing when all went well.
[[nodiscard]] std::optional<std::string> SaveClientSettings(const std::filesystem::path& workingDirectory,
                                                            const std::vector<std::string>& entries,
                                                            const std::string& portText);

// Deletes both files; a missing file is fine. Both deletions are always tried;
// returns the error text (one line per file) when a file exists and cannot be
// deleted.
[[nodiscard]] std::optional<std::string> EraseClientSettings(const std::filesystem::path& workingDirectory);

// Code page 932 bytes to UTF-8, never failing: each byte or pair that is not
// valid code page 932 becomes U+FFFD.
std::string DecodeCp932Leniently(std::string_view bytes);

}  // namespace lumivo::client
