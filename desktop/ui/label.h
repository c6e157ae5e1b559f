#pragma once

#include "desktop/ui/control.h"

#include <string>

namespace lumivo::ui {

// A line of text that fits itself to its text whenever the text changes, as
// the designs' labels do.
class Label : public Control {
 public:
  Label(Control& parent, const std::string& caption, int left, int top);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

}  // namespace lumivo::ui
