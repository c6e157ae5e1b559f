#pragma once

#include "desktop/ui/button.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/label.h"

namespace lumivo::server {

class TServer1;
class TSersavef;

// The server settings dialog: the permitted folder (in force while it stands
// in Edit1) and the port for the next start of listening.
class TSersetf : public ui::Form {
 public:
  // The window whose permitted folder and port the dialog sets, and the
  // picker that "参照" opens.
  TSersetf(TServer1& server, TSersavef& picker);

  void BitBtn2Click();  // clear
  void BitBtn3Click();  // close
  void BitBtn4Click();  // browse
  void BitBtn5Click();  // apply

  ui::GroupBox* GroupBox1;
  ui::Label* Label2;
  ui::Edit* Edit2;
  ui::GroupBox* GroupBox2;
  ui::Button* BitBtn2;
  ui::Button* BitBtn3;
  ui::Edit* Edit1;
  ui::Label* Label1;
  ui::Button* BitBtn4;
  ui::Button* BitBtn5;

 private:
  TServer1& server_;
  TSersavef& picker_;
};

}  // namespace lumivo::server
