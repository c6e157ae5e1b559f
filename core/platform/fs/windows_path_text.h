#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivo::fs {

// A Windows path text made absolute by its text alone, for the containment
// check before anything is opened. The root is kept as Windows has it: a drive
// ("c:\x"), a share ("\\server\share\x"), or either in the "\\?\" and "\\.\"
// forms ("\\?\c:\x", "\\?\UNC\server\share\x"), which become the plain form.
// Below the root "/" becomes "\", empty and "." names go, and ".." takes the
// name before it (never the root). A relative text is taken against `base`,
// "\x" against the root of `base`. No separator ends the result, except after
// a root alone ("c:\", "\\server\share\").
//
// Empty for an empty text, a NUL character, a drive-relative text ("d:x" means
// that drive's own working directory), a share without its share name, any
// other "\\?\" or "\\.\" name (a volume, a pipe, a device), and a relative
// text without an absolute `base`.
std::optional<std::wstring> AbsoluteWindowsPath(std::wstring_view text, std::wstring_view base);

}  // namespace lumivo::fs
