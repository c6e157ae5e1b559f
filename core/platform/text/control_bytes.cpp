#include "core/platform/text/control_bytes.h"

#include <cstdint>
#include <cstdio>

namespace lumivo::text {
namespace {

// The length of the well-formed UTF-8 sequence at `i` and its code point, or 0
// when the byte there starts none (a stray continuation byte, an overlong
// form, a surrogate, a sequence cut short).
std::size_t DecodeAt(std::string_view text, std::size_t i, char32_t& point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// Characters that change how a terminal or a log shows the text around them:
// C1 controls (U+009B starts a terminal command), the line and paragraph
// separators, and the bidirectional controls, which can make a name read
// backwards.
bool IsFormatControl(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0x200E ||
         point == 0x200F || point == 0x061C;
}

}  // namespace

std::string EscapeControlBytes(std::string_view utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  char escaped[8];
  for (std::size_t i = 0; i < utf8.size();) {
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
      ++i;
      continue;
    }
    if (byte == '\\') {
      const char next = i + 1 < utf8.size() ? utf8[i + 1] : '\0';
      const bool readsAsEscape =
          next == 'r' || next == 'n' || next == 't' || next == 'x' || next == 'u' || next == '\\';
      shown += readsAsEscape ? "\\\\" : "\\";
      ++i;
      continue;
    }
    char32_t point = 0;
    const std::size_t length = DecodeAt(utf8, i, point);
    if (length == 0) {
      // Not UTF-8: a terminal of an 8-bit code may take 0x9B for a command.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      ++i;
      continue;
    }
    if (IsFormatControl(point)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(point));
      shown += escaped;
    } else {
      shown.append(utf8.substr(i, length));
    }
    i += length;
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
