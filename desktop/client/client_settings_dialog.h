#pragma once

#include "desktop/ui/button.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/label.h"

namespace lumivo::client {

class TClient1;

// The client settings dialog: adds addresses to the client window's live
// address list, saves the list with a port, erases every saved setting. What
// it allows and writes is decided by the settings rules (core/client/settings_rules).
class TClsetf : public ui::Form {
 public:
  // The window whose address list and port the dialog sets.
  explicit TClsetf(TClient1& client);

  // Sets the hints of the four buttons on the right.
  void FormCreate() override;

  // Shows the dialog modally, its port box showing the port the client uses
  // now: "設定" saves the box, and must not put back the designed port over
  // a saved one.
  void Open();

  void BitBtn2Click();  // add to the list
  void BitBtn3Click();  // clear both boxes
  void BitBtn4Click();  // erase the settings, after confirmation
  void BitBtn5Click();  // close
  void BitBtn6Click();  // apply and save, after confirmation

  ui::GroupBox* GroupBox1;
  ui::Label* Label1;
  ui::Edit* Edit1;
  ui::Button* BitBtn2;
  ui::Button* BitBtn3;
  ui::GroupBox* GroupBox2;
  ui::Label* Label2;
  ui::Edit* Edit2;
  ui::Button* BitBtn4;
  ui::Button* BitBtn5;
  ui::GroupBox* GroupBox3;
  ui::Button* BitBtn6;

 private:
  TClient1& client_;
};

}  // namespace lumivo::client
