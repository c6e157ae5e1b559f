#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"
#include "platform/ui/group_box.h"

class QLineEdit;
class QPushButton;

namespace lumivo::server {

// The server settings dialog: the permitted folder (in force while it stands
// in Edit1) and the port for the next start of listening.
class TSersetf : public ui::Form {
  Q_OBJECT

 public:
  explicit TSersetf(const app::Forms& forms);

  void BitBtn2Click();  // clear
  void BitBtn3Click();  // close
  void BitBtn4Click();  // browse
  void BitBtn5Click();  // apply

  ui::GroupBox* GroupBox1;
  ui::Label* Label2;
  QLineEdit* Edit2;
  ui::GroupBox* GroupBox2;
  QPushButton* BitBtn2;
  QPushButton* BitBtn3;
  QLineEdit* Edit1;
  ui::Label* Label1;
  QPushButton* BitBtn4;
  QPushButton* BitBtn5;

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::server
