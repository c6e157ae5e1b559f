#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace lumivo::ui {

// The text-to-integer conversion of the windows: optional leading blanks, an
// optional sign, decimal digits to the end, within signed 32 bits. Anything else
// raises protocol::ConversionError, "'<text>' は整数ではありません".
std::int32_t StrToInt(const QString& text);

// A port typed into a settings box: plain decimal digits, 1 to 65535. Either
// the port, or the message that tells the user what is wrong with the text:
// "'<text>' は整数ではありません" for a text that is no number, a message
// naming the range for any other.
std::variant<std::uint16_t, QString> PortFromText(const QString& text);

}  // namespace lumivo::ui
