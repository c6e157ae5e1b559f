// The drive box and the directory list on a real folder tree: what the list
// shows, how folders open, and the working directory following them.
#include "platform/ui/file_controls.h"
#include "platform/ui/message_box.h"
#include "scratch_folder.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lumivo::ui {
namespace {

using testing::ScratchFolder;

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
  const QString top = scratch.Make(QStringLiteral("top"));
  for (const char* sub : {"beta", "Alpha", "gamma/deep", ".hidden", "日本語"}) {
    scratch.Make(QStringLiteral("top/") + QString::fromUtf8(sub));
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
  QDir::setCurrent(scratch.Path());
  DirectoryListBox list;
  list.OpenDirectory(QStringLiteral("/"));
  EXPECT_EQ(list.Directory(), QStringLiteral("/"));
  EXPECT_EQ(list.item(0)->text(), QStringLiteral("/"));
  EXPECT_EQ(list.currentRow(), 0);
  EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));

  const QStringList before = Rows(list);
  EXPECT_THROW(list.OpenDirectory(scratch.Path() + QStringLiteral("/missing")), std::runtime_error);
  EXPECT_EQ(list.Directory(), QStringLiteral("/"));
  EXPECT_EQ(Rows(list), before);
  EXPECT_EQ(QDir::currentPath(), QStringLiteral("/"));
}

TEST(DriveBox, ListsTheRootFirstAndFindsTheDriveOfAFolder) {
  const std::vector<QString> drives = DriveComboBox::MountedDrives();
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
  const QString here = scratch.Make(QStringLiteral("here"));
  QDir::setCurrent(here);
  DirectoryListBox list;
  DriveComboBox drives;
  drives.SetDirList(&list);
  const QString hereDrive = drives.Drive();
  EXPECT_EQ(hereDrive, DriveComboBox::DriveOf(here, DriveComboBox::MountedDrives()));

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
