/*
 * Makes Windows path texts absolute by string work alone, without asking the file system.
 * AbsoluteWindowsPath turns "/" into "\" first, because the helpers look for "\" only, and sorts
 * the text with FormOf. An absolute text is split by RootOf and rebuilt by Normalised; a relative
 * one is joined to the base and sent through the function again.
 */
#include "core/platform/fs/windows_path_text.h"

#include <algorithm>
#include <vector>

namespace lumivo::fs {
namespace {

constexpr auto npos = std::wstring_view::npos;

bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// `prefix` in capitals; ASCII letters only.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](wchar_t upper, wchar_t c) { return (c >= L'a' && c <= L'z' ? c - 32 : c) == upper; });
}

// A text split into its root ("c:" or "\\server\share") and what follows it.
struct Rooted {
  std::wstring root;
  // A view into the text that was split, so that text must outlive this object.
  std::wstring_view rest;
};

// "server\share\rest" after the two leading separators of a share.
std::optional<Rooted> ShareRoot(std::wstring_view text) {
  const auto serverEnd = text.find(L'\\');
  if (serverEnd == 0 || serverEnd == npos) {
    return std::nullopt;
  }
  // Without a further separator find gives npos, and min caps it at the end: "server\share" leaves
  // an empty rest.
  const auto shareEnd = std::min(text.find(L'\\', serverEnd + 1), text.size());
  if (shareEnd == serverEnd + 1) {
    return std::nullopt;
  }
  return Rooted{L"\\\\" + std::wstring(text.substr(0, shareEnd)), text.substr(shareEnd)};
}

// "c:" followed by a separator; "c:x" and "c:" alone are drive-relative (and
// "\\.\c:" is the volume, not its root folder).
std::optional<Rooted> DriveRoot(std::wstring_view text) {
  if (text.size() < 3 || !IsDriveLetter(text[0]) || text[1] != L':' || text[2] != L'\\') {
    return std::nullopt;
  }
  return Rooted{std::wstring(text.substr(0, 2)), text.substr(2)};
}

enum class Form { kAbsolute, kRootRelative, kRelative, kRefused };

Form FormOf(std::wstring_view text) {
  // Tested before the single separator, which a share would match as well.
  if (text.starts_with(L"\\\\")) {
    return Form::kAbsolute;
  }
  if (text.starts_with(L'\\')) {
    return Form::kRootRelative;
  }
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == L':') {
    return DriveRoot(text) ? Form::kAbsolute : Form::kRefused;
  }
  return Form::kRelative;
}

// The root of an absolute text (separators already "\").
std::optional<Rooted> RootOf(std::wstring_view text) {
  if (!text.starts_with(L"\\\\")) {
    return DriveRoot(text);
  }
  text.remove_prefix(2);
  if (text.size() < 2 || (text[0] != L'?' && text[0] != L'.') || text[1] != L'\\') {
    return ShareRoot(text);
  }
  text.remove_prefix(2);
  if (StartsWithNoCase(text, L"UNC\\")) {
    return ShareRoot(text.substr(4));
  }
  // With the prefix gone, "\\?\c:\x" gives the root "c:", while "\\.\pipe\x" is no drive and gives
  // nothing.
  return DriveRoot(text);
}

// Keeps a stack of names: root "c:" with rest "\a\.\b\..\c" pushes a and b, drops b, pushes c and
// gives "c:\a\c".
std::wstring Normalised(const Rooted& rooted) {
  std::vector<std::wstring_view> names;
  std::wstring_view rest = rooted.rest;
  while (!rest.empty()) {
    const auto slash = std::min(rest.find(L'\\'), rest.size());
    const auto name = rest.substr(0, slash);
    if (name == L"..") {
      if (!names.empty()) {
        names.pop_back();
      }
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    // The last name has no separator after it, so slash + 1 would pass the end, which
    // remove_prefix does not allow.
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  std::wstring result = rooted.root;
  if (names.empty()) {
    return result + L'\\';
  }
  for (const auto name : names) {
    result += L'\\';
    result += name;
  }
  return result;
}

}  // namespace

std::optional<std::wstring> AbsoluteWindowsPath(std::wstring_view input, std::wstring_view base) {
  if (input.empty() || input.find(L'\0') != npos) {
    return std::nullopt;
  }
  std::wstring text(input);
  std::replace(text.begin(), text.end(), L'/', L'\\');
  switch (FormOf(text)) {
    case Form::kRefused:
      return std::nullopt;
    case Form::kAbsolute: {
      const auto rooted = RootOf(text);
      return rooted ? std::optional(Normalised(*rooted)) : std::nullopt;
    }
    case Form::kRootRelative:
    case Form::kRelative:
      break;
  }
  // The base gets an empty base itself, so a relative base fails on the empty text one call deeper
  // and the recursion ends.
  const auto absoluteBase = AbsoluteWindowsPath(base, {});
  if (!absoluteBase) {
    return std::nullopt;
  }
  if (text.starts_with(L'\\')) {
    return AbsoluteWindowsPath(RootOf(*absoluteBase)->root + text, {});
  }
  // A base that is a root alone already ends in "\"; the doubled separator makes an empty name,
  // which Normalised drops.
  return AbsoluteWindowsPath(*absoluteBase + L'\\' + text, {});
}

}  // namespace lumivo::fs
