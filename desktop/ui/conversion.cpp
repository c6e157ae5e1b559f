/*
 * Forwards the windows' number parsing to the protocol code, adding no rules.
 */
#include "desktop/ui/conversion.h"

#include "core/protocol/integers.h"

namespace lumivo::ui {

// Catches nothing: a ConversionError passes on to the caller.
std::int32_t StrToInt(const std::string& text) { return protocol::ToInt32(text); }

std::variant<protocol::Port, std::string> PortFromText(const std::string& text) { return protocol::PortFromText(text); }

}  // namespace lumivo::ui
