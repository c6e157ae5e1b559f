#pragma once

#include <QString>

#include <cstdint>

namespace lumivo::ui {

// The text-to-integer conversion of the windows: optional leading blanks, an
// optional sign, decimal digits to the end, within signed 32 bits. Anything else
// raises protocol::ConversionError, "'<text>' は整数ではありません".
std::int32_t StrToInt(const QString& text);

}  // namespace lumivo::ui
