/*
 * Carries out the common operations of controls on Win32, where a control may be a window, a
 * button of a tool bar or a menu item; the peer's kind decides which of the three a call
 * addresses. Messages find their way back by two routes: a window property leads from a window to
 * its Control, and a table of command numbers leads to the peer of a tool button or menu item.
 * HandleContainerMessage uses both to pass on commands, hints, colours and drawing. Both hold
 * plain pointers, so they must be cleared before the objects behind them go.
 */
#include "desktop/ui/control.h"

#include "desktop/ui/win32/fonts.h"
#include "desktop/ui/win32/peer.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <vector>

namespace lumivo::ui {

namespace {

constexpr wchar_t kControlProperty[] = L"lumivoControl";
constexpr wchar_t kTipsProperty[] = L"lumivoTips";

// The map holds plain pointers; a peer takes its own entry out in its destructor.
std::map<UINT, ControlPeer*>& Commands() {
  static std::map<UINT, ControlPeer*> commands;
  return commands;
}

// The tooltip window of a top-level window, made on first use.
HWND TipsOf(HWND control) {
  HWND root = GetAncestor(control, GA_ROOT);
  if (root == nullptr) return nullptr;
  auto tips = static_cast<HWND>(GetPropW(root, kTipsProperty));
  if (tips == nullptr) {
    tips =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, root, nullptr, win32::Instance(), nullptr);
    // A width limit turns line feeds in a hint into line breaks.
    SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, 600);
    // Kept on the root window, so all controls of one window share the tooltip. The root also owns
    // it, and the system destroys it together with the root.
    SetPropW(root, kTipsProperty, tips);
  }
  return tips;
}

void ApplyFont(HWND hwnd, HFONT font) { SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

}  // namespace

// The command goes first, so that a late WM_COMMAND finds no entry instead of a dead peer. The
// property goes before DestroyWindow, because destruction itself sends messages.
ControlPeer::~ControlPeer() {
  if (command != 0) win32::DropCommand(command);
  if (ownsWindow && hwnd != nullptr) {
    RemovePropW(hwnd, kControlProperty);
    DestroyWindow(hwnd);
  }
}

namespace win32 {

// The first call measures, the second converts: "aé" is 3 bytes and gives 2 wide characters. The
// length is passed, so no terminator is counted. Empty text returns early because the system call
// treats a length of 0 as an error.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// `length` counts characters without the terminator. The system's convention of -1 for terminated
// text does not apply here: anything below 1 gives an empty string.
std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), static_cast<int>(text.size())); }

std::string WindowText(HWND hwnd) {
  if (hwnd == nullptr) return {};
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // Only the characters really copied are used, since the length asked for beforehand may be
  // larger than the text.
  const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
  return Utf8(text.data(), copied);
}

void SetWindowText(HWND hwnd, const std::string& text) {
  if (hwnd != nullptr) SetWindowTextW(hwnd, Wide(text).c_str());
}

// `childArea` is the window that children are created in and that ControlAt searches; without one
// of its own the window serves itself.
std::unique_ptr<ControlPeer> MakePeer(HWND hwnd, HWND childArea, bool ownsWindow) {
  auto peer = std::make_unique<ControlPeer>();
  peer->hwnd = hwnd;
  peer->childArea = childArea != nullptr ? childArea : hwnd;
  peer->ownsWindow = ownsWindow;
  return peer;
}

HWND CreateChild(const Control& parent, const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle,
                 int left, int top, int width, int height) {
  // Child numbers only tell siblings apart; IDOK and IDCANCEL stay free for the keys.
  static UINT next = 100;
  const UINT id = next;
  // Child numbers stay within 100 to 0x7FFF, below the 0x8000 where NewCommand starts. So the
  // number of a control in WM_COMMAND can never be taken for that of a menu item or tool button.
  next = next >= 0x7FFF ? 100 : next + 1;
  HWND hwnd =
      CreateWindowExW(exStyle, className, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, left, top, width, height,
                      ChildArea(parent), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), Instance(), nullptr);
  HFONT font = parent.Peer().font != nullptr ? parent.Peer().font : WindowFontHandle();
  ApplyFont(hwnd, font);
  return hwnd;
}

