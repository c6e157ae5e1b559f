#pragma once

#include "app/forms.h"
#include "platform/ui/button.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/group_box.h"
#include "platform/ui/label.h"

#include <optional>
#include <string>

namespace lumivo::client {

// The client settings dialog: adds addresses to the client window's live
// address list, saves the list with a port, erases every saved setting.
class TClsetf : public ui::Form {
 public:
  explicit TClsetf(const app::Forms& forms);

  // Sets the hints of the four buttons on the right.
  void FormCreate() override;

  void BitBtn2Click();  // add to the list
  void BitBtn3Click();  // clear both boxes
  void BitBtn4Click();  // erase the settings, after confirmation
  void BitBtn5Click();  // close
  void BitBtn6Click();  // apply and save, after confirmation

  // The confirmation that apply asks, from the two boxes' texts.
  static std::string ApplyQuestion(const std::string& address, const std::string& port);

  // Why `address` cannot go into the address list, if it cannot: the address
  // file ends each entry with the byte "x", so an entry whose code page 932
  // bytes hold that byte would come back split; and an entry that code page
  // 932 cannot write could not be saved at all.
  static std::optional<std::string> UnstorableAddress(const std::string& address);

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
  const app::Forms& forms_;
};

}  // namespace lumivo::client
