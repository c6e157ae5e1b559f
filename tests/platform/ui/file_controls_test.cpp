// The drive box and the directory list on a real folder tree: what the list
// shows, how folders open, and the working directory following them.
#include "platform/ui/file_controls.h"
#include "platform/ui/message_box.h"
#include "platform/ui/mounted_volumes.h"
#include "support/qt/printers.h"
#include "support/qt/qt_path.h"
#include "support/scratch_folder.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lumivo::ui {
namespace {

using lumivo::testing::QtPath;
using lumivo::testing::ScratchFolder;
using lumivo::testing::WorkingDirectoryGuard;

QStringList Rows(const DirectoryListBox& list) {
  QStringList rows;
  for (int i = 0; i < list.count(); ++i) rows << list.item(i)->text();
  return rows;
}

QStringList Chain(const QString& folder) {
  QStringList parts{QStringLiteral("/")};
  parts << folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts;
}

int RowOf(const DirectoryListBox& list, const QString& text) {
  for (int i = list.count() - 1; i >= 0; --i)
    if (list.item(i)->text() == text) return i;
  return -1;
}

TEST(DirectoryList, ShowsTheChainThenTheSubfoldersAndFollowsOpenedFolders) {
  ScratchFolder scratch;
  WorkingDirectoryGuard workingDirectory;
  const QString top = QtPath(scratch.Make("top"));
  for (const char* sub : {"beta", "Alpha", "gamma/deep", ".hidden", "日本語"}) {
    scratch.Make(std::string("top/") + sub);
  }
  QDir::setCurrent(top);
  DirectoryListBox list;
  list.resize(377, 241);
  list.show();
  EXPECT_EQ(list.Directory(), top);
  // Subfolders sorted without regard to case; hidden ones left out.
  const QStringList subfolders{"Alpha", "beta", "gamma", QStringLiteral("日本語")};
  EXPECT_EQ(Rows(list), Chain(top) + subfolders);
  EXPECT_EQ(list.currentRow(), Chain(top).size() - 1);

  // Double-click opens a subfolder and makes it the working directory.
  const int gamma = RowOf(list, QStringLiteral("gamma"));
  // A user's double click: a click, then the second press that makes it double.
  const QPoint at = list.visualItemRect(list.item(gamma)).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(list.Directory(), top + QStringLiteral("/gamma"));
  EXPECT_EQ(QDir::currentPath(), top + QStringLiteral("/gamma"));
  EXPECT_EQ(Rows(list), Chain(top + QStringLiteral("/gamma")) + QStringList{"deep"});

  // Enter on a folder of the chain goes back up to it.
  list.setCurrentRow(RowOf(list, QStringLiteral("top")));
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_EQ(list.Directory(), top);
  EXPECT_EQ(QDir::currentPath(), top);

  // Only highlighting changes nothing.
  list.setCurrentRow(RowOf(list, QStringLiteral("beta")));
  EXPECT_EQ(list.Directory(), top);
}

TEST(DirectoryList, TheRootShowsItselfAndAFolderThatCannotBeOpenedChangesNothing) {
  ScratchFolder scratch;
  WorkingDirectoryGuard workingDirectory;
  QDir::setCurrent(QtPath(scratch.Path()));
  DirectoryListBox list;
  list.OpenDirectory(QStringLiteral("/"));
  EXPECT_EQ(list.Directory(), QStringLiteral("/"));
  EXPECT_EQ(list.item(0)->text(), QStringLiteral("/"));
  EXPECT_EQ(list.currentRow(), 0);
  EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));

  const QStringList before = Rows(list);
  EXPECT_THROW(list.OpenDirectory(QtPath(scratch.File("missing"))), std::runtime_error);
  EXPECT_EQ(list.Directory(), QStringLiteral("/"));
  EXPECT_EQ(Rows(list), before);
  EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
}

// A desktop's mount table as a container sees it: the kernel's trees, bind
// mounts of the container, a snap, and the volumes a user would call drives.
constexpr char kMountTable[] =
    "overlay / overlay rw,relatime,lowerdir=/var/lib/docker/l/A:/var/lib/docker/l/B 0 0\n"
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "tmpfs /dev tmpfs rw,nosuid,size=65536k,mode=755 0 0\n"
    "shm /dev/shm tmpfs rw,nosuid,nodev,noexec,relatime,size=65536k 0 0\n"
    "sysfs /sys sysfs ro,nosuid,nodev,noexec,relatime 0 0\n"
    "cgroup /sys/fs/cgroup cgroup2 ro,nosuid,nodev,noexec,relatime 0 0\n"
    "/dev/sda1 /work ext4 rw,relatime 0 0\n"
    "/dev/sda1 /etc/hosts ext4 rw,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev 0 0\n"
    "tmpfs /run/user/1000 tmpfs rw,nosuid,nodev 0 0\n"
    "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw,nosuid,nodev 0 0\n"
    "/dev/loop3 /snap/core22/1122 squashfs ro,nodev,relatime 0 0\n"
    "/dev/sda2 /home ext4 rw,relatime 0 0\n"
    "/dev/sdb1 /media/alice/USB\\040STICK vfat rw,nosuid,nodev 0 0\n"
    "/dev/sdb1 /media/alice/USB\\040STICK vfat rw,nosuid,nodev 0 0\n"  // mounted twice
    "/dev/sdc1 /run/media/alice/CAMERA exfat rw,nosuid,nodev 0 0\n"
    "/dev/sdd1 /media/bob/a\\134b\\011c vfat rw 0 0\n"
    "/dev/sde1 /mnt vfat rw 0 0\n"
    "server:/export /mnt/share/ nfs4 rw,relatime 0 0\n"
    "//nas/music /srv/music cifs rw,relatime 0 0\n"
    "/dev/sdf1 /mnt2 ext4 rw 0 0\n"
    "tmpfs /mnt/sandbox/tools tmpfs ro 0 0\n"
    "systemd-1 /media/cdrom autofs rw 0 0\n"
    "short-line\n"
    "\n";

