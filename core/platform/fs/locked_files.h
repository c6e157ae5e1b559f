#pragma once

#include "core/platform/fs/file_descriptor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Files that a program writes under a name of its own until they are done,
// locked for as long as it holds them open. A program that was killed leaves
// its files unlocked, which is how a later run tells them from those of a run
// still going, and removes them.
namespace lumivo::fs {

// Characters of the unique part of a locked file's name: lower-case hex digits.
inline constexpr std::size_t kLockedNameUniqueLength = 8;

class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  // Closes the file and removes it, unless it was moved to its final name.
  ~LockedFile();

  // A new, empty file whose path is `namePrefix` followed by
  // kLockedNameUniqueLength random hex digits, created exclusively (never
  // through a link), open for writing and locked. `mode` is the permission
  // bits of a new file (less the process's mask). Nothing, with `error` set,
  // when it cannot be created.
  static std::optional<LockedFile> Create(const std::filesystem::path& namePrefix, unsigned mode,
                                          std::error_code& error);

  explicit operator bool() const { return static_cast<bool>(file_); }
  FileDescriptor& File() { return file_; }
  const std::filesystem::path& Path() const { return path_; }

  // Closes the file; the error of a failed close (which may be the first news
  // of a write that failed late), or none. It stays under its name, unlocked,
  // until MoveTo or the destructor.
  std::error_code Close();

  // Gives the file the name `target`, replacing whatever is there, and closes
  // it. On failure the file stays, closed, under its own name, and is no
  // longer removed by the destructor: it may be the only copy of its bytes.
  std::error_code MoveTo(const std::filesystem::path& target);

  // Closes the file and removes it.
  void Remove();

 private:
  LockedFile(FileDescriptor file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}

  FileDescriptor file_;
  std::filesystem::path path_;
};

// Whether `name` is a locked file's name for `namePrefix`: the prefix, then
// exactly kLockedNameUniqueLength lower-case hex digits.
bool IsLockedFileName(std::string_view name, std::string_view namePrefix);

// Removes the regular files in `folder` named as LockedFile::Create names them
// for `namePrefix` that no one holds locked: those of a run that ended without
// cleaning up. Returns the names removed; a folder that cannot be read gives
// none.
std::vector<std::string> RemoveStaleLockedFiles(const std::filesystem::path& folder, std::string_view namePrefix);

}  // namespace lumivo::fs
