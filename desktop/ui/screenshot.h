#pragma once

#include <string>

namespace lumivo::ui {

class Form;

// Writes a picture of `window` as a PNG file, with a plain caption bar drawn
// around it (the frame belongs to the window system, which may draw none).
// False when the file cannot be written.
bool SaveScreenshot(Form& window, const std::string& path);

}  // namespace lumivo::ui
