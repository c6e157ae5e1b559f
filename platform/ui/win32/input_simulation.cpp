// Input as a user gives it, posted to the windows' message queue so that it
// goes through the message loop (the keyboard's dialog handling, the input
// blocker) as real input does, then handled before returning.
#include "platform/ui/input_simulation.h"

#include "platform/ui/event_loop.h"
#include "platform/ui/form.h"
#include "platform/ui/win32/message_loop.h"
#include "platform/ui/win32/peer.h"

#include <commctrl.h>

namespace lumivo::ui {

namespace {

// Handles what the posted input set off, until nothing is waiting.
void Drain() {
  // The bound keeps a window that posts a new message for each one handled from holding the caller
  // forever; what is left then stays queued.
  for (int round = 0; round < 10000; ++round) {
    MSG message{};
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return;
    if (message.message == WM_QUIT) {
      // Taking the quit message off the queue would hide it from the outer message loop, so it is
      // posted again with its exit code.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    win32::Dispatch(message);
  }
}

// Packs a key message's details: repeat count 1 in the low word, the scan code from bit 16, and
// for a release bits 30 and 31 (was down, now going up). Tab, with scan code 0x0F, gives
// 0x000F0001 pressed and 0xC00F0001 released.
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
  // Both messages are queued before either is handled, so the release goes to the same window even
  // when the press moves the focus.
  PostMessageW(target, WM_KEYDOWN, virtualKey, KeyData(virtualKey, false));
  PostMessageW(target, WM_KEYUP, virtualKey, KeyData(virtualKey, true));
  Drain();
}

void SendText(HWND target, const std::string& text) {
  if (target == nullptr) return;
  // One message per UTF-16 unit, so a character beyond the basic plane arrives as two. No key-down
  // or key-up goes with them.
  for (wchar_t unit : win32::Wide(text)) PostMessageW(target, WM_CHAR, unit, 1);
  Drain();
}

// The window that takes a control's keys: an editable drop-down's text field.
HWND KeyTarget(const Control& control) {
  HWND hwnd = win32::HwndOf(control);
  if (hwnd == nullptr) return nullptr;
  // Only direct children are searched.
  if (HWND field = FindWindowExW(hwnd, nullptr, L"Edit", nullptr)) return field;
  return hwnd;
}

// Posted messages reach disabled windows too, so the check real mouse input gets is made here. The
// walk up is needed because IsWindowEnabled looks at one window only. It ends at the first
// non-child window, beyond which GetParent would give the owner.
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
        // IsChild is false for the window itself, which may hold the focus when no control in it
        // does.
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

// Goes to the control's own window whether or not it has the focus, and does not move the focus
// there.
void PressKey(Control& control, Key key) { SendKey(KeyTarget(control), key); }

void TypeText(const std::string& text) { SendText(GetFocus(), text); }

void TypeText(Control& control, const std::string& text) { SendText(KeyTarget(control), text); }

void ClickWithMouse(Control& control) {
  const ControlPeer& peer = control.Peer();
  // A tool button is clicked through its bar: the messages go to the bar's window, at the button's
  // place in it.
  HWND target = peer.kind == ControlPeer::Kind::ToolButton ? peer.bar : peer.hwnd;
  if (target == nullptr || !TakesInput(target)) return;
  RECT area{};
  if (peer.kind == ControlPeer::Kind::ToolButton) {
    // The bar gives rectangles by position, not by command, so the command is turned into an index
    // first.
    const auto index = SendMessageW(peer.bar, TB_COMMANDTOINDEX, peer.command, 0);
    SendMessageW(peer.bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&area));
  } else {
    GetClientRect(target, &area);
  }
  // The middle in client coordinates: a button from 46 to 69 across and 0 to 22 down is clicked at
  // (57, 11).
  const LPARAM point = MAKELPARAM((area.left + area.right) / 2, (area.top + area.bottom) / 2);
  PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageW(target, WM_LBUTTONUP, 0, point);
  Drain();
}

}  // namespace lumivo::ui
