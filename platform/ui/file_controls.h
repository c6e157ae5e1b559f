#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>

#include <map>
#include <vector>

// The file-control pair of the folder pickers: a drive box listing the drives
// (MountedDrives), bound to a directory list showing one folder's place in the tree.
// Opening a folder in the list, or choosing a drive, makes that folder the
// process's working directory.
namespace lumivo::ui {

class DirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  // Opens at the process's working directory.
  explicit DirectoryListBox(QWidget* parent = nullptr);

  // The open folder as a full path: "/" for the root, no trailing "/" otherwise.
  QString Directory() const { return directory_; }

  // Opens `folder` (absolute, or relative to the working directory) and makes it
  // the working directory. Throws, changing nothing, when it cannot.
  void OpenDirectory(const QString& folder);

  // The folder an item stands for.
  QString PathOfRow(int row) const;

  void SetItemHeight(int height);
  int ItemHeight() const { return itemHeight_; }

 signals:
  void DirectoryChanged(const QString& folder);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Fill();

  QString directory_;
  int itemHeight_ = 16;
};

class DriveComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveComboBox(QWidget* parent = nullptr);

  // Binds the list: the box follows the list's folder, and choosing a drive
  // opens that drive's current folder in the list.
  void SetDirList(DirectoryListBox* list);

  // Root of the selected drive.
  QString Drive() const;
  // Chooses the drive with this root, as the user would.
  void ChooseDrive(const QString& root);

  // The drive holding `folder`: the longest root that contains it.
  static QString DriveOf(const QString& folder, const std::vector<QString>& drives);

 private:
  void Follow(const QString& folder);

  DirectoryListBox* list_ = nullptr;
  std::vector<QString> drives_;
  // Each drive's current folder, as on systems with drive letters.
  std::map<QString, QString> currentFolders_;
};

}  // namespace lumivo::ui
