#pragma once

#include <string>
#include <string_view>
#include <vector>

// The drives of the folder pickers' drive box: what a user would call a drive
// here. On Windows the logical drives ("C:\"); on POSIX systems taken from the
// table of mounted file systems rather than every mount the system and its
// containers make. Paths are UTF-8.
namespace lumivo::fs {

// One line of a mount table (the format of /proc/self/mounts).
struct MountEntry {
  std::string mountPoint;
  std::string type;
};

// The entries of a mount table. Escaped bytes ("\040" for a space) are decoded;
// lines with fewer than three fields are skipped.
std::vector<MountEntry> ParseMountTable(std::string_view table);

// "/" first, then the home folder, then the mounted removable and network
// volumes in name order: what is mounted under /media, /run/media or /mnt,
// and network file systems wherever they are mounted. Memory and kernel file
// systems are never volumes. Each root once.
std::vector<std::string> DrivesOf(const std::vector<MountEntry>& mounts, const std::string& home);

// This system's drives, the root of the system drive first.
std::vector<std::string> Volumes();

// The drive holding `folder` (a full path): the longest root that contains it;
// the first drive when none does.
std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives);

}  // namespace lumivo::fs
