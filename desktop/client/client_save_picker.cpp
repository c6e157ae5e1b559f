#include "desktop/client/client_save_picker.h"

#include "core/platform/fs/folders.h"

#include <string>
#include <utility>

namespace lumivo::client {

TClsavef::TClsavef() : ui::Form("保存場所の指定", ui::BorderStyle::Dialog) {
  GroupBox1 = new ui::GroupBox(*this, 0, 0, 385, 41);
  BitBtn1 = new ui::Button(*GroupBox1, "OK", ui::Picture::Ok, 304, 8, 75, 25);
  GroupBox2 = new ui::GroupBox(*this, 0, 40, 385, 257);
  // The list and the drive box stand on the window itself, in front of the frames.
  DirectoryListBox1 = new ui::DirectoryListBox(*this, 0, 48, 377, 241);
  DirectoryListBox1->SetItemHeight(16);
  DriveComboBox1 = new ui::DriveComboBox(*this, 8, 8, 145, 18);
  DriveComboBox1->SetDirList(DirectoryListBox1);

  ui::SetTabOrder({DriveComboBox1, BitBtn1, DirectoryListBox1});
  SetFirstControl(DriveComboBox1);
  // Like the close box: nothing is picked.
  SetEscapeAction([this] { Close(); });
  BitBtn1->OnClick = [this] { BitBtn1Click(); };

  SetSizeLimits(395, 333, 395, 333);
  SetClientSize(387, 299);
  SetDesignedPlace(323, 438);
}

std::optional<std::string> TClsavef::PickFolder() {
  picked_.reset();
  ShowModal();
  return std::exchange(picked_, std::nullopt);
}

void TClsavef::BitBtn1Click() {
  std::string folder = DirectoryListBox1->Directory();
  // A root ("/", or a drive such as "C:\" on Windows) already ends with the
  // separator and is taken unchanged.
  if (!fs::EndsWithSeparator(folder)) {
    folder += fs::kSeparator;
  }
  picked_ = std::move(folder);
  Close();
}

}  // namespace lumivo::client
