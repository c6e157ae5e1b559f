/*
 * Shows folders as an indented list and drives as a combo box, both tied to the working directory
 * of the process. Opening a folder in the list enters it first, then rebuilds the rows, then runs
 * onChange. SetDirList hooks the combo box into that onChange, so a folder opened in the list also
 * selects its drive and is remembered for it. Choosing a drive goes the other way, through Open to
 * the list's OpenDirectory, and comes back by the same hook.
 */
#include "desktop/ui/file_controls.h"

#include "core/platform/fs/folders.h"
#include "core/platform/fs/volumes.h"
#include "core/platform/fs/working_directory.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QStyledItemDelegate>

#include <stdexcept>

namespace lumivo::ui {

namespace {

constexpr int kIndent = 8;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

// Relative names are resolved against the working directory and dots are folded as text: in
// /srv/data, "../logs/" becomes "/srv/logs".
QString Normalised(const QString& folder) {
  return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(folder));
}

// Makes `folder` the working directory, or raises the error the user sees.
void EnterFolder(const QString& folder) {
  std::error_code error;
  if (QFileInfo(folder).isDir()) {
    fs::SetWorkingDirectory(fs::PathFromUtf8(qt::FromQ(folder)), error);
  } else {
    // A missing path fails isDir too, so it ends in the same error as a plain file.
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    throw std::runtime_error(QStringLiteral("フォルダ %1 を開けません。").arg(folder).toStdString());
  }
}

// The list of folders: the chain from the root to the open folder, then its
// subfolders, each indented by its depth.
class DirectoryListWidget : public QListWidget {
 public:
  explicit DirectoryListWidget(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new FolderDelegate(this));
    setIconSize(QSize(16, 16));
    setUniformItemSizes(true);
    directory_ = QDir::cleanPath(QDir::currentPath());
    Fill();
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { Guarded([this] { OpenSelected(); }); });
  }

  QString Directory() const { return directory_; }

  void OpenDirectory(const QString& folder) {
    const QString target = Normalised(folder);
    // Throws before directory_ or the rows change, so after a failure the list still shows the old
    // folder.
    EnterFolder(target);
    directory_ = target;
    Fill();
    if (onChange) onChange();
  }

  void OpenSelected() {
    // toString copies the path out first, because OpenDirectory refills the list and that deletes
    // this entry.
    if (const QListWidgetItem* entry = currentItem()) OpenDirectory(entry->data(kPathRole).toString());
  }

  void SetItemHeight(int height) {
    itemHeight_ = height;
    // New rows make the view ask for the height again. This also moves the selection back to the
    // open folder.
    Fill();
  }
  int ItemHeight() const { return itemHeight_; }

  std::function<void()> onChange;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Kept from the form, whose keyPressEvent would otherwise take Enter as a click on its
      // default button.
      event->accept();
      Guarded([this] { OpenSelected(); });
      return;
    }
    QListWidget::keyPressEvent(event);
  }

 private:
  // Indents each folder by its depth and keeps the designed item height.
  class FolderDelegate : public QStyledItemDelegate {
   public:
    explicit FolderDelegate(DirectoryListWidget* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
      QStyleOptionViewItem indented(option);
      // Only the left edge moves: a folder at level 2 starts 16 pixels in and keeps its right
      // edge.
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
    const DirectoryListWidget* list_;
  };

  void Fill() {
    clear();
    const QIcon open = qt::Icon(Picture::FolderOpen);
    const QIcon closed = qt::Icon(Picture::Folder);
    auto add = [this](const QIcon& icon, const QString& text, const QString& path, int level) {
      // Given the list as parent, the item appends itself and belongs to the list, so the order of
      // add calls is the row order and clear() deletes the items.
      auto* entry = new QListWidgetItem(icon, text, this);
      entry->setData(kPathRole, path);
      entry->setData(kLevelRole, level);
      entry->setToolTip(QString());
    };

    // The chain from the root down to the open folder.
    add(open, QStringLiteral("/"), QStringLiteral("/"), 0);
    // For /srv/data this adds "srv" at level 1 with path /srv and "data" at level 2 with path
    // /srv/data. For / it adds nothing, and the root row is the open folder.
    QString path;
    int level = 0;
    for (const QString& part : directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      path += QLatin1Char('/') + part;
      add(open, part, path, ++level);
    }
    // Taken before the subfolders are added, while the last row is still the open folder.
    const int openRow = count() - 1;

    // The open folder's subfolders; an unreadable folder simply shows none.
    const QDir dir(directory_);
    // Empty for the root, so that a subfolder's path is /srv and not //srv.
    const QString prefix = directory_ == QStringLiteral("/") ? QString() : directory_;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
      add(closed, name, prefix + QLatin1Char('/') + name, level + 1);
    }
    setCurrentRow(openRow);
  }

  QString directory_;
  int itemHeight_ = 16;
};

