#pragma once

#include "desktop/ui/pictures.h"

#include <windows.h>

// The program's pictures as system pictures, made once and kept for the
// program's life.
namespace lumivo::ui::win32 {

// 16 x 16, with its transparency (a 32-bit bitmap of premultiplied pixels).
HBITMAP Bitmap(Picture picture);
HICON Icon(Picture picture);
// The program's icon: the .exe's own where it has one, else the drawn one.
HICON ProgramIcon(bool small);

}  // namespace lumivo::ui::win32
