// The boxes on screen, as the system's message boxes, owned by the window that
// raised them (the dialog shown modally, else the active window).
#include "desktop/ui/form.h"
#include "desktop/ui/widget_set.h"
#include "desktop/ui/win32/peer.h"

namespace lumivo::ui::widget_set {
namespace {

// The system's box names its buttons in the system's language; ours read "OK"
// and "キャンセル" on every Windows. The hook renames them as the box comes up,
// then takes itself off.
HHOOK buttonNamer = nullptr;  // boxes come up on the user-interface thread only

LRESULT CALLBACK NameButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && buttonNamer != nullptr) {
    auto box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDOK, L"OK");
    SetDlgItemTextW(box, IDCANCEL, win32::Wide("キャンセル").c_str());
    UnhookWindowsHookEx(buttonNamer);
    buttonNamer = nullptr;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool ShowBox(BoxKind kind, const std::string& caption, const std::string& text) {
  const Form* owner = BoxOwner();
  HWND ownerWindow = owner == nullptr ? nullptr : win32::HwndOf(*owner);
  UINT style = MB_OK;
  switch (kind) {
    case BoxKind::Message:
      break;
    case BoxKind::Confirmation:
      // OK and Cancel; Esc and the close box answer Cancel.
      style = MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1;
      break;
    case BoxKind::Error:
      style = MB_OK | MB_ICONERROR;
      break;
  }
  // Without an owner the box still belongs to this program's windows.
  if (ownerWindow == nullptr) style |= MB_TASKMODAL;
  if (kind == BoxKind::Confirmation) {
    buttonNamer = SetWindowsHookExW(WH_CBT, NameButtons, nullptr, GetCurrentThreadId());
  }
  const int answer = MessageBoxW(ownerWindow, win32::Wide(text).c_str(), win32::Wide(caption).c_str(), style);
  if (buttonNamer != nullptr) {
    UnhookWindowsHookEx(buttonNamer);
    buttonNamer = nullptr;
  }
  return answer == IDOK;
}

}  // namespace lumivo::ui::widget_set
