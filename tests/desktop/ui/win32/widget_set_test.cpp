// The Win32 widget set where the system's own parts would otherwise show
// through: the system's message box, the owner of a window shown modally and
// the tips of an editable box.
#include "desktop/ui/combo_box.h"
#include "desktop/ui/form.h"
#include "desktop/ui/message_box.h"
#include "desktop/ui/win32/peer.h"

#include <commctrl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace lumivo::ui {
namespace {

struct BoxSeen {
  std::wstring ok;
  std::wstring cancel;
};
BoxSeen seen;

std::wstring ItemText(HWND box, int id) {
  wchar_t text[64] = {};
  GetDlgItemTextW(box, id, text, 64);
  return text;
}

// Reads the box's buttons once it is up, then answers it with Esc's Cancel.
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowW(L"#32770", win32::Wide("確認").c_str());
  if (box == nullptr || !IsWindowVisible(box)) return;
  KillTimer(nullptr, timer);
  seen = {ItemText(box, IDOK), ItemText(box, IDCANCEL)};
  PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
}

TEST(Win32Boxes, ConfirmationButtonsReadOkAndCancelInJapaneseWhateverTheSystemsLanguage) {
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerBox);
  const bool answer = Confirm("以上の内容でいいですか？");
  KillTimer(nullptr, timer);
  EXPECT_FALSE(answer);
  EXPECT_EQ(seen.ok, L"OK");
  EXPECT_EQ(seen.cancel, win32::Wide("キャンセル"));
}

TEST(Win32Modal, AWindowShownModallyIsOwnedByTheWindowUnderItOnlyWhileShown) {
  Form under("under", BorderStyle::Sizeable);
  Form dialog("dialog", BorderStyle::Dialog);
  under.Show();
  under.Activate();
  dialog.ShowModalWithoutWaiting();
  EXPECT_EQ(GetWindow(win32::HwndOf(dialog), GW_OWNER), win32::HwndOf(under));
  dialog.Hide();
  EXPECT_EQ(GetWindow(win32::HwndOf(dialog), GW_OWNER), nullptr);
  // Shown plainly it belongs to nobody.
  dialog.Show();
  EXPECT_EQ(GetWindow(win32::HwndOf(dialog), GW_OWNER), nullptr);
  dialog.Hide();
}

TEST(Win32Hints, AnEditableBoxShowsItsHintOverItsFieldToo) {
  Form form("form", BorderStyle::Sizeable);
  ComboBox box(form, 8, 8, 145, 20);
  box.SetHint("ここには、サーバ側のIPアドレスを指定する。");
  COMBOBOXINFO parts{};
  parts.cbSize = sizeof(parts);
  ASSERT_TRUE(GetComboBoxInfo(win32::HwndOf(box), &parts));
  ASSERT_NE(parts.hwndItem, nullptr);
  // The window's tips know the field as a tool of their own.
  struct Search {
    HWND root;
    HWND tips = nullptr;
  } search{win32::HwndOf(form)};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(lParam);
        wchar_t className[32] = {};
        GetClassNameW(window, className, 32);
        if (lstrcmpW(className, TOOLTIPS_CLASSW) != 0 || GetWindow(window, GW_OWNER) != wanted->root) return TRUE;
        wanted->tips = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  ASSERT_NE(search.tips, nullptr);
  bool fieldIsATool = false;
  const auto count = static_cast<UINT>(SendMessageW(search.tips, TTM_GETTOOLCOUNT, 0, 0));
  for (UINT i = 0; i < count; ++i) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    if (SendMessageW(search.tips, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&tool)) &&
        tool.uId == reinterpret_cast<UINT_PTR>(parts.hwndItem)) {
      fieldIsATool = true;
    }
  }
  EXPECT_TRUE(fieldIsATool);
}

}  // namespace
}  // namespace lumivo::ui
