/*
 * Keeps a folder list, a drive box and the process's working directory in step. Opening a folder
 * changes the working directory first, then the list's stored folder and rows, and last announces
 * the change; a bound drive box hears that signal, records the folder as its drive's current one
 * and selects the drive. In the other direction, choosing a drive opens its recorded folder
 * through the list. A folder that cannot be entered raises an error, which the guard shows when a
 * click or key began it.
 */
#include "platform/ui/file_controls.h"

#include "platform/fs/working_directory.h"
#include "platform/ui/guard.h"
#include "platform/ui/mounted_volumes.h"
#include "platform/ui/pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyledItemDelegate>

#include <stdexcept>

namespace lumivo::ui {

namespace {

constexpr int kIndent = 8;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

// Indents each folder by its depth and keeps the designed item height.
class FolderDelegate : public QStyledItemDelegate {
 public:
  FolderDelegate(const DirectoryListBox* list)
      : QStyledItemDelegate(const_cast<DirectoryListBox*>(list)), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    indented.rect.adjust(index.data(kLevelRole).toInt() * kIndent, 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(size.width() + index.data(kLevelRole).toInt() * kIndent);
    size.setHeight(list_->ItemHeight());
    return size;
  }

 private:
  const DirectoryListBox* list_;
};

// Joins a relative folder to the working directory and resolves dots in the text alone: with /a/x
// current, "../b" becomes /a/b.
QString Normalised(const QString& folder) {
  return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(folder));
}

// The added slash keeps /mnt/usb2 out of /mnt/usb. The root needs its own case, since "/" plus a
// slash would match no clean path below it.
bool Contains(const QString& root, const QString& folder) {
  if (root == QStringLiteral("/")) return true;
  return folder == root || folder.startsWith(root + QLatin1Char('/'));
}

// Makes `folder` the working directory, or raises the error the user sees.
void EnterFolder(const QString& folder) {
  std::error_code error;
  if (QFileInfo(folder).isDir()) {
    fs::SetWorkingDirectory(std::filesystem::path(folder.toStdString()), error);
  } else {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    throw std::runtime_error(QStringLiteral("フォルダ %1 を開けません。").arg(folder).toStdString());
  }
}

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new FolderDelegate(this));
  setIconSize(QSize(16, 16));
  setUniformItemSizes(true);
  directory_ = QDir::cleanPath(QDir::currentPath());
  Fill();
  OnSignal(this, &QListWidget::itemDoubleClicked, this, [this] {
    if (currentRow() >= 0) OpenDirectory(PathOfRow(currentRow()));
  });
}

QString DirectoryListBox::PathOfRow(int row) const {
  const QListWidgetItem* it = item(row);
  return it == nullptr ? QString() : it->data(kPathRole).toString();
}

void DirectoryListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  Fill();
}

void DirectoryListBox::OpenDirectory(const QString& folder) {
  const QString target = Normalised(folder);
  // Throws before anything in the list has changed, so its rows and stored folder still agree
  // after a failure.
  EnterFolder(target);
  directory_ = target;
  Fill();
  emit DirectoryChanged(directory_);
}

void DirectoryListBox::Fill() {
  clear();
  const QIcon open = Icon(Picture::FolderOpen);
  const QIcon closed = Icon(Picture::Folder);
  auto add = [this](const QIcon& icon, const QString& text, const QString& path, int level) {
    auto* entry = new QListWidgetItem(icon, text, this);
    entry->setData(kPathRole, path);
    entry->setData(kLevelRole, level);
    entry->setToolTip(QString());
  };

  // The chain from the root down to the open folder.
  add(open, QStringLiteral("/"), QStringLiteral("/"), 0);
  QString path;
  int level = 0;
  // For /srv/data the rows are "/", "srv" and "data" at levels 0, 1 and 2; a subfolder then sits
  // at level 3, indented 24 pixels.
  for (const QString& part : directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + part;
    add(open, part, path, ++level);
  }
  const int openRow = count() - 1;

  // The open folder's subfolders; an unreadable folder simply shows none.
  const QDir dir(directory_);
  // An empty prefix at the root gives "/etc" rather than "//etc".
  const QString prefix = directory_ == QStringLiteral("/") ? QString() : directory_;
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
    add(closed, name, prefix + QLatin1Char('/') + name, level + 1);
  }
  setCurrentRow(openRow);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter is used up here, so that it does not also press the window's default button. Qt calls
    // this method directly, not through OnSignal, hence the guard below.
    event->accept();
    Guarded([this] {
      if (currentRow() >= 0) OpenDirectory(PathOfRow(currentRow()));
    });
    return;
  }
  QListWidget::keyPressEvent(event);
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(16, 16));
  drives_ = MountedDrives();
  for (const QString& root : drives_) {
    addItem(Icon(Picture::Drive), root, root);
  }
  // The root is found in the box even with no other drive: MountedDrives starts with "/", which is
  // also what DriveOf falls back on.
  const QString here = DriveOf(QDir::currentPath(), drives_);
  setCurrentIndex(findData(here));
  currentFolders_[here] = QDir::cleanPath(QDir::currentPath());
  OnSignal(this, &QComboBox::activated, this, [this] {
    const QString root = currentData().toString();
    auto it = currentFolders_.find(root);
    QString folder = it == currentFolders_.end() ? root : it->second;
    // The recorded folder may have been removed or unmounted since; the drive's root is opened
    // then.
    if (!QFileInfo(folder).isDir()) folder = root;
    if (list_ != nullptr) {
      list_->OpenDirectory(folder);
    } else {
      EnterFolder(folder);
    }
  });
}

void DriveComboBox::SetDirList(DirectoryListBox* list) {
  list_ = list;
  // Takes over the folder the list already shows, as the connection reports only later changes.
  // `list` must not be null.
  Follow(list->Directory());
  connect(list, &DirectoryListBox::DirectoryChanged, this, [this](const QString& folder) { Follow(folder); });
}

void DriveComboBox::Follow(const QString& folder) {
  const QString root = DriveOf(folder, drives_);
  currentFolders_[root] = folder;
  const int index = findData(root);
  // Setting the index from code does not emit activated, so following the list cannot set off
  // another folder change.
  if (index >= 0) setCurrentIndex(index);
}

QString DriveComboBox::Drive() const { return currentData().toString(); }

void DriveComboBox::ChooseDrive(const QString& root) {
  const int index = findData(root);
  if (index < 0) {
    throw std::runtime_error(QStringLiteral("ドライブ %1 はありません。").arg(root).toStdString());
  }
  setCurrentIndex(index);
  // Emitted by hand so that the guarded handler runs; a folder that cannot be opened then shows
  // the error box instead of throwing here.
  emit activated(index);
}

QString DriveComboBox::DriveOf(const QString& folder, const std::vector<QString>& drives) {
  QString best = QStringLiteral("/");
  for (const QString& root : drives) {
    if (Contains(root, folder) && root.size() > best.size()) best = root;
  }
  return best;
}

}  // namespace lumivo::ui
