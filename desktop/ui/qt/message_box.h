#pragma once

#include "desktop/ui/message_box.h"

#include <QString>

namespace lumivo::ui::qt {

// Least width of a box with this caption: window managers cut a caption short
// that does not fit beside their icon and buttons.
int BoxWidthForCaption(const QString& caption);

}  // namespace lumivo::ui::qt