DirectoryListWidget* ListOf(const DirectoryListBox& list) { return qt::As<DirectoryListWidget>(list); }

}  // namespace

// DirectoryListBox

DirectoryListBox::DirectoryListBox(Control& parent, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(new DirectoryListWidget(qt::ChildArea(parent)))) {
  SetBounds(left, top, width, height);
  // Set after the widget has filled itself, so the first filling is not reported. OnChange is read
  // at each change and may be assigned later.
  ListOf(*this)->onChange = [this] { qt::Fire(OnChange); };
}

std::string DirectoryListBox::Directory() const { return qt::FromQ(ListOf(*this)->Directory()); }

void DirectoryListBox::OpenDirectory(const std::string& folder) { ListOf(*this)->OpenDirectory(qt::ToQ(folder)); }

std::vector<std::string> DirectoryListBox::Items() const {
  const DirectoryListWidget* list = ListOf(*this);
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(qt::FromQ(list->item(i)->text()));
  return items;
}

int DirectoryListBox::ItemIndex() const { return ListOf(*this)->currentRow(); }

// Only selects the row; OpenSelected is what enters the folder.
void DirectoryListBox::SetItemIndex(int index) { ListOf(*this)->setCurrentRow(index); }

void DirectoryListBox::OpenSelected() { ListOf(*this)->OpenSelected(); }

void DirectoryListBox::SetItemHeight(int height) { ListOf(*this)->SetItemHeight(height); }

int DirectoryListBox::ItemHeight() const { return ListOf(*this)->ItemHeight(); }

// DriveComboBox

namespace {

QComboBox* NewDriveBox(Control& parent, const std::vector<std::string>& drives) {
  auto* box = new QComboBox(qt::ChildArea(parent));
  box->setIconSize(QSize(16, 16));
  for (const std::string& root : drives) {
    // The root is stored as data as well as text, since findData looks drives up by it.
    box->addItem(qt::Icon(Picture::Drive), qt::ToQ(root), qt::ToQ(root));
  }
  return box;
}

}  // namespace

DriveComboBox::DriveComboBox(Control& parent, int left, int top, int width, int height)
    : Control(&parent, qt::MakePeer(NewDriveBox(parent, fs::Volumes()))) {
  auto* box = qt::As<QComboBox>(*this);
  // Read back from the box so that drives_ holds exactly the roots on offer, in the same order.
  for (int i = 0; i < box->count(); ++i) drives_.push_back(qt::FromQ(box->itemData(i).toString()));
  const std::string here = qt::FromQ(QDir::cleanPath(QDir::currentPath()));
  const std::string drive = fs::DriveOf(here, drives_);
  box->setCurrentIndex(box->findData(qt::ToQ(drive)));
  currentFolders_[drive] = here;
  SetBounds(left, top, width, height);
  // Qt emits activated only for the user's choice, so setCurrentIndex here, in Follow and in
  // ChooseDrive does not open a folder.
  qt::OnSignal(box, &QComboBox::activated, box, [this] { Open(Drive()); });
}

// Takes over the list's present folder at once, so list must not be null.
void DriveComboBox::SetDirList(DirectoryListBox* list) {
  list_ = list;
  Follow(list->Directory());
  auto* widget = ListOf(*list);
  // The earlier handler is kept and runs last, so the list box's own OnChange still fires, with
  // the drive already up to date.
  widget->onChange = [this, list, previous = std::move(widget->onChange)] {
    Follow(list->Directory());
    if (previous) previous();
  };
}

// Remembers the folder under its drive, so that choosing the drive again leads back there. A root
// not in the box leaves the selection alone.
void DriveComboBox::Follow(const std::string& folder) {
  const std::string root = fs::DriveOf(folder, drives_);
  currentFolders_[root] = folder;
  auto* box = qt::As<QComboBox>(*this);
  const int index = box->findData(qt::ToQ(root));
  if (index >= 0) box->setCurrentIndex(index);
}

std::string DriveComboBox::Drive() const { return qt::FromQ(qt::As<QComboBox>(*this)->currentData().toString()); }

void DriveComboBox::Open(const std::string& root) {
  auto it = currentFolders_.find(root);
  // A copy, because OpenDirectory leads back to Follow, which writes to this map during the call.
  std::string folder = it == currentFolders_.end() ? root : it->second;
  // The remembered folder may have been removed since; the drive's root takes its place.
  if (!QFileInfo(qt::ToQ(folder)).isDir()) folder = root;
  if (list_ != nullptr) {
    list_->OpenDirectory(folder);
  } else {
    EnterFolder(qt::ToQ(folder));
  }
}

void DriveComboBox::ChooseDrive(const std::string& root) {
  auto* box = qt::As<QComboBox>(*this);
  const int index = box->findData(qt::ToQ(root));
  if (index < 0) {
    throw std::runtime_error("ドライブ " + root + " はありません。");
  }
  box->setCurrentIndex(index);
  Open(root);
}

}  // namespace lumivo::ui
