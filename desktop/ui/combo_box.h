#pragma once

#include "desktop/ui/control.h"

#include <string>
#include <vector>

namespace lumivo::ui {

// An editable drop-down: a text box with a list to choose from. Only the
// program changes the list; Enter in the box adds nothing to it.
class ComboBox : public Control {
 public:
  ComboBox(Control& parent, int left, int top, int width, int height);

  std::vector<std::string> Items() const;
  void AddItem(const std::string& item);
  // Removes every entry; the text stays.
  void ClearItems();

  // The entry chosen last, -1 for none.
  int ItemIndex() const;
  void SetItemIndex(int index);

  // The text in the box.
  std::string Text() const;
  void SetText(const std::string& text);
};

}  // namespace lumivo::ui
