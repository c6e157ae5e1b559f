#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace lumivo::ui {

// The text-to-integer conversion of the windows: optional leading blanks, an
// optional sign, decimal digits to the end, within signed 32 bits. Anything else
// raises protocol::ConversionError, "'<text>' は整数ではありません".
std::int32_t StrToInt(const std::string& text);

// A port typed into a settings box: plain decimal digits, 1 to 65535. Either
// the port, or the message that tells the user what is wrong with the text:
// "'<text>' は整数ではありません" for a text that is no number, a message
// naming the range for any other.
std::variant<std::uint16_t, std::string> PortFromText(const std::string& text);

}  // namespace lumivo::ui
