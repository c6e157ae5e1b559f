#pragma once

#include "desktop/ui/control.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// The file-control pair of the folder pickers: a drive box listing the drives
// (fs::Volumes), bound to a directory list showing one folder's place in the
// tree. Opening a folder in the list, or choosing a drive, makes that folder
// the process's working directory.
namespace lumivo::ui {

class DirectoryListBox : public Control {
 public:
  // Opens at the process's working directory.
  DirectoryListBox(Control& parent, int left, int top, int width, int height);

  // The open folder as a full path: "/" for the root, no trailing "/" otherwise.
  std::string Directory() const;

  // Opens `folder` (absolute, or relative to the working directory) and makes it
  // the working directory. Throws, changing nothing, when it cannot.
  void OpenDirectory(const std::string& folder);

  // The rows as shown: the chain from the root to the open folder, then its
  // subfolders.
  std::vector<std::string> Items() const;
  int ItemIndex() const;
  void SetItemIndex(int index);
  // Opens the folder of the highlighted row, as a double click or Enter does.
  void OpenSelected();

  void SetItemHeight(int height);
  int ItemHeight() const;

  // Runs after the open folder has changed.
  std::function<void()> OnChange;
};

class DriveComboBox : public Control {
 public:
  DriveComboBox(Control& parent, int left, int top, int width, int height);

  // Binds the list: the box follows the list's folder, and choosing a drive
  // opens that drive's current folder in the list.
  void SetDirList(DirectoryListBox* list);

  // Root of the selected drive.
  std::string Drive() const;
  std::vector<std::string> Drives() const { return drives_; }
  // Chooses the drive with this root, as the user would.
  void ChooseDrive(const std::string& root);

 private:
  void Follow(const std::string& folder);
  void Open(const std::string& root);

  DirectoryListBox* list_ = nullptr;
  std::vector<std::string> drives_;
  // Each drive's current folder, as on systems with drive letters.
  std::map<std::string, std::string> currentFolders_;
};

}  // namespace lumivo::ui
