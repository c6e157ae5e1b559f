#pragma once

#include <string>
#include <string_view>

namespace lumivo::text {

// `utf8` as it may be shown in a log line or a label: every control character
// written out, so that a text from the network can neither start a line of its
// own nor send a terminal a command. C0 controls and DEL become "\r", "\n",
// "\t" or "\x1b" forms; C1 controls and the Unicode line and paragraph
// separators become "\u0085" forms. Everything else, a backslash and bytes
// that are not valid UTF-8 included, is kept as it is.
std::string EscapeControlBytes(std::string_view utf8);

}  // namespace lumivo::text
