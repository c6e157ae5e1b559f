/*
 * Converts between UTF-8 and code page 932 by way of UTF-16, using the Windows conversion calls.
 * Widen decodes the source bytes and Narrow encodes the result; each measures with a first call
 * and fills a buffer of that size with a second. Input that either step refuses comes back as
 * nullopt, which the public functions pass on.
 */
#include "core/platform/text/cp932.h"

#include <climits>
#include <windows.h>

namespace lumivo::text {
namespace {

constexpr UINT kCodePage932 = 932;

std::optional<std::wstring> Widen(UINT codePage, std::string_view bytes) {
  // The conversion call reports a zero length as an error, so empty text is answered here.
  if (bytes.empty()) {
    return std::wstring();
  }
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const int length = static_cast<int>(bytes.size());
  const int wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (wideLength <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), wideLength) !=
      wideLength) {
    return std::nullopt;
  }
  return wide;
}

// Code page 932 without best fit: a character the code page has no place for
// is refused, never written as a look-alike ("¥" as the backslash byte).
std::optional<std::string> Narrow(UINT codePage, const std::wstring& wide) {
  if (wide.empty()) {
    return std::string();
  }
  // Fits an int, since Widen sized this string from an int.
  const int wideLength = static_cast<int>(wide.size());
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  // For CP_UTF8 the call fails unless this pointer is null; WC_ERR_INVALID_CHARS does the refusing
  // there instead.
  BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int length = WideCharToMultiByte(codePage, flags, wide.data(), wideLength, nullptr, 0, nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(codePage, flags, wide.data(), wideLength, bytes.data(), length, nullptr, usedDefaultOut) !=
          length ||
      usedDefault) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> ToCp932(std::string_view utf8) {
  auto wide = Widen(CP_UTF8, utf8);
  if (!wide) {
    return std::nullopt;
  }
  return Narrow(kCodePage932, *wide);
}

std::optional<std::string> FromCp932(std::string_view cp932) {
  auto wide = Widen(kCodePage932, cp932);
  if (!wide) {
    return std::nullopt;
  }
  return Narrow(CP_UTF8, *wide);
}

}  // namespace lumivo::text
