#pragma once

#include "desktop/ui/control.h"

#include <string>
#include <vector>

namespace lumivo::ui {

// A multi-line log: lines wrap at its width, there are no scroll bars, lines
// are added by the program only, keys select and copy, and Tab moves on to the
// next control.
class Memo : public Control {
 public:
  Memo(Control& parent, int left, int top, int width, int height);

  // Adds one line (or several, when the text holds line breaks).
  void Append(const std::string& text);
  void Clear();
  // The lines, the empty one of an empty log included.
  std::vector<std::string> Lines() const;
  std::string Text() const;
};

}  // namespace lumivo::ui
