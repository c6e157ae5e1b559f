#pragma once

#include "desktop/ui/message_box.h"

#include <string>

// What the toolkit-free part of the layer asks of the widget set it is built
// with. Only the layer's own sources include this.
namespace lumivo::ui::widget_set {

// Shows a real box of `kind` modally over BoxOwner(); true when the user
// answered OK.
bool ShowBox(BoxKind kind, const std::string& caption, const std::string& text);

}  // namespace lumivo::ui::widget_set
