#pragma once

#include "desktop/ui/control.h"

#include <functional>
#include <string>

namespace lumivo::ui {

// A check box with its caption on the right.
class CheckBox : public Control {
 public:
  CheckBox(Control& parent, const std::string& caption, int left, int top, int width, int height);

  std::string Caption() const;
  bool Checked() const;
  void SetChecked(bool checked);
  // Clicks the box as the user would: the mark turns over.
  void Click();

  // Runs after every change of the mark.
  std::function<void()> OnClick;
};

}  // namespace lumivo::ui
