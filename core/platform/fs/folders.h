#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Folders as users type them: the separator that ends one, and whether a
// program can put a new file into one.
namespace lumivo::fs {

// The separator this system puts between a folder and a name.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A path from its UTF-8 text (never through the narrow code page).
std::filesystem::path PathFromUtf8(std::string_view utf8);

// Whether `folder` ends with a separator of this system.
bool EndsWithSeparator(std::string_view folder);

// `folder` followed by the separator, unless it is empty or already ends with one.
std::string WithTrailingSeparator(std::string folder);

enum class FolderState {
  Writable,     // a folder in which a new file can be created
  Missing,      // nothing of that name (or a part of the path is missing)
  NotAFolder,   // something else stands under the name
  NotWritable,  // a folder, but this process may not create files in it
};

// What `folder` is, for a new file about to be made in it. A link to a folder
// counts as that folder.
FolderState CheckFolderForNewFile(const std::filesystem::path& folder);

}  // namespace lumivo::fs
