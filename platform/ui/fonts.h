#pragma once

#include <QColor>
#include <QFont>

namespace lumivo::ui {

// The windows' own font: "ＭＳ Ｐゴシック" at 12 pixels, drawn with IPAPGothic here.
QFont WindowFont();

// The launcher's button font: "HGPｺﾞｼｯｸE" at 16 pixels, bold. That heavy
// proportional gothic is not on this system; IPAPGothic, emboldened by the font
// engine (it has no bold face of its own), stands in for it.
QFont HeavyGothicFont(int pixelSize);

// Stand-ins for the two system colours the launcher's captions use: the
// desktop background and the far end of an active caption's gradient, both at
// the values of the classic desktop scheme.
inline QColor DesktopBackgroundColor() { return QColor(0x3A, 0x6E, 0xA5); }
inline QColor GradientActiveCaptionColor() { return QColor(0xA6, 0xCA, 0xF0); }

}  // namespace lumivo::ui
