// Windows path texts made absolute by their text: built on both systems, as
// the text rules are the same everywhere.
#include "core/platform/fs/windows_path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumivo::fs {
namespace {

TEST(AbsoluteWindowsPath, KeepsTheRootOfEachFormAndAppliesDotsBelowIt) {
  const struct {
    std::wstring text;
    std::wstring base;
    std::optional<std::wstring> absolute;
  } cases[] = {
      {L"c:\\data\\", L"", L"c:\\data"},
      {L"C:/data//x/./y/../z.txt", L"", L"C:\\data\\x\\z.txt"},
      {L"c:\\..\\..\\x", L"", L"c:\\x"},
      {L"e:\\", L"", L"e:\\"},
      // A share keeps its two leading separators and its share name as the
      // root; ".." never climbs into the share name.
      {L"\\\\srv\\share\\pub\\", L"", L"\\\\srv\\share\\pub"},
      {L"\\\\srv\\share\\", L"", L"\\\\srv\\share\\"},
      {L"\\\\srv\\share\\pub\\..\\..\\a.txt", L"", L"\\\\srv\\share\\a.txt"},
      {L"//srv/share/pub/a.txt", L"", L"\\\\srv\\share\\pub\\a.txt"},
      // The long and device forms become the plain form.
      {L"\\\\?\\Z:\\tmp\\share\\", L"", L"Z:\\tmp\\share"},
      {L"\\\\.\\Z:\\tmp\\a.txt", L"", L"Z:\\tmp\\a.txt"},
      {L"\\\\?\\UNC\\srv\\share\\pub\\a.txt", L"", L"\\\\srv\\share\\pub\\a.txt"},
      {L"\\\\?\\unc\\srv\\share", L"", L"\\\\srv\\share\\"},
      // Relative texts against the base, "\x" against the base's root.
      {L"sub\\..\\a.txt", L"c:\\work", L"c:\\work\\a.txt"},
      {L"..\\..\\..\\a.txt", L"c:\\work", L"c:\\a.txt"},
      {L"\\a.txt", L"c:\\work", L"c:\\a.txt"},
      {L"\\a.txt", L"\\\\srv\\share\\work", L"\\\\srv\\share\\a.txt"},
      {L"a.txt", L"\\\\?\\UNC\\srv\\share\\work\\", L"\\\\srv\\share\\work\\a.txt"},
      // Refused: drive-relative texts, a share without its name, other
      // device and volume names, no absolute base, NUL.
      {L"d:x.txt", L"c:\\work", std::nullopt},
      {L"d:", L"c:\\work", std::nullopt},
      {L"\\\\.\\c:", L"", std::nullopt},
      {L"\\\\srv", L"", std::nullopt},
      {L"\\\\srv\\\\x", L"", std::nullopt},
      {L"\\\\\\share\\x", L"", std::nullopt},
      {L"\\\\.\\pipe\\x", L"", std::nullopt},
      {L"\\\\?\\Volume{0a1b}\\x", L"", std::nullopt},
      {L"\\\\?\\c:x", L"", std::nullopt},
      {L"a.txt", L"", std::nullopt},
      {L"a.txt", L"work", std::nullopt},
      {std::wstring(L"c:\\a\0b", 6), L"", std::nullopt},
      {L"", L"c:\\work", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AbsoluteWindowsPath(c.text, c.base), c.absolute)
        << std::string(c.text.begin(), c.text.end()) << " against " << std::string(c.base.begin(), c.base.end());
  }
}

}  // namespace
}  // namespace lumivo::fs
