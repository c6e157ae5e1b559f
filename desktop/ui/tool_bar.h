#pragma once

#include "desktop/ui/control.h"
#include "desktop/ui/pictures.h"

#include <functional>

namespace lumivo::ui {

// A button of a tool bar: a 16 x 16 picture, raised under the pointer. Tool
// buttons are for the mouse; Tab passes them.
class ToolButton : public Control {
 public:
  void Click();
  std::function<void()> OnClick;

 private:
  friend class ToolBar;
  ToolButton(Control& bar, Picture picture, int width, int height);
};

// A row of tool buttons, left to right in the order they are added.
class ToolBar : public Control {
 public:
  ToolBar(Control& parent, int left, int top, int width, int height);

  // A button of `width` x `height` at the right end of the row.
  ToolButton* AddButton(Picture picture, int width, int height);
};

}  // namespace lumivo::ui
