// The Win32 controls behind the simple controls: button, text box, label,
// frame, check box, drop-down and log.
#include "desktop/ui/button.h"
#include "desktop/ui/check_box.h"
#include "desktop/ui/combo_box.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/label.h"
#include "desktop/ui/memo.h"
#include "desktop/ui/win32/fonts.h"
#include "desktop/ui/win32/peer.h"
#include "desktop/ui/win32/pictures.h"

#include <commctrl.h>

namespace lumivo::ui {

namespace {

// Runs while the Control base is still being constructed, so it works from the parent and plain
// values and never touches the control being built. The peer it returns is handed straight to that
// base.
std::unique_ptr<ControlPeer> Child(const Control& parent, const wchar_t* className, const std::string& text,
                                   DWORD style, DWORD exStyle, int left, int top, int width, int height) {
  return win32::MakePeer(win32::CreateChild(parent, className, text, style, exStyle, left, top, width, height));
}

}  // namespace

// Button

Button::Button(Control& parent, const std::string& caption, Picture picture, int left, int top, int width, int height)
    : Control(&parent, Child(parent, L"BUTTON", caption, BS_PUSHBUTTON | WS_TABSTOP, 0, left, top, width, height)) {
  // With neither BS_ICON nor BS_BITMAP in the style, the themed button shows the picture beside
  // the caption instead of in its place.
  if (picture != Picture::None) {
    SendMessageW(win32::HwndOf(*this), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(win32::Icon(picture)));
  }
  // A user's click goes through Click() as a call from the program does, so both meet the same
  // Enabled() test. The handler holds this, so it is valid only while the button lives.
  Peer().onCommand = [this](UINT code) {
    if (code == BN_CLICKED) Click();
  };
}

std::string Button::Caption() const { return win32::WindowText(win32::HwndOf(*this)); }

void Button::Click() {
  if (Enabled()) win32::Fire(OnClick);
}

namespace win32 {

// The standard push button ignores a text colour, so the button is turned into an owner-drawn one
// and painted here. The handler reads font and textColor through the peer at each paint, so a
// later change shows at the next repaint. It is stored in the very peer it points to, so the
// pointer stays good as long as the handler does.
void DrawButtonInTextColor(Control& button) {
  HWND hwnd = HwndOf(button);
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // The button type is a number in the low bits, not a set of flags, so the old type has to be
  // cleared before BS_OWNERDRAW is put in.
  SetWindowLongW(hwnd, GWL_STYLE, (style & ~static_cast<LONG>(BS_TYPEMASK)) | BS_OWNERDRAW);
  ControlPeer* peer = &button.Peer();
  peer->onDrawItem = [peer](const DRAWITEMSTRUCT& item) {
    RECT area = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    DrawFrameControl(item.hDC, &area, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    const std::wstring caption = Wide(WindowText(item.hwndItem));
    const SIZE text = TextExtent(peer->font, caption);
    // The icon that the constructor set with BM_SETIMAGE is read back from the button, so no
    // second record of it is needed.
    auto icon = reinterpret_cast<HICON>(SendMessageW(item.hwndItem, BM_GETIMAGE, IMAGE_ICON, 0));
    const int pictureWidth = icon != nullptr ? 16 + 4 : 0;
    const int shift = pushed ? 1 : 0;
    // Picture and text are centred as one block. In a button 100 wide with text 40 wide and a
    // picture, left is (100 - 20 - 40) / 2 = 20: the picture covers 20 to 36 and the text starts
    // at 40. A pushed button moves both by one pixel right and down.
    const int left = (area.left + area.right - pictureWidth - text.cx) / 2 + shift;
    const int middle = (area.top + area.bottom) / 2 + shift;
    if (icon != nullptr) DrawIconEx(item.hDC, left, middle - 8, icon, 16, 16, 0, nullptr, DI_NORMAL);
    HGDIOBJ oldFont = SelectObject(item.hDC, peer->font);
    SetBkMode(item.hDC, TRANSPARENT);
    // The disabled grey wins over a colour set on the peer; without such a colour the system's
    // button text colour is used.
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    SetTextColor(item.hDC,
                 disabled ? GetSysColor(COLOR_GRAYTEXT) : peer->textColor.value_or(GetSysColor(COLOR_BTNTEXT)));
    RECT textArea{left + pictureWidth, middle - text.cy / 2, left + pictureWidth + text.cx, middle + text.cy};
    DrawTextW(item.hDC, caption.c_str(), static_cast<int>(caption.size()), &textArea,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    // The device context belongs to the sender of the draw message, so its own font goes back in
    // before returning.
    SelectObject(item.hDC, oldFont);
    if (item.itemState & ODS_FOCUS) {
      RECT focus = item.rcItem;
      InflateRect(&focus, -4, -4);
      DrawFocusRect(item.hDC, &focus);
    }
  };
  InvalidateRect(hwnd, nullptr, TRUE);
}

}  // namespace win32

// Edit

Edit::Edit(Control& parent, const std::string& text, int left, int top, int width, int height)
    : Control(&parent,
              Child(parent, L"EDIT", text, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, left, top, width, height)) {
  // The single-line edit control sends EN_CHANGE for text set by the program as well as for
  // typing, which is why SetText does not fire OnChange itself.
  Peer().onCommand = [this](UINT code) {
    if (code == EN_CHANGE) win32::Fire(OnChange);
  };
}

std::string Edit::Text() const { return win32::WindowText(win32::HwndOf(*this)); }

void Edit::SetText(const std::string& text) {
  // As the user's typing: a change only when the text changes.
  if (text != Text()) win32::SetWindowText(win32::HwndOf(*this), text);
}

// Label

namespace {

// Measures the text the window holds at this moment, so the new text has to be set before the
// call. Only the size changes; position, stacking order and activation stay.
void FitToText(HWND label, HFONT font) {
  const SIZE size = win32::TextExtent(font, win32::Wide(win32::WindowText(label)));
  SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// The window starts with no size, because the font to measure with is known only once the peer
// exists. SS_NOPREFIX keeps an ampersand in the caption as a plain character.
Label::Label(Control& parent, const std::string& caption, int left, int top)
    : Control(&parent, Child(parent, L"STATIC", caption, SS_LEFT | SS_NOPREFIX, 0, left, top, 0, 0)) {
  FitToText(win32::HwndOf(*this), Peer().font);
}

std::string Label::Caption() const { return win32::WindowText(win32::HwndOf(*this)); }

void Label::SetCaption(const std::string& caption) {
  win32::SetWindowText(win32::HwndOf(*this), caption);
  FitToText(win32::HwndOf(*this), Peer().font);
}

// GroupBox: a panel of our own that draws the frame (the panel class), so
// that the frame's controls report to it and Tab moves into them.

GroupBox::GroupBox(Control& parent, const std::string& caption, int left, int top, int width, int height)
    : Control(&parent, Child(parent, win32::PanelClass(), caption, WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, left, top,
                             width, height)) {
  // The panel draws a frame for a control with state.
  Peer().state = std::make_shared<int>(0);
}

std::string GroupBox::Caption() const { return win32::WindowText(win32::HwndOf(*this)); }

// Has to agree with the line that PanelProcedure paints: with an em height of 12 both put it at 6.
int GroupBox::LineTop() const { return win32::EmHeight(Peer().font) / 2; }

// Starts at the same offset as the caption in PanelProcedure, so a change of the layout there must
// be made here too. Without a caption the rectangle is empty.
Rect GroupBox::CaptionRect() const {
  const std::wstring caption = win32::Wide(Caption());
  if (caption.empty()) return {};
  const SIZE size = win32::TextExtent(Peer().font, caption);
  return {kCaptionLeft + kCaptionGap, 0, size.cx, size.cy};
}

// CheckBox

CheckBox::CheckBox(Control& parent, const std::string& caption, int left, int top, int width, int height)
    : Control(&parent, Child(parent, L"BUTTON", caption, BS_AUTOCHECKBOX | WS_TABSTOP, 0, left, top, width, height)) {
  // BS_AUTOCHECKBOX flips the mark before it reports the click, so a handler of OnClick already
  // reads the new state from Checked().
  Peer().onCommand = [this](UINT code) {
    if (code == BN_CLICKED) win32::Fire(OnClick);
  };
}

std::string CheckBox::Caption() const { return win32::WindowText(win32::HwndOf(*this)); }

bool CheckBox::Checked() const { return SendMessageW(win32::HwndOf(*this), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// BM_SETCHECK sends no BN_CLICKED, so OnClick is fired by hand. Setting the state the box already
// has returns early and fires nothing.
void CheckBox::SetChecked(bool checked) {
  if (checked == Checked()) return;
  SendMessageW(win32::HwndOf(*this), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  win32::Fire(OnClick);
}

void CheckBox::Click() {
  if (Enabled()) SetChecked(!Checked());
}

// ComboBox

namespace {

// The row last chosen, or -1 for none. A pick in the list, SetItemIndex and ClearItems change it;
// typing and SetText leave it alone.
struct ComboState {
  int chosen = -1;
};

// The cast is unchecked, so this is valid only for a control whose state NewComboBox made. The
// reference outlives the temporary pointer because the peer keeps the state alive.
ComboState& ComboOf(const Control& box) { return *std::static_pointer_cast<ComboState>(box.Peer().state); }

// The closed box's height is that of its field; the list below it is sized by
// the common controls (a number of rows), not by the window's height.
std::unique_ptr<ControlPeer> NewComboBox(Control& parent, DWORD style, int left, int top, int width, int height) {
  auto peer = Child(parent, L"COMBOBOX", "", style | WS_VSCROLL | WS_TABSTOP, 0, left, top, width, height);
  // Index -1 addresses the closed field instead of the list rows. A height of 24 gives 18, and one
  // of 10 gives the minimum of 8.
  SendMessageW(peer->hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(height - 6, 8));
  SendMessageW(peer->hwnd, CB_SETMINVISIBLE, 12, 0);
  peer->state = std::make_shared<ComboState>();
  return peer;
}

}  // namespace

ComboBox::ComboBox(Control& parent, int left, int top, int width, int height)
    : Control(&parent, NewComboBox(parent, CBS_DROPDOWN | CBS_AUTOHSCROLL, left, top, width, height)) {
  // CB_SETCURSEL does not cause this notification, so SetItemIndex records its choice itself.
  Peer().onCommand = [this](UINT code) {
    if (code == CBN_SELCHANGE) {
      ComboOf(*this).chosen = static_cast<int>(SendMessageW(win32::HwndOf(*this), CB_GETCURSEL, 0, 0));
    }
  };
}

std::vector<std::string> ComboBox::Items() const {
  HWND box = win32::HwndOf(*this);
  std::vector<std::string> items;
  const auto count = SendMessageW(box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // The length leaves out the terminating null, hence the extra character: "abc" reports 3, gets
    // a buffer of 4 and copies 3. An error result is negative and is clamped to 0 before it
    // becomes a size.
    const auto length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    const auto copied = SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    items.push_back(win32::Utf8(text.data(), static_cast<int>(std::max<LRESULT>(copied, 0))));
  }
  return items;
}

void ComboBox::AddItem(const std::string& item) {
  const std::wstring text = win32::Wide(item);
  SendMessageW(win32::HwndOf(*this), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void ComboBox::ClearItems() {
  // CB_RESETCONTENT empties the edit field along with the list, so the text is kept and put back
  // afterwards.
  const std::string text = Text();
  SendMessageW(win32::HwndOf(*this), CB_RESETCONTENT, 0, 0);
  ComboOf(*this).chosen = -1;
  SetText(text);
}

int ComboBox::ItemIndex() const { return ComboOf(*this).chosen; }

// An index outside the list clears the selection and is recorded as -1: with three items, 2 is
// kept and 3 becomes -1. Selecting a row also replaces the text in the field.
void ComboBox::SetItemIndex(int index) {
  SendMessageW(win32::HwndOf(*this), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  const auto count = SendMessageW(win32::HwndOf(*this), CB_GETCOUNT, 0, 0);
  ComboOf(*this).chosen = index >= 0 && index < count ? index : -1;
}

std::string ComboBox::Text() const { return win32::WindowText(win32::HwndOf(*this)); }

void ComboBox::SetText(const std::string& text) { win32::SetWindowText(win32::HwndOf(*this), text); }

// Memo

namespace {

// Tab, Enter and Esc belong to the window, as in the other controls: the log
// only selects and copies. Tabbing into it selects nothing, as on Linux.
LRESULT CALLBACK MemoKeys(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  // IsDialogMessageW, called from win32::Dispatch, asks for these flags before it treats a key as
  // its own. The rest of the control's answer is kept, so the arrow keys still move within the
  // log.
  if (message == WM_GETDLGCODE) {
    return DefSubclassProc(hwnd, message, wParam, lParam) &
           ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_HASSETSEL);
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

struct MemoState {
  // Lines added since the last clear; the first has no line break before it.
  bool hasLines = false;
};

}  // namespace

Memo::Memo(Control& parent, int left, int top, int width, int height)
    : Control(&parent, Child(parent, L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP,
                             WS_EX_CLIENTEDGE, left, top, width, height)) {
  HWND log = win32::HwndOf(*this);
  // Zero raises the limit to the control's maximum; the default one would stop a long log from
  // growing.
  SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
  SetWindowSubclass(log, MemoKeys, 1, 0);
  Peer().whiteBackground = true;
  Peer().state = std::make_shared<MemoState>();
}

// The edit control breaks lines only at a carriage return with a line feed. After an earlier line,
// "a\nb" is therefore inserted as "\r\na\r\nb".
void Memo::Append(const std::string& text) {
  auto& state = *std::static_pointer_cast<MemoState>(Peer().state);
  std::wstring line = state.hasLines ? L"\r\n" : L"";
  for (wchar_t c : win32::Wide(text)) {
    if (c == L'\n') line += L'\r';
    line += c;
  }
  // Set for an empty line too: Append("") followed by Append("a") gives two lines, which a test
  // for an empty window would miss.
  state.hasLines = true;
  HWND log = win32::HwndOf(*this);
  // An empty selection at the end makes EM_REPLACESEL insert there and replace nothing. A
  // selection the user had made is lost.
  const auto end = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void Memo::Clear() {
  std::static_pointer_cast<MemoState>(Peer().state)->hasLines = false;
  SetWindowTextW(win32::HwndOf(*this), L"");
}

// Takes out the carriage returns that Append put in, so callers see bare line feeds.
std::string Memo::Text() const {
  std::string text = win32::WindowText(win32::HwndOf(*this));
  std::erase(text, '\r');
  return text;
}

// Empty text gives one empty line, not an empty list, and "a\n" gives "a" and an empty line.
std::vector<std::string> Memo::Lines() const {
  std::vector<std::string> lines;
  const std::string text = Text();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace lumivo::ui
