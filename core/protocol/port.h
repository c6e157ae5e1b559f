#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumivo::protocol {

// A TCP port the program may listen on or connect to. Only the parsers make
// one: the texts of the settings dialogs, the port file and the command line
// (ParsePort, PortFromText, PortFromWholeNumber), and a listener's own socket
// (FromSocket). The range is checked there, once, so whatever holds a Port
// holds a usable one.
class Port {
 public:
  // The range of a usable port.
  static constexpr std::int64_t kLowest = 1;
  static constexpr std::int64_t kHighest = 65535;

  // The port both roles use unless their settings say otherwise.
  static constexpr Port Default() { return Port(1940); }

  // For a listener only: the system picks a free port (tests and scripts; the
  // listener then reports the port it got).
  static constexpr Port AnyFree() { return Port(0); }

  // The port a socket is bound to, as the system reports it.
  static constexpr Port FromSocket(std::uint16_t number) { return Port(number); }

  constexpr std::uint16_t Number() const { return number_; }
  std::string Text() const { return std::to_string(number_); }

  friend constexpr bool operator==(Port, Port) = default;

 private:
  friend std::optional<Port> PortFromNumber(std::int64_t number);
  constexpr explicit Port(std::uint16_t number) : number_(number) {}

  std::uint16_t number_;
};

// The range check itself: a port for a whole number from 1 to 65535.
std::optional<Port> PortFromNumber(std::int64_t number);

// "1 から 65535 まで": the range as the messages name it.
std::string PortRangeText();

// A port as a person types it: plain decimal digits only (no sign, blank, or
// other base).
std::optional<Port> ParsePort(std::string_view text);

// A port typed into a settings box: ParsePort's port, or the message that
// tells the user what is wrong with the text: "'<text>' は整数ではありません"
// for a text that is no number, a message naming the range for any other.
std::variant<Port, std::string> PortFromText(std::string_view text);

// A whole number already converted from a text (the port file, lumivo-cli
// get's --port): its port, or the message that names the number and the range.
std::variant<Port, std::string> PortFromWholeNumber(std::int32_t value);

}  // namespace lumivo::protocol
