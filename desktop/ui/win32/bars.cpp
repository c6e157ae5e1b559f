// The main menu as the window's menu bar, and the tool bar as the common
// controls' tool bar with an image list of the pictures.
#include "desktop/ui/main_menu.h"
#include "desktop/ui/tool_bar.h"
#include "desktop/ui/win32/peer.h"
#include "desktop/ui/win32/pictures.h"

#include <commctrl.h>

namespace lumivo::ui {

// ToolBar

namespace {

// CCS_NORESIZE and CCS_NOPARENTALIGN keep the bar at the bounds given here; without them the
// control would dock itself to its parent's edge and choose its own size.
std::unique_ptr<ControlPeer> NewToolBar(Control& parent, int left, int top, int width, int height) {
  HWND bar = win32::CreateChild(parent, TOOLBARCLASSNAMEW, "",
                                CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, 0,
                                left, top, width, height);
  // Tells the control which TBBUTTON layout the program uses; it has to come before the first
  // button is added.
  SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 0, 8);
  SendMessageW(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
  return win32::MakePeer(bar);
}

// A tool button has no window of its own. Its peer holds the bar's window and a command number,
// and Control's methods address the button through these two.
std::unique_ptr<ControlPeer> NewToolButton(Control& bar, Picture picture, int width, int height) {
  HWND hwnd = win32::HwndOf(bar);
  auto peer = std::make_unique<ControlPeer>();
  peer->kind = ControlPeer::Kind::ToolButton;
  peer->bar = hwnd;
  peer->command = win32::NewCommand(peer.get());
  auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(hwnd, TB_GETIMAGELIST, 0, 0));
  // The list takes a copy of the bitmap at its end and returns the index for the button, so two
  // buttons with the same picture use two entries.
  const int image = ImageList_Add(images, win32::Bitmap(picture), nullptr);
  TBBUTTON button{};
  button.iBitmap = image;
  button.idCommand = static_cast<int>(peer->command);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = BTNS_BUTTON;
  SendMessageW(hwnd, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  // The button size applies to the whole bar, so the height of the last button added holds for all
  // of them. The width is therefore set once more for this button alone, through TBIF_SIZE.
  SendMessageW(hwnd, TB_SETBUTTONSIZE, 0, MAKELPARAM(width, height));
  TBBUTTONINFOW size{};
  size.cbSize = sizeof(size);
  size.dwMask = TBIF_SIZE;
  size.cx = static_cast<WORD>(width);
  SendMessageW(hwnd, TB_SETBUTTONINFOW, peer->command, reinterpret_cast<LPARAM>(&size));
  return peer;
}

}  // namespace

ToolBar::ToolBar(Control& parent, int left, int top, int width, int height)
    : Control(&parent, NewToolBar(parent, left, top, width, height)) {}

// The Control constructor enters the new button in the bar's list of controls, which owns it; the
// caller must not delete the pointer.
ToolButton* ToolBar::AddButton(Picture picture, int width, int height) {
  return new ToolButton(*this, picture, width, height);
}

ToolButton::ToolButton(Control& bar, Picture picture, int width, int height)
    : Control(&bar, NewToolButton(bar, picture, width, height)) {
  Peer().onCommand = [this](UINT) { Click(); };
}

// A disabled button sends no command by itself; the test covers calls of Click from code.
void ToolButton::Click() {
  if (Enabled()) win32::Fire(OnClick);
}

// MainMenu

namespace {

std::unique_ptr<ControlPeer> NewMenuBar(Control& form) {
  auto peer = std::make_unique<ControlPeer>();
  peer->kind = ControlPeer::Kind::MenuItem;
  peer->bar = win32::HwndOf(form);
  peer->submenu = CreateMenu();
  return peer;
}

}  // namespace

MainMenu::MainMenu(Control& form) : Control(&form, NewMenuBar(form)) { Peer().menu = Peer().submenu; }

// The entry gets a submenu for Add to fill, but neither `menu` nor a command number. That is how
// the other methods tell it from an item: SetChecked returns at once and Click does nothing.
MenuItem* MainMenu::AddMenu(const std::string& caption) {
  auto peer = std::make_unique<ControlPeer>();
  peer->kind = ControlPeer::Kind::MenuItem;
  peer->bar = Peer().bar;
  peer->submenu = CreatePopupMenu();
  peer->caption = caption;
  AppendMenuW(Peer().submenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(peer->submenu),
              win32::Wide(caption).c_str());
  // A change to a window's menu bar is not painted by itself once the window is shown.
  DrawMenuBar(Peer().bar);
  return new MenuItem(*this, std::move(peer));
}

// `peer` has already been moved into the base here, so the body must read Peer().
MenuItem::MenuItem(Control& parent, std::unique_ptr<ControlPeer> peer) : Control(&parent, std::move(peer)) {
  // A menu of the bar opens; only its items are chosen.
  if (Peer().command != 0) Peer().onCommand = [this](UINT) { Click(); };
}

// Appends to this item's submenu, which AddMenu creates and Add does not, so it is meant for a
// menu of the bar. The command number ties the entry to the new peer when WM_COMMAND arrives.
MenuItem* MenuItem::Add(const std::string& caption, Picture picture) {
  auto peer = std::make_unique<ControlPeer>();
  peer->kind = ControlPeer::Kind::MenuItem;
  peer->bar = Peer().bar;
  peer->menu = Peer().submenu;
  peer->caption = caption;
  peer->command = win32::NewCommand(peer.get());
  AppendMenuW(peer->menu, MF_STRING, peer->command, win32::Wide(caption).c_str());
  if (picture != Picture::None) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_BITMAP;
    // The menu only refers to the bitmap, so the handle must stay valid as long as the item
    // exists.
    info.hbmpItem = win32::Bitmap(picture);
    SetMenuItemInfoW(peer->menu, peer->command, FALSE, &info);
  }
  return new MenuItem(*this, std::move(peer));
}

