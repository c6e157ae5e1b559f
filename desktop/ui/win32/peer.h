#pragma once

#include "desktop/ui/control.h"
#include "desktop/ui/guard.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The Win32 widget set's side of a control: the system window that draws it,
// where the controls made on it go, and what its notifications run. Only the
// Win32 widget set includes this.
namespace lumivo::ui {

struct ControlPeer {
  enum class Kind { Window, ToolButton, MenuItem };

  Kind kind = Kind::Window;
  HWND hwnd = nullptr;
  // Parent of the controls made on this one.
  HWND childArea = nullptr;
  // A window's system window belongs to it; a control's to its parent window.
  bool ownsWindow = false;

  // Runs for a WM_COMMAND notification (code) or a menu or tool button command.
  std::function<void(UINT code)> onCommand;
  // A tool button's bar and command; a menu entry's menu, its own submenu
  // (a menu of the bar) and command.
  HWND bar = nullptr;
  HMENU menu = nullptr;
  HMENU submenu = nullptr;
  UINT command = 0;
  std::string hint;
  // A menu entry's caption; a radio item's group (-1: none); whether a click
  // turns its check mark over.
  std::string caption;
  int radioGroup = -1;
  bool checkItem = false;
  // What a control of one kind keeps besides (the folder list's rows, a
  // window's places and modal state, a drop-down's last choice).
  std::shared_ptr<void> state;

  std::optional<COLORREF> textColor;
  // A background of its own (the log is white like a text box).
  bool whiteBackground = false;
  bool explicitFont = false;
  // Draws an owner-drawn control (the folder list).
  std::function<void(const DRAWITEMSTRUCT&)> onDrawItem;
  HFONT font = nullptr;

  ~ControlPeer();
};

namespace win32 {

std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text, int length);

// A control's window text, and setting it.
std::string WindowText(HWND hwnd);
void SetWindowText(HWND hwnd, const std::string& text);

std::unique_ptr<ControlPeer> MakePeer(HWND hwnd, HWND childArea = nullptr, bool ownsWindow = false);

// Creates a child window of `className` on `parent`'s child area at the
// designed pixels, with the parent's font, and a command number of its own.
HWND CreateChild(const Control& parent, const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle,
                 int left, int top, int width, int height);

inline HWND ChildArea(const Control& parent) { return parent.Peer().childArea; }
inline HWND HwndOf(const Control& control) { return control.Peer().hwnd; }

// The control a system window stands for; none for windows of the system's own.
Control* ControlOf(HWND hwnd);

// A new command number for a menu item or a tool button; CommandPeer finds it.
UINT NewCommand(ControlPeer* peer);
void DropCommand(UINT command);
ControlPeer* CommandPeer(UINT command);

// Runs an event's callback, if set, in the guard.
inline void Fire(const std::function<void()>& callback) {
  if (callback) Guarded(callback);
}

// A push button in a text colour of its own: the system's buttons draw their
// captions in the system's colour, so the button is drawn here.
void DrawButtonInTextColor(Control& button);

// The module of the program (its resources, the window classes).
HINSTANCE Instance();

// Window class of the windows' client areas and frames (panels that hold
// controls and pass their notifications on to them).
const wchar_t* PanelClass();

// The shared window procedure part of every window that holds controls:
// notifications of child controls, their colours, tool buttons' hints.
// True when handled, with the result in `result`.
bool HandleContainerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace win32
}  // namespace lumivo::ui