// Null for a window without the property, such as the edit field inside a combo box, or a
// control's window before the Control constructor has run.
Control* ControlOf(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  return static_cast<Control*>(GetPropW(hwnd, kControlProperty));
}

// Numbers run from 0x8000 to 0xFFFF, as WM_COMMAND carries them in 16 bits. After the last one the
// search starts over and passes those still in use, so at least one must be free.
UINT NewCommand(ControlPeer* peer) {
  static UINT next = 0x8000;
  auto& commands = Commands();
  while (commands.count(next) != 0) next = next >= 0xFFFF ? 0x8000 : next + 1;
  const UINT command = next;
  // Moving on at once keeps a number that was just dropped from being handed out again straight
  // away.
  next = next >= 0xFFFF ? 0x8000 : next + 1;
  commands[command] = peer;
  return command;
}

void DropCommand(UINT command) { Commands().erase(command); }

ControlPeer* CommandPeer(UINT command) {
  auto it = Commands().find(command);
  return it == Commands().end() ? nullptr : it->second;
}

// True means the message is dealt with and `result` holds the answer; false leaves `result`
// untouched.
bool HandleContainerMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      const auto sender = reinterpret_cast<HWND>(lParam);
      ControlPeer* peer = nullptr;
      if (sender == nullptr) {
        peer = CommandPeer(LOWORD(wParam));  // a menu item
      } else if (Control* control = ControlOf(sender)) {
        peer = &control->Peer();
        // A tool bar passes its buttons' commands on.
        if (!peer->onCommand) peer = CommandPeer(LOWORD(wParam));
      }
      if (peer == nullptr || !peer->onCommand) return false;
      // The high word is the notification code of a control; for a choice from a menu it is 0.
      peer->onCommand(HIWORD(wParam));
      result = 0;
      return true;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->code != TTN_GETDISPINFOW) return false;
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      const ControlPeer* peer = nullptr;
      // Tips added by SetHint name their tool by window handle, while a tool bar names its buttons
      // by command number.
      if (info->uFlags & TTF_IDISHWND) {
        HWND tool = reinterpret_cast<HWND>(header->idFrom);
        // An editable box's field is a window of the box's own.
        Control* control = ControlOf(tool);
        if (control == nullptr) control = ControlOf(GetParent(tool));
        if (control != nullptr) peer = &control->Peer();
      } else {
        peer = CommandPeer(static_cast<UINT>(header->idFrom));
      }
      // The tooltip reads the text after this function has returned, so the buffer has to outlive
      // the call; the next request overwrites it. An unknown tool gets empty text, and no tip
      // appears.
      static std::wstring text;
      text = peer == nullptr ? std::wstring() : Wide(peer->hint);
      info->lpszText = text.data();
      info->szText[0] = L'\0';
      info->hinst = nullptr;
      result = 0;
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      Control* control = ControlOf(reinterpret_cast<HWND>(lParam));
      if (control == nullptr) return false;
      const ControlPeer& peer = control->Peer();
      // A control with neither setting keeps the system's colours.
      if (!peer.textColor && !peer.whiteBackground) return false;
      auto dc = reinterpret_cast<HDC>(wParam);
      if (peer.textColor) SetTextColor(dc, *peer.textColor);
      const bool enabled = IsWindowEnabled(peer.hwnd) != FALSE;
      // Comes after the control's own colour, so a disabled control is grey whatever its text
      // colour.
      if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      if (peer.whiteBackground) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        // The background colour fills behind the characters and the returned brush fills the rest,
        // so the two must match. System brushes are shared and are not to be deleted.
        result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      } else {
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return true;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      Control* control = ControlOf(item->hwndItem);
      if (control == nullptr || !control->Peer().onDrawItem) return false;
      Guarded([&] { control->Peer().onDrawItem(*item); });
      result = TRUE;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace win32

// Takes over the peer and makes the window findable through ControlOf. With a parent, the new
// control goes into the parent's list, which owns it from then on, so it must be created with new.
// A window without a font takes its parent's, or the default one; as that is not marked explicit,
// a later SetFont on the parent still reaches it.
Control::Control(Control* parent, std::unique_ptr<ControlPeer> peer) : parent_(parent), peer_(std::move(peer)) {
  if (peer_->hwnd != nullptr && peer_->kind == ControlPeer::Kind::Window) {
    SetPropW(peer_->hwnd, kControlProperty, this);
    if (peer_->font == nullptr) {
      peer_->font =
          parent_ != nullptr && parent_->peer_->font != nullptr ? parent_->peer_->font : win32::WindowFontHandle();
    }
  }
  if (parent_ != nullptr) parent_->controls_.emplace_back(this);
}

Control::~Control() {
  if (peer_ != nullptr && peer_->hwnd != nullptr && peer_->kind == ControlPeer::Kind::Window) {
    RemovePropW(peer_->hwnd, kControlProperty);
  }
}

// The property must go first: reset() empties peer_ before the old peer is destroyed, and a
// message sent during that destruction would otherwise reach a Control without a peer. The blank
// peer afterwards keeps peer_ non-null, which the other methods rely on without testing.
void Control::ReleasePeer() {
  if (peer_ != nullptr && peer_->hwnd != nullptr && peer_->kind == ControlPeer::Kind::Window) {
    RemovePropW(peer_->hwnd, kControlProperty);
  }
  peer_.reset();
  peer_ = std::make_unique<ControlPeer>();
}

// A copy of plain pointers in the order of creation. The controls still belong to this one, so a
// pointer is good only while its control lives.
std::vector<Control*> Control::Controls() const {
  std::vector<Control*> controls;
  for (const auto& control : controls_) controls.push_back(control.get());
  return controls;
}

Rect Control::BoundsRect() const {
  switch (peer_->kind) {
    case ControlPeer::Kind::MenuItem:
      return {};
    case ControlPeer::Kind::ToolButton: {
      RECT item{};
      // The rectangle is asked for by position, not by command. For a hidden button the bar gives
      // none, and the result is all zeros.
      const auto index = SendMessageW(peer_->bar, TB_COMMANDTOINDEX, peer_->command, 0);
      SendMessageW(peer_->bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
      return {item.left, item.top, item.right - item.left, item.bottom - item.top};
    }
    case ControlPeer::Kind::Window:
      break;
  }
  HWND hwnd = peer_->hwnd;
  if (hwnd == nullptr) return {};
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  if (parent_ == nullptr) {
    // A window: where its frame stands, and the size of its client area.
    RECT client{};
    GetClientRect(hwnd, &client);
    return {frame.left, frame.top, client.right, client.bottom};
  }
  POINT topLeft{frame.left, frame.top};
  // From screen to the coordinates of the window it sits in: a frame from (110, 220) to (190, 245)
  // in a parent whose client area starts at (100, 200) gives 10, 20, 80, 25.
  ScreenToClient(GetParent(hwnd), &topLeft);
  return {topLeft.x, topLeft.y, frame.right - frame.left, frame.bottom - frame.top};
}

void Control::SetBounds(int left, int top, int width, int height) {
  if (peer_->kind == ControlPeer::Kind::Window && peer_->hwnd != nullptr) {
    // Sibling order is also the Tab order, so SWP_NOZORDER keeps a move from disturbing
    // SetTabOrder's work.
    SetWindowPos(peer_->hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

bool Control::Visible() const {
  switch (peer_->kind) {
    case ControlPeer::Kind::ToolButton:
      return SendMessageW(peer_->bar, TB_ISBUTTONHIDDEN, peer_->command, 0) == 0;
    case ControlPeer::Kind::MenuItem:
      return true;
    case ControlPeer::Kind::Window:
      break;
  }
  // Reads the control's own style bit. IsWindowVisible would also say no when only a parent is
  // hidden.
  return peer_->hwnd != nullptr && (GetWindowLongW(peer_->hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Control::SetVisible(bool visible) {
  switch (peer_->kind) {
    case ControlPeer::Kind::ToolButton:
      // The message asks whether to hide, hence the reversed flag.
      SendMessageW(peer_->bar, TB_HIDEBUTTON, peer_->command, MAKELPARAM(visible ? FALSE : TRUE, 0));
      return;
    case ControlPeer::Kind::MenuItem:
      return;
    case ControlPeer::Kind::Window:
      break;
  }
  // SW_SHOWNA shows the window without activating it.
  if (peer_->hwnd != nullptr) ShowWindow(peer_->hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

bool Control::Enabled() const {
  switch (peer_->kind) {
    case ControlPeer::Kind::ToolButton:
      return SendMessageW(peer_->bar, TB_ISBUTTONENABLED, peer_->command, 0) != 0;
    case ControlPeer::Kind::MenuItem:
      // A menu of the bar has no `menu` and always counts as enabled; SetEnabled leaves it alone
      // likewise.
      if (peer_->menu == nullptr) return true;
      return (GetMenuState(peer_->menu, peer_->command, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED)) == 0;
    case ControlPeer::Kind::Window:
      break;
  }
  return peer_->hwnd != nullptr && IsWindowEnabled(peer_->hwnd) != FALSE;
}

void Control::SetEnabled(bool enabled) {
  switch (peer_->kind) {
    case ControlPeer::Kind::ToolButton:
      SendMessageW(peer_->bar, TB_ENABLEBUTTON, peer_->command, MAKELPARAM(enabled ? TRUE : FALSE, 0));
      return;
    case ControlPeer::Kind::MenuItem:
      if (peer_->menu != nullptr)
        EnableMenuItem(peer_->menu, peer_->command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
      return;
    case ControlPeer::Kind::Window:
      break;
  }
  if (peer_->hwnd != nullptr) EnableWindow(peer_->hwnd, enabled ? TRUE : FALSE);
}

std::string Control::Hint() const { return peer_->hint; }

// Only the step from an empty hint to a text registers the window with the tooltip. After "Save",
// setting "Save as" merely stores the text: LPSTR_TEXTCALLBACKW makes the tooltip ask for it when
// it is about to show.
void Control::SetHint(const std::string& hint) {
  const bool first = peer_->hint.empty();
  peer_->hint = hint;
  // Tool buttons ask their bar's tips for the text; other controls get a tip of their window.
  if (peer_->kind != ControlPeer::Kind::Window || peer_->hwnd == nullptr || !first || hint.empty()) return;
  HWND tips = TipsOf(peer_->hwnd);
  if (tips == nullptr) return;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  // The parent is the window that gets the request for the text, which HandleContainerMessage
  // answers. TTF_SUBCLASS lets the tooltip watch the mouse by itself.
  tool.hwnd = GetParent(peer_->hwnd);
  tool.uId = reinterpret_cast<UINT_PTR>(peer_->hwnd);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // The mouse over an editable box's field is over the field's own window:
  // the hint shows there too, as over the box's button.
  COMBOBOXINFO box{};
  box.cbSize = sizeof(box);
  // The call fails for a window that is not a combo box, which ends the matter there. The last
  // test keeps a box that names itself as its field from being added twice.
  if (GetComboBoxInfo(peer_->hwnd, &box) && box.hwndItem != nullptr && box.hwndItem != peer_->hwnd) {
    tool.uId = reinterpret_cast<UINT_PTR>(box.hwndItem);
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Takes a point in the child area's client coordinates and walks down from window to window. The
// innermost one that has a Control wins, so a point over a combo box's field gives the box. Null
// when the point is outside or over bare background.
Control* Control::ControlAt(int x, int y) const {
  HWND area = peer_->childArea;
  if (area == nullptr) return nullptr;
  POINT point{x, y};
  HWND hit = ChildWindowFromPointEx(area, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
  Control* found = nullptr;
  while (hit != nullptr && hit != area) {
    if (Control* control = win32::ControlOf(hit)) found = control;
    // Deeper: a frame's own controls.
    MapWindowPoints(area, hit, &point, 1);
    area = hit;
    hit = ChildWindowFromPointEx(area, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
  }
  return found;
}

void Control::SetFocus() {
  if (peer_->kind == ControlPeer::Kind::Window && peer_->hwnd != nullptr) ::SetFocus(peer_->hwnd);
}

bool Control::Focused() const {
  if (peer_->kind != ControlPeer::Kind::Window || peer_->hwnd == nullptr) return false;
  HWND focus = GetFocus();
  // A combo box's focus lies in its field, a child window, so the focus inside counts as well.
  return focus != nullptr && (focus == peer_->hwnd || IsChild(peer_->hwnd, focus));
}

namespace {

// A font reaches the controls inside that have none of their own.
void SpreadFont(Control& control, HFONT font) {
  for (Control* child : control.Controls()) {
    ControlPeer& peer = child->Peer();
    // Skipping a control with its own font skips all that is inside it too; those controls follow
    // that font.
    if (peer.explicitFont || peer.kind != ControlPeer::Kind::Window) continue;
    peer.font = font;
    if (peer.hwnd != nullptr) ApplyFont(peer.hwnd, font);
    SpreadFont(*child, font);
  }
}

}  // namespace

// The explicit mark shields this control and its contents from a later SetFont on a parent.
void Control::SetFont(const Font& font) {
  HFONT handle = win32::FontHandle(font);
  peer_->font = handle;
  peer_->explicitFont = true;
  if (peer_->hwnd != nullptr) ApplyFont(peer_->hwnd, handle);
  SpreadFont(*this, handle);
}

void Control::SetFontColor(Color color) {
  peer_->textColor = win32::ToColorRef(color);
  wchar_t className[16] = {};
  // Push buttons ignore the text colour given in answer to WM_CTLCOLORBTN, so they have to be
  // drawn specially. Check boxes and group boxes share the class "Button", hence the look at the
  // type.
  if (peer_->hwnd != nullptr && GetClassNameW(peer_->hwnd, className, 16) > 0 && lstrcmpiW(className, L"Button") == 0) {
    const LONG type = GetWindowLongW(peer_->hwnd, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) win32::DrawButtonInTextColor(*this);
  }
  // The colour is only asked for during painting, so a repaint is needed to show it.
  if (peer_->hwnd != nullptr) InvalidateRect(peer_->hwnd, nullptr, TRUE);
}

void SetTabOrder(std::initializer_list<Control*> order) {
  // Tab follows the order of sibling windows; controls in different frames
  // are ordered by their frames (the ancestors that are siblings).
  HWND previous = nullptr;
  for (Control* control : order) {
    HWND hwnd = win32::HwndOf(*control);
    if (hwnd == nullptr) continue;
    if (previous != nullptr) {
      HWND before = previous;
      HWND after = hwnd;
      // Climbs from the previous control and, at each level, from the current one, until two
      // ancestors share a parent. For edit E in frame F followed by button B beside F, E finds no
      // partner, then F and B match, and B goes right behind F.
      for (HWND a = previous; a != nullptr && (GetWindowLongW(a, GWL_STYLE) & WS_CHILD) != 0; a = GetParent(a)) {
        HWND b = hwnd;
        while (b != nullptr && GetParent(b) != GetParent(a) && (GetWindowLongW(b, GWL_STYLE) & WS_CHILD) != 0) {
          b = GetParent(b);
        }
        if (b != nullptr && GetParent(b) == GetParent(a)) {
          before = a;
          after = b;
          break;
        }
      }
      // The two are equal when both controls lie in the same branch, such as a frame followed by a
      // control inside it; then nothing needs to move.
      if (before != after) SetWindowPos(after, before, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    previous = hwnd;
  }
  // A frame that holds no control only stands behind the controls laid on it
  // (a list on its window, in front of the frame around it), wherever the Tab
  // order above left it; it takes no Tab stop, so the order stays.
  std::vector<HWND> emptyFrames;
  for (Control* control : order) {
    HWND hwnd = win32::HwndOf(*control);
    for (HWND window = hwnd; window != nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0;
         window = GetParent(window)) {
      for (HWND sibling = GetWindow(GetParent(window), GW_CHILD); sibling != nullptr;
           sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        wchar_t className[32] = {};
        GetClassNameW(sibling, className, 32);
        // Siblings come up again for other controls in the list, so one already collected is
        // passed over.
        if (lstrcmpW(className, win32::PanelClass()) == 0 && GetWindow(sibling, GW_CHILD) == nullptr &&
            std::find(emptyFrames.begin(), emptyFrames.end(), sibling) == emptyFrames.end()) {
          emptyFrames.push_back(sibling);
        }
      }
    }
  }
  // Moved only after the search is complete, since reordering siblings during the walk would upset
  // GW_HWNDNEXT.
  for (HWND frame : emptyFrames) {
    SetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

}  // namespace lumivo::ui
