#include "core/protocol/integers.h"

#include <algorithm>
#include <limits>

namespace lumivo::protocol {
namespace {

// Sign and digits to the end of `text`, within [-limit - 1, limit]: magnitudes
// are gathered in unsigned arithmetic, so no value can overflow on the way.
template <typename Int>
std::optional<Int> ParseSignedDigits(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  using Unsigned = std::make_unsigned_t<Int>;
  const Unsigned limit = static_cast<Unsigned>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
  Unsigned magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<Unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) {
      return std::nullopt;
    }
    magnitude = static_cast<Unsigned>(magnitude * 10 + digit);
  }
  if (!negative) {
    return static_cast<Int>(magnitude);
  }
  // -magnitude in two's complement; the most negative value included.
  return static_cast<Int>(static_cast<Unsigned>(0) - magnitude);
}

}  // namespace

ConversionError::ConversionError(std::string_view text)
    // Built by appending: for a literal + std::string, g++ 12 at -O3 warns of an
    // overlapping copy that cannot happen (-Wrestrict).
    : std::runtime_error(std::string("'").append(text).append("' は整数ではありません")), text_(text) {}

std::optional<std::int64_t> ParseInt64(std::string_view text) { return ParseSignedDigits<std::int64_t>(text); }

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  return ParseSignedDigits<std::int32_t>(text);
}

std::int32_t ToInt32(std::string_view text) {
  if (auto value = ParseInt32(text)) {
    return *value;
  }
  throw ConversionError(text);
}

}  // namespace lumivo::protocol
