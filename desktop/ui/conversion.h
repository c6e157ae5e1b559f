#pragma once

#include "core/protocol/port.h"

#include <cstdint>
#include <string>
#include <variant>

namespace lumivo::ui {

// The text-to-integer conversion of the windows: optional leading blanks, an
// optional sign, decimal digits to the end, within signed 32 bits. Anything else
// raises protocol::ConversionError, "'<text>' は整数ではありません".
std::int32_t StrToInt(const std::string& text);

// A port typed into a settings box (protocol::PortFromText): the port, or the
// message that tells the user what is wrong with the text.
std::variant<protocol::Port, std::string> PortFromText(const std::string& text);

}  // namespace lumivo::ui