TEST(DriveBox, TheDrivesOfAMountTableAreRootHomeAndTheUsersVolumes) {
  const std::vector<MountEntry> entries = ParseMountTable(QByteArray(kMountTable));
  ASSERT_EQ(entries.size(), 23u);  // every line with three fields
  EXPECT_EQ(entries[13].mountPoint, QStringLiteral("/media/alice/USB STICK"));
  EXPECT_EQ(entries[16].mountPoint, QStringLiteral("/media/bob/a\\b\tc"));
  EXPECT_EQ(entries[18].type, QStringLiteral("nfs4"));

  const std::vector<QString> expected{
      "/",    "/home/alice", "/media/alice/USB STICK",  QStringLiteral("/media/bob/a\\b\tc"),
      "/mnt", "/mnt/share",  "/run/media/alice/CAMERA", "/srv/music"};
  EXPECT_EQ(DrivesOf(entries, QStringLiteral("/home/alice/")), expected);

  // No home folder, or one that is the root: the root is listed once.
  std::vector<QString> withoutHome = expected;
  withoutHome.erase(withoutHome.begin() + 1);
  EXPECT_EQ(DrivesOf(entries, QString()), withoutHome);
  EXPECT_EQ(DrivesOf(entries, QStringLiteral("/")), withoutHome);
  // A home folder that is itself a mounted volume is listed once, second.
  EXPECT_EQ(DrivesOf(entries, QStringLiteral("/mnt")).at(1), QStringLiteral("/mnt"));
  EXPECT_EQ(DrivesOf(entries, QStringLiteral("/mnt")).size(), expected.size() - 1);

  // A folder belongs to the longest drive that holds it.
  EXPECT_EQ(DriveComboBox::DriveOf("/home/alice/docs", expected), "/home/alice");
  EXPECT_EQ(DriveComboBox::DriveOf("/mnt/share/x", expected), "/mnt/share");
  EXPECT_EQ(DriveComboBox::DriveOf("/work", expected), "/");
}

TEST(DriveBox, ListsTheRootFirstAndFindsTheDriveOfAFolder) {
  const std::vector<QString> drives = MountedDrives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front(), QStringLiteral("/"));

  const std::vector<QString> mounts{"/", "/home", "/home/user/usb", "/work"};
  EXPECT_EQ(DriveComboBox::DriveOf("/etc", mounts), "/");
  EXPECT_EQ(DriveComboBox::DriveOf("/home", mounts), "/home");
  EXPECT_EQ(DriveComboBox::DriveOf("/home/user/usb/x", mounts), "/home/user/usb");
  EXPECT_EQ(DriveComboBox::DriveOf("/workshop", mounts), "/");  // a prefix is not a parent
}

TEST(DriveBox, ChoosingADriveOpensItsCurrentFolderInTheList) {
  ScratchFolder scratch;
  WorkingDirectoryGuard workingDirectory;
  const QString here = QtPath(scratch.Make("here"));
  QDir::setCurrent(here);
  DirectoryListBox list;
  DriveComboBox drives;
  drives.SetDirList(&list);
  const QString hereDrive = drives.Drive();
  EXPECT_EQ(hereDrive, DriveComboBox::DriveOf(here, MountedDrives()));

  if (hereDrive != QStringLiteral("/")) {
    drives.ChooseDrive(QStringLiteral("/"));
    EXPECT_EQ(list.Directory(), QStringLiteral("/"));
    EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
    // Back on the first drive, its current folder is where the user left it.
    drives.ChooseDrive(hereDrive);
    EXPECT_EQ(list.Directory(), here);
  } else {
    // All on one volume: opening a folder keeps the box on that drive.
    list.OpenDirectory(QStringLiteral("/"));
    EXPECT_EQ(drives.Drive(), QStringLiteral("/"));
    drives.ChooseDrive(QStringLiteral("/"));
    EXPECT_EQ(list.Directory(), QStringLiteral("/"));
  }
  EXPECT_EQ(QDir::currentPath(), list.Directory());
}

}  // namespace
}  // namespace lumivo::ui
