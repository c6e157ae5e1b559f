#pragma once

#include <QFont>

namespace lumivo::ui {

// The windows' own font: "ＭＳ Ｐゴシック" at 12 pixels, drawn with IPAPGothic here.
QFont WindowFont();

}  // namespace lumivo::ui
