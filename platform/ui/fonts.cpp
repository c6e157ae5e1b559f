#include "platform/ui/fonts.h"

namespace lumivo::ui {

QFont WindowFont() {
  QFont font(QStringLiteral("IPAPGothic"));
  font.setPixelSize(12);
  return font;
}

}  // namespace lumivo::ui
