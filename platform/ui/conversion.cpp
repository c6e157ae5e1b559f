#include "platform/ui/conversion.h"

#include "protocol/integers.h"

namespace lumivo::ui {

std::int32_t StrToInt(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return protocol::ToInt32(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace lumivo::ui
