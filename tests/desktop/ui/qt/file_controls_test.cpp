// The directory list of the Qt widget set on a real folder tree: what the
// list shows, how folders open (by double click and Enter), and the working
// directory following them; the drive box bound to it.
#include "core/platform/fs/volumes.h"
#include "core/platform/fs/working_directory.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/form.h"
#include "desktop/ui/message_box.h"
#include "desktop/ui/qt/peer.h"
#include "support/scratch_folder.h"
#include "support/ui_path.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumivo::ui {
namespace {

using lumivo::testing::ScratchFolder;
using lumivo::testing::UiPath;
using lumivo::testing::WorkingDirectoryGuard;

std::string WorkingFolder() { return UiPath(fs::WorkingDirectory()); }

std::vector<std::string> Chain(const std::string& folder) {
  std::vector<std::string> parts{"/"};
  std::size_t at = 1;
  while (at < folder.size()) {
    const std::size_t end = std::min(folder.find('/', at), folder.size());
    if (end > at) parts.push_back(folder.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

int RowOf(const DirectoryListBox& list, const std::string& text) {
  const std::vector<std::string> rows = list.Items();
  for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i)
    if (rows[static_cast<std::size_t>(i)] == text) return i;
  return -1;
}

TEST(DirectoryList, ShowsTheChainThenTheSubfoldersAndFollowsOpenedFolders) {
  ScratchFolder scratch;
  WorkingDirectoryGuard workingDirectory;
  const std::string top = UiPath(scratch.Make("top"));
  for (const char* sub : {"beta", "Alpha", "gamma/deep", ".hidden", "日本語"}) {
    scratch.Make(std::string("top/") + sub);
  }
  fs::SetWorkingDirectory(scratch.Make("top"));
  Form window("w", BorderStyle::Dialog);
  window.SetClientSize(377, 241);
  auto& list = *new DirectoryListBox(window, 0, 0, 377, 241);
  window.Show();
  EXPECT_EQ(list.Directory(), top);
  // Subfolders sorted without regard to case; hidden ones left out.
  const std::vector<std::string> subfolders{"Alpha", "beta", "gamma", "日本語"};
  EXPECT_EQ(list.Items(), Joined(Chain(top), subfolders));
  EXPECT_EQ(list.ItemIndex(), static_cast<int>(Chain(top).size()) - 1);

  // Double-click opens a subfolder and makes it the working directory.
  auto* widget = qt::As<QListWidget>(list);
  const int gamma = RowOf(list, "gamma");
  // A user's double click: a click, then the second press that makes it double.
  const QPoint at = widget->visualItemRect(widget->item(gamma)).center();
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(list.Directory(), top + "/gamma");
  EXPECT_EQ(WorkingFolder(), top + "/gamma");
  EXPECT_EQ(list.Items(), Joined(Chain(top + "/gamma"), {"deep"}));

  // Enter on a folder of the chain goes back up to it.
  list.SetItemIndex(RowOf(list, "top"));
  QTest::keyClick(widget, Qt::Key_Return);
  EXPECT_EQ(list.Directory(), top);
  EXPECT_EQ(WorkingFolder(), top);

  // Only highlighting changes nothing.
  list.SetItemIndex(RowOf(list, "beta"));
  EXPECT_EQ(list.Directory(), top);
}

TEST(DirectoryList, TheRootShowsItselfAndAFolderThatCannotBeOpenedChangesNothing) {
  ScratchFolder scratch;
  WorkingDirectoryGuard workingDirectory;
  fs::SetWorkingDirectory(scratch.Path());
  Form window("w", BorderStyle::Dialog);
  auto& list = *new DirectoryListBox(window, 0, 0, 377, 241);
  list.OpenDirectory("/");
  EXPECT_EQ(list.Directory(), "/");
  EXPECT_EQ(list.Items().at(0), "/");
  EXPECT_EQ(list.ItemIndex(), 0);
  EXPECT_EQ(WorkingFolder(), "/");

  const std::vector<std::string> before = list.Items();
  EXPECT_THROW(list.OpenDirectory(UiPath(scratch.File("missing"))), std::runtime_error);
  EXPECT_EQ(list.Directory(), "/");
  EXPECT_EQ(list.Items(), before);
  EXPECT_EQ(WorkingFolder(), "/");
}

TEST(DriveBox, ChoosingADriveOpensItsCurrentFolderInTheList) {
  ScratchFolder scratch;
  WorkingDirectoryGuard workingDirectory;
  const std::string here = UiPath(scratch.Make("here"));
  fs::SetWorkingDirectory(scratch.Make("here"));
  Form window("w", BorderStyle::Dialog);
  auto& list = *new DirectoryListBox(window, 0, 48, 377, 241);
  auto& drives = *new DriveComboBox(window, 8, 8, 145, 18);
  drives.SetDirList(&list);
  const std::string hereDrive = drives.Drive();
  EXPECT_EQ(hereDrive, fs::DriveOf(here, fs::Volumes()));
  EXPECT_EQ(drives.Drives(), fs::Volumes());

  if (hereDrive != "/") {
    drives.ChooseDrive("/");
    EXPECT_EQ(list.Directory(), "/");
    EXPECT_EQ(WorkingFolder(), "/");
    // Back on the first drive, its current folder is where the user left it.
    drives.ChooseDrive(hereDrive);
    EXPECT_EQ(list.Directory(), here);
  } else {
    // All on one volume: opening a folder keeps the box on that drive.
    list.OpenDirectory("/");
    EXPECT_EQ(drives.Drive(), "/");
    drives.ChooseDrive("/");
    EXPECT_EQ(list.Directory(), "/");
  }
  EXPECT_EQ(WorkingFolder(), list.Directory());
  EXPECT_THROW(drives.ChooseDrive("/no such drive"), std::runtime_error);
}

}  // namespace
}  // namespace lumivo::ui
