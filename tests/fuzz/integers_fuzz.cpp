// The integer conversions against the standard library's own reading of the
// same texts: same verdict, same value, and no overflow on the way.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/protocol/integers.h"

namespace {

template <typename Int>
std::optional<Int> Reference(std::string_view text) {
  // One optional sign, then digits to the end. from_chars takes "-" but not "+",
  // and must not see a second sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  Int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace lumivo::protocol;

  Check(ParseInt64(text) == Reference<std::int64_t>(text));

  std::string_view unblanked = text;
  while (!unblanked.empty() && unblanked.front() == ' ') {
    unblanked.remove_prefix(1);
  }
  const auto value32 = ParseInt32(text);
  Check(value32 == Reference<std::int32_t>(unblanked));
  try {
    const std::int32_t converted = ToInt32(text);
    Check(value32.has_value() && converted == *value32);
  } catch (const ConversionError& error) {
    Check(!value32.has_value() && error.text() == text);
  }
  return 0;
}
