#include "platform/ui/conversion.h"

#include "protocol/integers.h"

#include <algorithm>
#include <string_view>

namespace lumivo::ui {

std::int32_t StrToInt(const std::string& text) { return protocol::ToInt32(text); }

std::variant<std::uint16_t, std::string> PortFromText(const std::string& text) {
  const std::string_view view(text);
  if (const std::optional<std::uint16_t> port = protocol::ParsePort(view)) {
    return *port;
  }
  // A whole number all the same (a sign, leading blanks, too many digits):
  // the text is a number, only not one a port can be.
  const bool digitsOnly =
      !view.empty() && std::all_of(view.begin(), view.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digitsOnly || protocol::ParseInt32(view)) {
    return "'" + text + "' はポート番号に使えません。1 から 65535 までの数字だけで入力してください。";
  }
  return std::string(protocol::ConversionError(view).what());
}

}  // namespace lumivo::ui
