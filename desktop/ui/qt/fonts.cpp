/*
 * Turns the program's font and colour values into Qt's, taking font sizes as pixels, not points.
 */
#include "desktop/ui/qt/fonts.h"

namespace lumivo::ui::qt {

QFont ToQFont(const Font& font) {
  QFont qfont(QString::fromStdString(font.family));
  qfont.setPixelSize(font.pixelSize);
  if (font.bold) qfont.setWeight(QFont::Bold);
  return qfont;
}

QColor ToQColor(Color color) { return QColor(color.red, color.green, color.blue); }

}  // namespace lumivo::ui::qt
