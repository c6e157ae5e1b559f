#pragma once

#include "desktop/ui/button.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"

#include <optional>
#include <string>

namespace lumivo::client {

// The client's save-location picker: a drive box and a directory list. OK
// picks the open folder, with a trailing separator; the close box picks
// nothing. Opening a folder makes it the working directory, so the settings
// files follow it.
class TClsavef : public ui::Form {
 public:
  TClsavef();

  // Shows the picker modally; the folder picked with OK, or none.
  std::optional<std::string> PickFolder();

  void BitBtn1Click();  // OK

  ui::DirectoryListBox* DirectoryListBox1;
  ui::DriveComboBox* DriveComboBox1;
  ui::GroupBox* GroupBox1;
  ui::GroupBox* GroupBox2;
  ui::Button* BitBtn1;

 private:
  std::optional<std::string> picked_;
};

}  // namespace lumivo::client
