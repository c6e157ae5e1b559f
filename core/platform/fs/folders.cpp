/*
 * Turns UTF-8 text into paths and gives folder names their closing separator, working on the text
 * alone.
 */
#include "core/platform/fs/folders.h"

namespace lumivo::fs {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool EndsWithSeparator(std::string_view folder) {
  if (folder.empty()) {
    return false;
  }
#ifdef _WIN32
  // Windows takes either.
  return folder.back() == '\\' || folder.back() == '/';
#else
  return folder.back() == kSeparator;
#endif
}

std::string WithTrailingSeparator(std::string folder) {
  // An empty folder stays empty: a lone separator would name the root instead.
  if (!folder.empty() && !EndsWithSeparator(folder)) {
    folder += kSeparator;
  }
  return folder;
}

}  // namespace lumivo::fs
