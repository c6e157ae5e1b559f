/*
 * Turns a Request into the bytes sent to the server: the text fields are checked first, then each
 * line is built and ended, and the lines are joined in order.
 */
#include "core/protocol/request.h"

#include <stdexcept>

namespace lumivo::protocol {
namespace {

std::string Line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text).append(kLineEnd);
  return line;
}

}  // namespace

std::vector<std::string> EncodeRequestLines(const Request& request) {
  // Only these two need the check: the flag and the decimal numbers never hold a CR or LF.
  if (HoldsLineBreak(request.folder) || HoldsLineBreak(request.path)) {
    throw std::invalid_argument("a request line holds a line break");
  }
  std::vector<std::string> lines;
  lines.reserve(5);
  lines.push_back(Line(request.folder));
  lines.push_back(Line(request.encrypted ? kEncryptedFlag : kPlainFlag));
  lines.push_back(Line(request.path));
  // ReadLines waits for these two only after flag "1", so a plain request ends at three lines.
  if (request.encrypted) {
    lines.push_back(Line(std::to_string(request.key.exponent)));
    lines.push_back(Line(std::to_string(request.key.modulus)));
  }
  return lines;
}

std::string EncodeRequest(const Request& request) {
  std::string bytes;
  for (const auto& line : EncodeRequestLines(request)) {
    bytes += line;
  }
  return bytes;
}

}  // namespace lumivo::protocol
