#pragma once

#include "app/forms.h"
#include "platform/ui/form.h"
#include "platform/ui/group_box.h"

#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

namespace lumivo::client {

// The client settings dialog: adds addresses to the client window's live
// address list, saves the list with a port, erases every saved setting.
class TClsetf : public ui::Form {
  Q_OBJECT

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
  static QString ApplyQuestion(const QString& address, const QString& port);

  // Why `address` cannot go into the address list, if it cannot: the address
  // file ends each entry with the byte "x", so an entry whose code page 932
  // bytes hold that byte would come back split; and an entry that code page
  // 932 cannot write could not be saved at all.
  static std::optional<QString> UnstorableAddress(const QString& address);

  ui::GroupBox* GroupBox1;
  ui::Label* Label1;
  QLineEdit* Edit1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn3;
  ui::GroupBox* GroupBox2;
  ui::Label* Label2;
  QLineEdit* Edit2;
  QPushButton* BitBtn4;
  QPushButton* BitBtn5;
  ui::GroupBox* GroupBox3;
  QPushButton* BitBtn6;

 private:
  const app::Forms& forms_;
};

}  // namespace lumivo::client
