/*
 * Declares the conversions from the program's fonts and colours to Qt's.
 */
#pragma once

#include "desktop/ui/fonts.h"

#include <QColor>
#include <QFont>

namespace lumivo::ui::qt {

QFont ToQFont(const Font& font);
QColor ToQColor(Color color);

}  // namespace lumivo::ui::qt
