#include "core/platform/text/control_bytes.h"

#include <cstdio>

namespace lumivo::text {

std::string EscapeControlBytes(std::string_view utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  char escaped[8];
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7F) {
      switch (byte) {
        case '\r':
          shown += "\\r";
          break;
        case '\n':
          shown += "\\n";
          break;
        case '\t':
          shown += "\\t";
          break;
        default:
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          shown += escaped;
      }
      continue;
    }
    if (byte == '\\') {
      const char next = i + 1 < utf8.size() ? utf8[i + 1] : '\0';
      const bool readsAsEscape =
          next == 'r' || next == 'n' || next == 't' || next == 'x' || next == 'u' || next == '\\';
      shown += readsAsEscape ? "\\\\" : "\\";
      continue;
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
        shown += escaped;
        ++i;
        continue;
      }
    }
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (byte == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(utf8[i + 2]);
      if (last == 0xA8 || last == 0xA9) {
        shown += last == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
    }
    shown += static_cast<char>(byte);
  }
  return shown;
}

std::string ShownInLog(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) {
    return EscapeControlBytes(utf8);
  }
  std::size_t cut = maxBytes;
  // Back to the start of a character: never keep half of one.
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return EscapeControlBytes(utf8.substr(0, cut)) + "…(" + std::to_string(utf8.size()) + " bytes)";
}

}  // namespace lumivo::text
