#pragma once

#include "desktop/ui/control.h"
#include "desktop/ui/pictures.h"

#include <functional>
#include <string>

namespace lumivo::ui {

// A push button with a caption and, left of it, an optional 16 x 16 picture.
class Button : public Control {
 public:
  Button(Control& parent, const std::string& caption, Picture picture, int left, int top, int width, int height);
  Button(Control& parent, const std::string& caption, int left, int top, int width, int height)
      : Button(parent, caption, Picture::None, left, top, width, height) {}

  std::string Caption() const;
  // Presses the button as the user would: OnClick runs when it is enabled.
  void Click();

  std::function<void()> OnClick;
};

}  // namespace lumivo::ui
