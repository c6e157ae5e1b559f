#pragma once

#include "desktop/ui/button.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"

#include <optional>
#include <string>

namespace lumivo::server {

// The server's folder picker: OK picks the open folder, with a trailing
// separator; the close box picks nothing.
class TSersavef : public ui::Form {
 public:
  TSersavef();

  // Shows the picker modally; the folder picked with OK, or none.
  std::optional<std::string> PickFolder();

  void BitBtn1Click();

  ui::GroupBox* GroupBox1;
  ui::GroupBox* GroupBox2;
  ui::DirectoryListBox* DirectoryListBox1;
  ui::DriveComboBox* DriveComboBox1;
  ui::Button* BitBtn1;

 private:
  std::optional<std::string> picked_;
};

}  // namespace lumivo::server
