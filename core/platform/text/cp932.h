#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts live in memory as UTF-8; on the wire and in the client's settings files
// they are code page 932 bytes, so that peers and files from Windows keep working.
// These two functions are the only crossing between the two.
namespace lumivo::text {

// UTF-8 to code page 932. Empty when the input is not valid UTF-8 or holds a
// character that code page 932 cannot write.
std::optional<std::string> ToCp932(std::string_view utf8);

// Code page 932 to UTF-8. Empty when the bytes are not valid code page 932
// (a stray trail byte, a lead byte cut off at the end, an unassigned pair).
std::optional<std::string> FromCp932(std::string_view cp932);

}  // namespace lumivo::text
