/*
 * Turns the text of a mount table into the short list of drives to show, and finds the drive a
 * folder belongs to. ParseMountTable splits and decodes the lines, DrivesOf cleans and filters the
 * mount points, and DriveOf picks from such a list. It works on text alone and never touches the
 * file system, so links are not resolved.
 */
#include "core/platform/fs/volumes.h"

#include <algorithm>
#include <array>

namespace lumivo::fs {

namespace {

// Folders where desktops and users mount removable media and shares.
constexpr std::array<std::string_view, 3> kVolumeFolders{"/media", "/run/media", "/mnt"};
// Compared as whole names, so a type counts only when it is listed here exactly.
constexpr std::array<std::string_view, 7> kNetworkTypes{"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "afs"};
// File systems of memory and of the kernel, which no one calls a drive even
// where they are mounted among the volumes (sandboxes, automount points).
constexpr std::array<std::string_view, 11> kVirtualTypes{"tmpfs",  "ramfs",   "devtmpfs", "proc",     "sysfs", "devpts",
                                                         "cgroup", "cgroup2", "overlay",  "squashfs", "autofs"};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, tab, line feed or backslash in a field as "\ooo".
std::string Unescaped(std::string_view field) {
  std::string bytes;
  bytes.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits after the backslash; a shorter or other sequence is copied as it
    // stands. For "\040" the digits give 0 << 6 | 4 << 3 | 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      bytes.push_back(
          static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      // Skips the digits; the loop's own step moves past the backslash.
      i += 3;
    } else {
      bytes.push_back(field[i]);
    }
  }
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The views point into `line`, so they are valid only as long as the text behind it. Runs of
// blanks give no empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// An absolute path without "." and ".." components, doubled or trailing "/".
std::string CleanPath(std::string_view path) {
  // Works as a stack: "/mnt/./usb//../disk/" pushes mnt and usb, drops usb at "..", pushes disk
  // and ends as "/mnt/disk". A ".." with nothing left to drop is ignored.
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string clean;
  for (std::string_view part : parts) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? std::string("/") : clean;
}

// Expects cleaned paths. The test for a slash after the prefix keeps "/mnt2" out of "/mnt", while
// "/mnt/usb" is inside; "/" is handled first because its own slash would defeat that test.
bool IsWithin(std::string_view folder, std::string_view root) {
  if (root == "/") return true;
  return folder == root ||
         (folder.size() > root.size() && folder.substr(0, root.size()) == root && folder[root.size()] == '/');
}

// Virtual types are ruled out first, so a tmpfs under /run/media is no volume. An ext4 at
// /media/usb passes by its place, an nfs at /srv by its type.
bool IsVolume(const MountEntry& entry, const std::string& root) {
  for (std::string_view type : kVirtualTypes) {
    if (entry.type == type) return false;
  }
  for (std::string_view folder : kVolumeFolders) {
    if (IsWithin(root, folder)) return true;
  }
  for (std::string_view type : kNetworkTypes) {
    if (entry.type == type) return true;
  }
  return false;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view table) {
  std::vector<MountEntry> entries;
  std::size_t at = 0;
  // The last round may see an empty line after a final line feed; it has too few fields and adds
  // nothing.
  while (at <= table.size()) {
    const std::size_t end = std::min(table.find('\n', at), table.size());
    const std::vector<std::string_view> fields = Fields(table.substr(at, end - at));
    // Fields are decoded only after the split, so an escaped space in a mount point cannot break
    // it in two. The first field, the mounted source, is not used.
    if (fields.size() >= 3) entries.push_back({Unescaped(fields[1]), Unescaped(fields[2])});
    at = end + 1;
  }
  return entries;
}

std::vector<std::string> DrivesOf(const std::vector<MountEntry>& mounts, const std::string& home) {
  const std::string root = "/";
  std::vector<std::string> drives{root};
  if (!home.empty() && home.front() == '/') {
    const std::string homeRoot = CleanPath(home);
    if (homeRoot != root) drives.push_back(homeRoot);
  }

  std::vector<std::string> volumes;
  for (const MountEntry& entry : mounts) {
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') continue;
    const std::string point = CleanPath(entry.mountPoint);
    if (!IsVolume(entry, point)) continue;
    // Compared after cleaning, so a volume mounted on the home folder, or twice on one point, is
    // listed once.
    if (std::find(drives.begin(), drives.end(), point) != drives.end()) continue;
    if (std::find(volumes.begin(), volumes.end(), point) != volumes.end()) continue;
    volumes.push_back(point);
  }
  // Only the volumes are sorted; the root and the home folder keep their places in front.
  std::sort(volumes.begin(), volumes.end());
  drives.insert(drives.end(), volumes.begin(), volumes.end());
  return drives;
}

std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives) {
  std::string best = drives.empty() ? std::string() : drives.front();
  bool found = false;
  for (const std::string& root : drives) {
    // A root ends with its separator on Windows ("C:\"), not on POSIX ("/mnt").
    const bool contains = !root.empty() && (root.back() == '/' || root.back() == '\\')
                              ? folder.compare(0, root.size(), root) == 0 || folder + root.back() == root
                              : IsWithin(folder, root);
    // `found` lets the first match replace the fallback whatever its length; after that only a
    // longer root wins. With "/" and "/mnt/usb", the folder "/mnt/usb/a" ends at "/mnt/usb" and
    // "/etc" at "/".
    if (contains && (!found || root.size() > best.size())) {
      best = root;
      found = true;
    }
  }
  return best;
}

}  // namespace lumivo::fs
