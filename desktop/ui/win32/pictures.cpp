/*
 * Turns the program's premultiplied pixel arrays into GDI bitmaps and icons. Bitmap and Icon each
 * keep a static map by picture, build a handle on the first request and return that same handle
 * afterwards, so callers must not destroy it. ProgramIcon tries the executable's resource before
 * the drawn pixels.
 */
#include "desktop/ui/win32/pictures.h"

#include "desktop/ui/win32/peer.h"
#include "desktop/ui/win32/picture_pixels.h"

#include <cstring>
#include <map>

namespace lumivo::ui::win32 {

namespace {

HBITMAP MakeBitmap(const std::uint32_t* pixels, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // rows top down, as the pixels are kept
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    // Rows of 32-bit pixels carry no padding, so one copy fills the bitmap: 16 x 16 x 4 = 1024
    // bytes.
    std::memcpy(bits, pixels, static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  }
  return bitmap;
}

HICON MakeIcon(const std::uint32_t* pixels, int size) {
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = MakeBitmap(pixels, size);
  // The colour bitmap's alpha decides; the mask only has to exist.
  info.hbmMask = CreateBitmap(size, size, 1, 1, nullptr);
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps into the icon, so these two are still ours to delete.
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  return icon;
}

}  // namespace

HBITMAP Bitmap(Picture picture) {
  static std::map<Picture, HBITMAP> made;
  // One lookup both finds and reserves the entry; the null placeholder is replaced only when the
  // picture is new to the map.
  auto [it, added] = made.try_emplace(picture, nullptr);
  if (added) it->second = MakeBitmap(PicturePixels(picture), 16);
  return it->second;
}

HICON Icon(Picture picture) {
  static std::map<Picture, HICON> made;
  auto [it, added] = made.try_emplace(picture, nullptr);
  if (added) it->second = MakeIcon(PicturePixels(picture), 16);
  return it->second;
}

HICON ProgramIcon(bool small) {
  const int size = small ? GetSystemMetrics(SM_CXSMICON) : GetSystemMetrics(SM_CXICON);
  // Resource 1 is the program's icon (packaging/windows/program.rc.in).
  auto icon = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon != nullptr) return icon;
  static HICON drawn = MakeIcon(ProgramIconPixels(), 32);
  return drawn;
}

}  // namespace lumivo::ui::win32
