#include "desktop/ui/win32/fonts.h"

#include "desktop/ui/win32/peer.h"

#include <map>
#include <string>
#include <tuple>

namespace lumivo::ui::win32 {

namespace {

int CALLBACK NoteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool HasFamily(const std::wstring& family) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  family.copy(wanted.lfFaceName, LF_FACESIZE - 1);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, NoteFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// The family that draws the designs' "ＭＳ Ｐゴシック": that font, else the
// Japanese user-interface fonts of later systems, else the system's message
// font (whose missing glyphs the system's font links supply).
std::wstring JapaneseUiFamily() {
  for (const wchar_t* family : {L"ＭＳ Ｐゴシック", L"MS PGothic", L"Meiryo UI", L"Yu Gothic UI", L"MS UI Gothic"}) {
    if (HasFamily(family)) return family;
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return metrics.lfMessageFont.lfFaceName;
  return L"MS Shell Dlg 2";
}

}  // namespace

HFONT FontHandle(const Font& font) {
  static std::map<std::tuple<std::string, int, bool>, HFONT> made;
  const auto key = std::make_tuple(font.family, font.pixelSize, font.bold);
  if (auto it = made.find(key); it != made.end()) return it->second;
  static const std::wstring uiFamily = JapaneseUiFamily();
  // The designs name one Japanese gothic for every text (WindowFont and the
  // launcher's heavy gothic share a family): this system's one draws them.
  const std::wstring family = font.family == WindowFont().family ? uiFamily : Wide(font.family);
  LOGFONTW description{};
  description.lfHeight = -font.pixelSize;
  description.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfQuality = DEFAULT_QUALITY;
  family.copy(description.lfFaceName, LF_FACESIZE - 1);
  HFONT handle = CreateFontIndirectW(&description);
  if (handle == nullptr) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  made.emplace(key, handle);
  return handle;
}

HFONT WindowFontHandle() { return FontHandle(WindowFont()); }

int EmHeight(HFONT font) {
  LOGFONTW description{};
  if (GetObjectW(font, sizeof(description), &description) == 0 || description.lfHeight == 0) return 12;
  return description.lfHeight < 0 ? -description.lfHeight : description.lfHeight;
}

SIZE TextExtent(HFONT font, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  SIZE size{0, 0};
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  if (!text.empty()) GetTextExtentPoint32W(screen, text.data(), static_cast<int>(text.size()), &size);
  size.cy = metrics.tmHeight;
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return size;
}

}  // namespace lumivo::ui::win32
