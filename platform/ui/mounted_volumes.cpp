/*
 * Turns the mount table into the short list of roots shown as drives. The table is read as raw
 * bytes, split into lines and fields, and only then unescaped; each mount point is cleaned, judged
 * by file system type and place, and checked against the roots already taken, and the volumes that
 * remain are sorted. "/" goes in first without a look at the table, so the result is never empty.
 */
#include "platform/ui/mounted_volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace lumivo::ui {

namespace {

// Folders where desktops and users mount removable media and shares.
constexpr std::array<const char*, 3> kVolumeFolders{"/media", "/run/media", "/mnt"};
constexpr std::array<const char*, 7> kNetworkTypes{"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "afs"};
// File systems of memory and of the kernel, which no one calls a drive even
// where they are mounted among the volumes (sandboxes, automount points).
constexpr std::array<const char*, 11> kVirtualTypes{"tmpfs",  "ramfs",   "devtmpfs", "proc",     "sysfs", "devpts",
                                                    "cgroup", "cgroup2", "overlay",  "squashfs", "autofs"};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a space, tab, line feed or backslash in a field as "\ooo".
QByteArray Unescaped(const QByteArray& field) {
  QByteArray bytes;
  bytes.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    // Three octal digits carry 3 bits each: "\040" gives 0, 4 and 0, so 4 << 3 = 32, a space. A
    // backslash without three such digits after it is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      bytes.append(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
    } else {
      bytes.append(field[i]);
    }
  }
  return bytes;
}

bool IsWithin(const QString& folder, const QString& root) {
  return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

bool IsVolume(const MountEntry& entry, const QString& root) {
  // Tested first, so that a tmpfs under /media is turned down before its place could admit it.
  for (const char* type : kVirtualTypes) {
    if (entry.type == QLatin1String(type)) return false;
  }
  for (const char* folder : kVolumeFolders) {
    if (IsWithin(root, QString::fromLatin1(folder))) return true;
  }
  for (const char* type : kNetworkTypes) {
    if (entry.type == QLatin1String(type)) return true;
  }
  return false;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const QByteArray& table) {
  std::vector<MountEntry> entries;
  for (const QByteArray& line : table.split('\n')) {
    // Split while spaces in names are still escaped; a decoded one would cut a mount point in two.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 3) continue;
    entries.push_back({QFile::decodeName(Unescaped(fields[1])), QString::fromLatin1(Unescaped(fields[2]))});
  }
  return entries;
}

std::vector<QString> DrivesOf(const std::vector<MountEntry>& mounts, const QString& home) {
  const QString root = QStringLiteral("/");
  std::vector<QString> drives{root};
  const QString homeRoot = home.isEmpty() ? QString() : QDir::cleanPath(home);
  if (homeRoot.startsWith(root) && homeRoot != root) drives.push_back(homeRoot);

  std::vector<QString> volumes;
  for (const MountEntry& entry : mounts) {
    if (!entry.mountPoint.startsWith(root)) continue;
    const QString point = QDir::cleanPath(entry.mountPoint);
    if (!IsVolume(entry, point)) continue;
    // A home folder that is itself a network mount keeps its second place and is not listed again.
    if (std::find(drives.begin(), drives.end(), point) != drives.end()) continue;
    if (std::find(volumes.begin(), volumes.end(), point) != volumes.end()) continue;
    volumes.push_back(point);
  }
  std::sort(volumes.begin(), volumes.end());
  drives.insert(drives.end(), volumes.begin(), volumes.end());
  return drives;
}

std::vector<QString> MountedDrives() {
  QFile table(QStringLiteral("/proc/self/mounts"));
  // An unreadable table yields no entries, which still leaves "/" and an existing home folder.
  const QByteArray text = table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
  const QString home = QDir::homePath();
  return DrivesOf(ParseMountTable(text), QFileInfo(home).isDir() ? home : QString());
}

}  // namespace lumivo::ui
