#include "desktop/server/server_folder_picker.h"

#include "core/platform/fs/folders.h"

#include <string>
#include <utility>

namespace lumivo::server {

TSersavef::TSersavef() : ui::Form("Sersavef", ui::BorderStyle::Sizeable) {
  SetClientSize(386, 298);
  SetDesignedPlace(440, 351);

  GroupBox1 = new ui::GroupBox(*this, 0, 0, 385, 41);
  GroupBox2 = new ui::GroupBox(*this, 0, 40, 385, 257);
  DirectoryListBox1 = new ui::DirectoryListBox(*GroupBox2, 0, 8, 377, 241);
  DirectoryListBox1->SetItemHeight(16);
  DriveComboBox1 = new ui::DriveComboBox(*GroupBox1, 8, 8, 145, 18);
  DriveComboBox1->SetDirList(DirectoryListBox1);
  BitBtn1 = new ui::Button(*GroupBox1, "OK", ui::Picture::Ok, 304, 8, 75, 25);

  ui::SetTabOrder({DriveComboBox1, BitBtn1, DirectoryListBox1});
  SetFirstControl(DriveComboBox1);
  // Like the close box: nothing is picked.
  SetEscapeAction([this] { Close(); });

  BitBtn1->OnClick = [this] { BitBtn1Click(); };
}

std::optional<std::string> TSersavef::PickFolder() {
  picked_.reset();
  ShowModal();
  return std::exchange(picked_, std::nullopt);
}

void TSersavef::BitBtn1Click() {
  std::string folder = DirectoryListBox1->Directory();
  // A root ("/", or a drive such as "C:\" on Windows) already ends with the
  // separator and is taken unchanged.
  if (!fs::EndsWithSeparator(folder)) {
    folder += fs::kSeparator;
  }
  picked_ = std::move(folder);
  Close();
}

}  // namespace lumivo::server
