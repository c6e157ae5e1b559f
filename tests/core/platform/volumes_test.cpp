// The drives of the folder pickers' drive box: a mount table read as a user
// would name its drives, this system's volumes, and the drive of a folder.
#include "core/platform/fs/volumes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivo::fs {
namespace {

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

TEST(Volumes, TheDrivesOfAMountTableAreRootHomeAndTheUsersVolumes) {
  const std::vector<MountEntry> entries = ParseMountTable(kMountTable);
  ASSERT_EQ(entries.size(), 23u);  // every line with three fields
  EXPECT_EQ(entries[13].mountPoint, std::string("/media/alice/USB STICK"));
  EXPECT_EQ(entries[16].mountPoint, std::string("/media/bob/a\\b\tc"));
  EXPECT_EQ(entries[18].type, std::string("nfs4"));

  const std::vector<std::string> expected{
      "/",    "/home/alice", "/media/alice/USB STICK",  std::string("/media/bob/a\\b\tc"),
      "/mnt", "/mnt/share",  "/run/media/alice/CAMERA", "/srv/music"};
  EXPECT_EQ(DrivesOf(entries, std::string("/home/alice/")), expected);

  // No home folder, or one that is the root: the root is listed once.
  std::vector<std::string> withoutHome = expected;
  withoutHome.erase(withoutHome.begin() + 1);
  EXPECT_EQ(DrivesOf(entries, std::string()), withoutHome);
  EXPECT_EQ(DrivesOf(entries, std::string("/")), withoutHome);
  // A home folder that is itself a mounted volume is listed once, second.
  EXPECT_EQ(DrivesOf(entries, std::string("/mnt")).at(1), std::string("/mnt"));
  EXPECT_EQ(DrivesOf(entries, std::string("/mnt")).size(), expected.size() - 1);

  // A folder belongs to the longest drive that holds it.
  EXPECT_EQ(DriveOf("/home/alice/docs", expected), "/home/alice");
  EXPECT_EQ(DriveOf("/mnt/share/x", expected), "/mnt/share");
  EXPECT_EQ(DriveOf("/work", expected), "/");
}

TEST(Volumes, ListsTheRootFirstAndFindsTheDriveOfAFolder) {
  const std::vector<std::string> drives = Volumes();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front(), std::string("/"));

  const std::vector<std::string> mounts{"/", "/home", "/home/user/usb", "/work"};
  EXPECT_EQ(DriveOf("/etc", mounts), "/");
  EXPECT_EQ(DriveOf("/home", mounts), "/home");
  EXPECT_EQ(DriveOf("/home/user/usb/x", mounts), "/home/user/usb");
  EXPECT_EQ(DriveOf("/workshop", mounts), "/");  // a prefix is not a parent
}

}  // namespace
}  // namespace lumivo::fs
