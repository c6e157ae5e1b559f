#pragma once

#include "desktop/app/forms.h"
#include "desktop/ui/button.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"

namespace lumivo::client {

// The client's save-location picker: a drive box and a directory list. OK puts
// the open folder, with a trailing separator, into the client window's save
// folder box; the close box changes nothing. Opening a folder makes it the
// working directory, so the settings files follow it.
class TClsavef : public ui::Form {
 public:
  explicit TClsavef(const app::Forms& forms);

  void BitBtn1Click();  // OK

  ui::DirectoryListBox* DirectoryListBox1;
  ui::DriveComboBox* DriveComboBox1;
  ui::GroupBox* GroupBox1;
  ui::GroupBox* GroupBox2;
  ui::Button* BitBtn1;

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::client
