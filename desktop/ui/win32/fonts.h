#pragma once

#include "desktop/ui/fonts.h"

#include <windows.h>

namespace lumivo::ui::win32 {

// A font of the designs as a GDI font, made once and kept for the program's
// life. The windows' own font is "ＭＳ Ｐゴシック" where the system has it,
// else the system's Japanese user-interface font.
HFONT FontHandle(const Font& font);
HFONT WindowFontHandle();

inline COLORREF ToColorRef(Color color) { return RGB(color.red, color.green, color.blue); }

// The font's em height in pixels (the designs' font size): the row of a
// caption as the designs measure it, whatever leading the system's font adds.
int EmHeight(HFONT font);

// Width and height of `text` drawn in `font`.
SIZE TextExtent(HFONT font, const std::wstring& text);

}  // namespace lumivo::ui::win32
