#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"
#include "platform/ui/group_box.h"

class QPushButton;

namespace lumivo::ui {
class DirectoryListBox;
class DriveComboBox;
}  // namespace lumivo::ui

namespace lumivo::server {

// The server's folder picker: OK puts the open folder, with a trailing "/",
// into the settings dialog's folder box.
class TSersavef : public ui::Form {
  Q_OBJECT

 public:
  explicit TSersavef(const app::Forms& forms);

  void BitBtn1Click();

  ui::GroupBox* GroupBox1;
  ui::GroupBox* GroupBox2;
  ui::DirectoryListBox* DirectoryListBox1;
  ui::DriveComboBox* DriveComboBox1;
  QPushButton* BitBtn1;

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::server
