#include "platform/ui/conversion.h"

#include "protocol/integers.h"

#include <algorithm>
#include <string_view>

namespace lumivo::ui {

std::int32_t StrToInt(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return protocol::ToInt32(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::variant<std::uint16_t, QString> PortFromText(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (const std::optional<std::uint16_t> port = protocol::ParsePort(view)) {
    return *port;
  }
  // A whole number all the same (a sign, leading blanks, too many digits):
  // the text is a number, only not one a port can be.
  const bool digitsOnly =
      !view.empty() && std::all_of(view.begin(), view.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digitsOnly || protocol::ParseInt32(view)) {
    return QStringLiteral("'%1' はポート番号に使えません。1 から 65535 までの数字だけで入力してください。").arg(text);
  }
  return QString::fromStdString(protocol::ConversionError(view).what());
}

}  // namespace lumivo::ui
