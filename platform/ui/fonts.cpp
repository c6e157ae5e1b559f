/*
 * Builds both fonts from one family, sized in pixels so that the size does not depend on the
 * screen's logical DPI.
 */
#include "platform/ui/fonts.h"

namespace lumivo::ui {

namespace {
constexpr char kGothicFamily[] = "IPAPGothic";
}

QFont WindowFont() {
  QFont font(QString::fromLatin1(kGothicFamily));
  font.setPixelSize(12);
  return font;
}

QFont HeavyGothicFont(int pixelSize) {
  QFont font(QString::fromLatin1(kGothicFamily));
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Bold);
  return font;
}

}  // namespace lumivo::ui
