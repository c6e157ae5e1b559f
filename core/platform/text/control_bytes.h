#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivo::text {

// `utf8` as it may be shown in a log line or a label: every control character
// written out, so that a text from the network can neither start a line of its
// own nor send a terminal a command. C0 controls and DEL become "\r", "\n",
// "\t" or "\x1b" forms; C1 controls, the Unicode line and paragraph
// separators and the bidirectional controls (U+200E, U+200F, U+061C,
// U+202A to U+202E, U+2066 to U+2069) become "\u0085" forms, and each byte
// that is not part of valid UTF-8 (a raw 0x9B among them) an "\x9b" form. A
// backslash that would read as the start of such a form (followed by r, n, t,
// x, u or another backslash) is doubled, so that a text holding a real CR and
// one holding a backslash and an "r" never look alike; any other backslash (a
// Windows path's separator) is kept. Everything else is kept as it is.
std::string EscapeControlBytes(std::string_view utf8);

// Texts from the network longer than this are shortened in log lines.
inline constexpr std::size_t kLoggedTextBytes = 200;

// `utf8` as a log line shows it: escaped like EscapeControlBytes and, when
// longer than `maxBytes`, cut to its first `maxBytes` bytes (never inside a
// character) followed by "…(N bytes)" with its whole length N, so that a flood
// of long texts cannot fill a log.
std::string ShownInLog(std::string_view utf8, std::size_t maxBytes = kLoggedTextBytes);

}  // namespace lumivo::text
