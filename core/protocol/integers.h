#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The two integer conversions of Lumivo's texts. Both take bytes as they came
// (from the network, a settings file or a text box) and never overflow.
namespace lumivo::protocol {

// A text that is not a whole number. The message is the one users see:
// "'<text>' は整数ではありません".
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(std::string_view text);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The key lines of an encrypted request: an optional sign, then one or more
// decimal digits, nothing else; the value must fit in signed 64 bits.
std::optional<std::int64_t> ParseInt64(std::string_view text);

// The conversion of the port file, the port box and the cipher-text values:
// optional leading blanks, an optional sign, then decimal digits running to the
// end of the text; the value must fit in signed 32 bits.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// ParseInt32, raising ConversionError for a text it refuses.
std::int32_t ToInt32(std::string_view text);

}  // namespace lumivo::protocol
