#pragma once

#include "desktop/ui/control.h"

#include <functional>
#include <string>

namespace lumivo::ui {

// A one-line text box.
class Edit : public Control {
 public:
  Edit(Control& parent, const std::string& text, int left, int top, int width, int height);

  std::string Text() const;
  void SetText(const std::string& text);
  void Clear() { SetText({}); }

  // Runs after every change of the text, by the user or the program.
  std::function<void()> OnChange;
};

}  // namespace lumivo::ui
