// The boxes on screen, as the system's message boxes, owned by the window that
// raised them (the dialog shown modally, else the active window).
#include "platform/ui/form.h"
#include "platform/ui/widget_set.h"
#include "platform/ui/win32/peer.h"

namespace lumivo::ui::widget_set {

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
  const int answer = MessageBoxW(ownerWindow, win32::Wide(text).c_str(), win32::Wide(caption).c_str(), style);
  return answer == IDOK;
}

}  // namespace lumivo::ui::widget_set
