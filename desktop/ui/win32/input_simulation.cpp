// Input as a user gives it, handed to the message loop's dispatch (the
// keyboard's dialog handling, the input blocker) as real input is, and
// handled before returning, ahead of calls posted earlier.
#include "desktop/ui/input_simulation.h"

#include "desktop/ui/event_loop.h"
#include "desktop/ui/form.h"
#include "desktop/ui/win32/message_loop.h"
#include "desktop/ui/win32/peer.h"

#include <commctrl.h>

namespace lumivo::ui {

namespace {

// One message of input, handled now as the message loop handles it (the
// window's keyboard handling included), as a keyboard or mouse would send it.
void Deliver(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG input{};
  input.hwnd = target;
  input.message = message;
  input.wParam = wParam;
  input.lParam = lParam;
  input.time = GetTickCount();
  GetCursorPos(&input.pt);
  win32::Dispatch(input);
}

// The characters a key press was translated into: they are queued, and are
// handled now, ahead of anything else queued.
void DeliverCharacters() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE)) win32::Dispatch(message);
}

LPARAM KeyData(UINT virtualKey, bool release) {
  const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  LPARAM data = 1 | static_cast<LPARAM>(scan << 16);
  if (release) data |= static_cast<LPARAM>(0xC0000000u);
  return data;
}

void SendKey(HWND target, Key key) {
  if (target == nullptr) return;
  UINT virtualKey = 0;
  switch (key) {
    case Key::Tab:
      virtualKey = VK_TAB;
      break;
    case Key::Enter:
    case Key::Return:
      virtualKey = VK_RETURN;
      break;
    case Key::Escape:
      virtualKey = VK_ESCAPE;
      break;
    case Key::Backspace:
      virtualKey = VK_BACK;
      break;
    case Key::Delete:
      virtualKey = VK_DELETE;
      break;
    case Key::Space:
      virtualKey = VK_SPACE;
      break;
  }
  Deliver(target, WM_KEYDOWN, virtualKey, KeyData(virtualKey, false));
  DeliverCharacters();
  // The key press may have moved the focus on, or closed the window.
  if (!IsWindow(target)) return;
  Deliver(target, WM_KEYUP, virtualKey, KeyData(virtualKey, true));
  DeliverCharacters();
}

void SendText(HWND target, const std::string& text) {
  if (target == nullptr) return;
  for (wchar_t unit : win32::Wide(text)) {
    if (!IsWindow(target)) return;
    Deliver(target, WM_CHAR, unit, 1);
  }
}

// The window that takes a control's keys: an editable drop-down's text field.
HWND KeyTarget(const Control& control) {
  HWND hwnd = win32::HwndOf(control);
  if (hwnd == nullptr) return nullptr;
  if (HWND field = FindWindowExW(hwnd, nullptr, L"Edit", nullptr)) return field;
  return hwnd;
}

bool TakesInput(HWND hwnd) {
  for (HWND window = hwnd; window != nullptr; window = GetParent(window)) {
    if (!IsWindowEnabled(window) || !IsWindowVisible(window)) return false;
    if ((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0) break;
  }
  return true;
}

}  // namespace

bool WaitUntilActive(Form& window, std::chrono::milliseconds timeout) {
  return ProcessEventsUntil([&window] { return window.Active(); }, timeout);
}

bool OpenAndActivate(Form& window, std::chrono::milliseconds timeout) {
  window.Show();
  window.Activate();
  HWND hwnd = win32::HwndOf(window);
  if (!ProcessEventsUntil([&window] { return window.Active(); }, timeout)) return false;
  return ProcessEventsUntil(
      [hwnd] {
        HWND focus = GetFocus();
        return focus != nullptr && (focus == hwnd || IsChild(hwnd, focus));
      },
      timeout);
}

Control* FocusedControl() {
  for (HWND window = GetFocus(); window != nullptr; window = GetParent(window)) {
    if (Control* control = win32::ControlOf(window)) return control;
    if ((GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0) break;
  }
  return nullptr;
}

void PressKey(Key key) { SendKey(GetFocus(), key); }

void PressKey(Control& control, Key key) { SendKey(KeyTarget(control), key); }

void TypeText(const std::string& text) { SendText(GetFocus(), text); }

void TypeText(Control& control, const std::string& text) { SendText(KeyTarget(control), text); }

void ClickWithMouse(Control& control) {
  const ControlPeer& peer = control.Peer();
  HWND target = peer.kind == ControlPeer::Kind::ToolButton ? peer.bar : peer.hwnd;
  if (target == nullptr || !TakesInput(target)) return;
  RECT area{};
  if (peer.kind == ControlPeer::Kind::ToolButton) {
    const auto index = SendMessageW(peer.bar, TB_COMMANDTOINDEX, peer.command, 0);
    SendMessageW(peer.bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&area));
  } else {
    GetClientRect(target, &area);
  }
  const LPARAM point = MAKELPARAM((area.left + area.right) / 2, (area.top + area.bottom) / 2);
  Deliver(target, WM_LBUTTONDOWN, MK_LBUTTON, point);
  if (IsWindow(target)) Deliver(target, WM_LBUTTONUP, 0, point);
}

}  // namespace lumivo::ui