std::string MenuItem::Caption() const { return Peer().caption; }

// MFT_RADIOCHECK only turns the check mark into a bullet; that one item excludes the others is the
// work of SetChecked. The type is read first so that its other flags survive. A negative group
// counts as no group.
void MenuItem::SetRadioItem(int group) {
  Peer().radioGroup = group;
  if (Peer().menu == nullptr) return;
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  GetMenuItemInfoW(Peer().menu, Peer().command, FALSE, &info);
  info.fType |= MFT_RADIOCHECK;
  SetMenuItemInfoW(Peer().menu, Peer().command, FALSE, &info);
}

void MenuItem::SetCheckItem() { Peer().checkItem = true; }

bool MenuItem::Checked() const {
  if (Peer().menu == nullptr) return false;
  return (GetMenuState(Peer().menu, Peer().command, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

// Checking a radio item first clears the items of the same group in the same menu: with A checked,
// SetChecked(true) on B unchecks A, then checks B. Unchecking leaves the siblings as they are, so
// a group can end up with no mark.
void MenuItem::SetChecked(bool checked) {
  if (Peer().menu == nullptr) return;
  if (checked && Peer().radioGroup >= 0) {
    // One check mark among the radio items of the group.
    for (Control* sibling : Parent()->Controls()) {
      const ControlPeer& other = sibling->Peer();
      if (sibling != this && other.radioGroup == Peer().radioGroup && other.menu == Peer().menu) {
        CheckMenuItem(other.menu, other.command, MF_BYCOMMAND | MF_UNCHECKED);
      }
    }
  }
  CheckMenuItem(Peer().menu, Peer().command, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

// The mark changes before OnClick runs, so a handler that asks Checked() sees the new state.
// Choosing a radio item that is already checked keeps its mark and still fires.
void MenuItem::Click() {
  if (Peer().command == 0 || !Enabled()) return;
  if (Peer().radioGroup >= 0) SetChecked(true);
  if (Peer().checkItem) SetChecked(!Checked());
  win32::Fire(OnClick);
}

}  // namespace lumivo::ui
