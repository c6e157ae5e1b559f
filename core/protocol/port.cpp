#include "core/protocol/port.h"

#include "core/protocol/integers.h"

#include <algorithm>

namespace lumivo::protocol {

std::optional<Port> PortFromNumber(std::int64_t number) {
  if (number < Port::kLowest || number > Port::kHighest) {
    return std::nullopt;
  }
  return Port(static_cast<std::uint16_t>(number));
}

std::string PortRangeText() {
  return std::to_string(Port::kLowest) + " から " + std::to_string(Port::kHighest) + " まで";
}

std::optional<Port> ParsePort(std::string_view text) {
  // At most the digits of the highest port, so the conversion cannot overflow.
  if (text.empty() || text.size() > std::to_string(Port::kHighest).size() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return PortFromNumber(*ParseInt32(text));
}

std::variant<Port, std::string> PortFromText(std::string_view text) {
  if (const std::optional<Port> port = ParsePort(text)) {
    return *port;
  }
  // A whole number all the same (a sign, leading blanks, too many digits):
  // the text is a number, only not one a port can be.
  const bool digitsOnly =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digitsOnly || ParseInt32(text)) {
    // Appended piece by piece: g++ 12 at -O3 takes "'" + std::string&& for an
    // overlapping copy (a false -Wrestrict) and the Windows Release build
    // treats warnings as errors.
    std::string message = "'";
    message += text;
    message += "' はポート番号に使えません。";
    message += PortRangeText();
    message += "の数字だけで入力してください。";
    return message;
  }
  return std::string(ConversionError(text).what());
}

std::variant<Port, std::string> PortFromWholeNumber(std::int32_t value) {
  if (const std::optional<Port> port = PortFromNumber(value)) {
    return *port;
  }
  return "ポート番号 " + std::to_string(value) + " は使えません（" + PortRangeText() + "）";
}

}  // namespace lumivo::protocol
