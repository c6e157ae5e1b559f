#pragma once

#include "desktop/app/forms.h"
#include "desktop/ui/button.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"

namespace lumivo::server {

// The server's folder picker: OK puts the open folder, with a trailing "/",
// into the settings dialog's folder box.
class TSersavef : public ui::Form {
 public:
  explicit TSersavef(const app::Forms& forms);

  void BitBtn1Click();

  ui::GroupBox* GroupBox1;
  ui::GroupBox* GroupBox2;
  ui::DirectoryListBox* DirectoryListBox1;
  ui::DriveComboBox* DriveComboBox1;
  ui::Button* BitBtn1;

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::server
