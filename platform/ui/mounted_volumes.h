#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The drives of the drive box: what a user would call a drive here, taken from
// the table of mounted file systems rather than every mount the system and its
// containers make.
namespace lumivo::ui {

// One line of a mount table (the format of /proc/self/mounts).
struct MountEntry {
  QString mountPoint;
  QString type;
};

// The entries of a mount table. Escaped bytes ("\040" for a space) are decoded;
// lines with fewer than three fields are skipped.
std::vector<MountEntry> ParseMountTable(const QByteArray& table);

// "/" first, then the home folder, then the mounted removable and network
// volumes in name order: what is mounted under /media, /run/media or /mnt,
// and network file systems wherever they are mounted. Memory and kernel file
// systems are never volumes. Each root once.
std::vector<QString> DrivesOf(const std::vector<MountEntry>& mounts, const QString& home);

// DrivesOf this system's mount table and the user's home folder.
std::vector<QString> MountedDrives();

}  // namespace lumivo::ui
