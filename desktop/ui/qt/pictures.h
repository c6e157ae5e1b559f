#pragma once

#include "desktop/ui/pictures.h"

#include <QIcon>
#include <QPixmap>

// The program's pictures drawn with Qt's painter.
namespace lumivo::ui::qt {

// One picture at 16 x 16 (transparent for Picture::None); the disabled look
// is derived by Qt.
QIcon Icon(Picture picture);
QPixmap Pixmap(Picture picture);

// The program's icon, 32 x 32 in the 16 colours of the basic palette.
QIcon LauncherIcon();

}  // namespace lumivo::ui::qt
