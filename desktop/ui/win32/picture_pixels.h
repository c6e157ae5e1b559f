#pragma once

#include "desktop/ui/pictures.h"

#include <cstdint>

// The program's pictures as the Qt widget set draws them, kept as pixels
// (premultiplied 0xAARRGGBB, rows top down): 16 x 16 each, the icon 32 x 32.
namespace lumivo::ui::win32 {

const std::uint32_t* PicturePixels(Picture picture);
const std::uint32_t* ProgramIconPixels();

}  // namespace lumivo::ui::win32
