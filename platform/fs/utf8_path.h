#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Texts in memory are UTF-8; a std::filesystem::path made from a std::string
// is not read as UTF-8 on Windows (each byte becomes one character there), so
// every crossing goes through these two.
namespace lumivo::fs {

// What separates the names of a path as the user sees it.
#if defined(_WIN32)
inline constexpr char kSeparator[] = "\\";
#else
inline constexpr char kSeparator[] = "/";
#endif

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace lumivo::fs
