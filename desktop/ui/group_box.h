#pragma once

#include "desktop/ui/control.h"

#include <string>

namespace lumivo::ui {

// A frame as the designs draw it: an etched line around the control, its top
// line running through the middle of the caption's text row, and the caption
// (if any) set into that line at the upper left. The frame's controls keep
// their designed pixels; the line never moves down to make room for the
// caption, so a control placed below the caption row is never crossed by it.
class GroupBox : public Control {
 public:
  GroupBox(Control& parent, const std::string& caption, int left, int top, int width, int height);
  GroupBox(Control& parent, int left, int top, int width, int height)
      : GroupBox(parent, {}, left, top, width, height) {}

  std::string Caption() const;
  // Row of the top line: half the caption row's height, with or without a caption.
  int LineTop() const;
  // Where the caption's text is drawn; empty without a caption.
  Rect CaptionRect() const;

  // Columns left of the caption, and the gap cut into the line on each side of it.
  static constexpr int kCaptionLeft = 8;
  static constexpr int kCaptionGap = 2;
};

}  // namespace lumivo::ui
