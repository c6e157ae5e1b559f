/*
 * Reads the mount table the kernel shows this process and hands it, with the home folder, to the
 * shared parsing code.
 */
#include "core/platform/fs/volumes.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace lumivo::fs {

std::vector<std::string> Volumes() {
  std::ifstream table("/proc/self/mounts", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  const char* home = std::getenv("HOME");
  struct stat status {};
  // stat follows symbolic links, so a HOME that links to a folder counts.
  const bool homeIsFolder = home != nullptr && ::stat(home, &status) == 0 && S_ISDIR(status.st_mode);
  return DrivesOf(ParseMountTable(text), homeIsFolder ? std::string(home) : std::string());
}

}  // namespace lumivo::fs
