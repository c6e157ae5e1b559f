#pragma once

#include "desktop/ui/control.h"
#include "desktop/ui/pictures.h"

#include <functional>
#include <string>

namespace lumivo::ui {

// An entry of the main menu: a menu of the bar, or an item of such a menu.
// Radio items of one group show one check mark between them; a click checks
// the item before its OnClick runs. A check item's click turns its mark over.
class MenuItem : public Control {
 public:
  // An item at the end of this menu.
  MenuItem* Add(const std::string& caption, Picture picture = Picture::None);

  std::string Caption() const;
  // Makes the item one of the radio items of `group` in its menu.
  void SetRadioItem(int group);
  // Makes the item one with a check mark of its own, which a click turns over
  // before its OnClick runs.
  void SetCheckItem();
  bool Checked() const;
  void SetChecked(bool checked);
  // Chooses the item as the user would.
  void Click();

  std::function<void()> OnClick;

 private:
  friend class MainMenu;
  MenuItem(Control& parent, std::unique_ptr<ControlPeer> peer);
};

// The bar of menus above a window's client area (Form::Menu()).
class MainMenu : public Control {
 public:
  // A menu at the right end of the bar.
  MenuItem* AddMenu(const std::string& caption);

 private:
  friend class Form;
  explicit MainMenu(Control& form);
};

}  // namespace lumivo::ui
