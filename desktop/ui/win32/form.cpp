// Windows (Form) as top-level Win32 windows: the frame of the border kind
// around a client area of the designed size, the main menu as the window's
// menu bar, placement, closing and modal showing.
#include "desktop/ui/form.h"

#include "desktop/ui/button.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/main_menu.h"
#include "desktop/ui/win32/message_loop.h"
#include "desktop/ui/win32/peer.h"
#include "desktop/ui/win32/pictures.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace lumivo::ui {

namespace win32 {

// Calls posted to one window; they go with it.
struct PostedCalls {
  // Held only while calls are added or taken out, not while one runs, so a running call can post
  // another without locking the mutex twice.
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
};

// Hangs on the peer's untyped `state` pointer, which owns it, so it lives as long as the window's
// peer. The control and owner windows are kept as plain handles, which is why users of
// firstControl, lastFocus and placementOwner test them with IsWindow first.
struct FormState {
  Form* form = nullptr;
  BorderStyle border = BorderStyle::Sizeable;
  DWORD style = 0;
  DWORD exStyle = 0;
  HMENU menuBar = nullptr;
  Placement placement = Placement::Designed;
  HWND placementOwner = nullptr;
  // Limits on the outer size as FrameAllowance counts it, not as the system's real frame measures;
  // zero in a dimension means no limit there.
  Size outerMin;
  Size outerMax;
  HWND firstControl = nullptr;
  HWND defaultButton = nullptr;
  // The focused control noted when the window is deactivated, given the focus back when it is
  // activated again.
  HWND lastFocus = nullptr;
  std::function<void()> escapeAction;
  // Shown modally: the windows this showing disabled, and whether ShowModal waits.
  bool modal = false;
  std::vector<HWND> disabled;
  // Set to true by EndModal to end ShowModal's loop. Null when the window was shown by
  // ShowModalWithoutWaiting, where no loop waits.
  std::shared_ptr<bool> loopDone;
  std::shared_ptr<PostedCalls> posted = std::make_shared<PostedCalls>();
};

namespace {

// The innermost window shown modally last.
std::vector<Form*>& ModalStack() {
  static std::vector<Form*> stack;
  return stack;
}

// Every constructed form in order of construction, kept by Form's constructor and destructor.
// BeginModal walks it to find the windows to disable.
std::vector<Form*>& Registry() {
  static std::vector<Form*> forms;
  return forms;
}

// The cast relies on MakeFormPeer having put a FormState there. The reference stays good only
// while the peer does, so it must not be used once the form may have been destroyed.
FormState& StateOf(const Form& form) { return *std::static_pointer_cast<FormState>(form.Peer().state); }

// A control without a parent is taken to be a Form, and the static_cast rests on that rule. Null
// for child controls and for windows that no control stands for.
Form* FormOf(HWND hwnd) {
  Control* control = ControlOf(hwnd);
  return control != nullptr && control->Parent() == nullptr ? static_cast<Form*>(control) : nullptr;
}

void StylesFor(BorderStyle border, DWORD& style, DWORD& exStyle) {
  // No minimise box, as on Linux: every window but the launcher is shown
  // modally, and a minimised modal window leaves the rest of the program waiting.
  style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // Lets Tab navigation go on into the children of the window's panels.
  exStyle = WS_EX_CONTROLPARENT;
  switch (border) {
    case BorderStyle::Sizeable:
      style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
      break;
    case BorderStyle::Dialog:
      exStyle |= WS_EX_DLGMODALFRAME;
      break;
    case BorderStyle::ToolWindow:
      exStyle |= WS_EX_TOOLWINDOW;
      break;
    case BorderStyle::SizeToolWin:
      style |= WS_THICKFRAME;
      exStyle |= WS_EX_TOOLWINDOW;
      break;
  }
}

// The frame Windows draws around a client area with this window's styles.
RECT FrameAround(const FormState& state, int width, int height) {
  // The rectangle starts as the client area at the origin and grows outwards, so left and top may
  // turn negative. Callers must take right - left and bottom - top as the size.
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, state.style, state.menuBar != nullptr, state.exStyle);
  return rect;
}

// Turns the outer limits into client ones by taking off the designed frame: a sizeable window
// without a menu and with a minimum of 400 x 300 keeps a client area of at least 392 x 266. The
// minimum is applied after the maximum, so it wins if the two conflict.
Size ClampClient(const FormState& state, Size size) {
  const Size frame = Form::FrameAllowance(state.border, state.menuBar != nullptr);
  int width = size.width;
  int height = size.height;
  if (state.outerMax.width > 0) width = std::min(width, state.outerMax.width - frame.width);
  if (state.outerMax.height > 0) height = std::min(height, state.outerMax.height - frame.height);
  if (state.outerMin.width > 0) width = std::max(width, state.outerMin.width - frame.width);
  if (state.outerMin.height > 0) height = std::max(height, state.outerMin.height - frame.height);
  return {std::max(width, 0), std::max(height, 0)};
}

void ApplyClientSize(HWND hwnd, const FormState& state, Size client) {
  client = ClampClient(state, client);
  // The limits were measured with the designed frame, but the window is sized with the real one,
  // so the client area comes out as asked whatever frame the system draws.
  const RECT outer = FrameAround(state, client.width, client.height);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Undoes BeginModal. It does nothing when the window isn't modal, so hiding, destruction and a
// quitting program can each call it without checking.
void EndModal(FormState& state) {
  if (!state.modal) return;
  state.modal = false;
  // The owner takes input again before this window hides, so that it is the
  // one activated next.
  for (HWND window : state.disabled) {
    // A window disabled at the start may have been destroyed while this one was up.
    if (IsWindow(window)) EnableWindow(window, TRUE);
  }
  state.disabled.clear();
  // Owned only while shown modally: a window hidden later must not take it along.
  SetWindowLongPtrW(HwndOf(*state.form), GWLP_HWNDPARENT, 0);
  // Removed by value rather than popped, since this window need not be the innermost one when it
  // ends.
  std::erase(ModalStack(), state.form);
  // The flag must be set before Wake, because the woken loop checks it at once and would otherwise
  // go on waiting.
  if (state.loopDone) *state.loopDone = true;
  Wake();
}

void BeginModal(Form& form) {
  FormState& state = StateOf(form);
  HWND self = HwndOf(form);
  // Owned by the window it is shown over, so that it stays in front of it (a
  // click on the disabled window must not bury it) and takes no taskbar button.
  HWND over = ModalStack().empty() ? GetActiveWindow() : HwndOf(*ModalStack().back());
  if (over != self && FormOf(over) != nullptr)
    SetWindowLongPtrW(self, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(over));
  // Only windows still enabled are disabled and noted, so nested showings undo just their own
  // work. If B over A disabled A, then C over B disables only B; ending C frees B, while A stays
  // disabled until B ends.
  for (Form* other : Registry()) {
    HWND hwnd = HwndOf(*other);
    if (other == &form || hwnd == nullptr || !IsWindowEnabled(hwnd)) continue;
    EnableWindow(hwnd, FALSE);
    state.disabled.push_back(hwnd);
  }
  // The window may itself have been disabled by an earlier modal showing.
  EnableWindow(self, TRUE);
  state.modal = true;
  ModalStack().push_back(&form);
}

// The top left corner to show the window at. Centring halves the space left over: a window 400
// wide in an area 1000 wide starting at 100 goes to 100 + (1000 - 400) / 2 = 400. If the window is
// larger than the area, the halves are negative and it sticks out evenly on both sides.
POINT PlaceToShow(HWND hwnd, const FormState& state) {
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT area{};
  if (state.placement == Placement::OwnerCenter && state.placementOwner != nullptr && IsWindow(state.placementOwner)) {
    GetWindowRect(state.placementOwner, &area);
  } else if (state.placement == Placement::ScreenCenter) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  } else {
    // The designed place, and also the fallback when the owner to centre on is unset or gone: the
    // window stays where it is.
    return {frame.left, frame.top};
  }
  return {area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2};
}

void ShowForm(Form& form, bool activate) {
  HWND hwnd = HwndOf(form);
  FormState& state = StateOf(form);
  // Placed only when coming up from hidden, so showing a visible window again doesn't move it from
  // where the user dragged it.
  if (!IsWindowVisible(hwnd)) {
    const POINT place = PlaceToShow(hwnd, state);
    SetWindowPos(hwnd, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd, activate ? SW_SHOW : SW_SHOWNA);
  if (activate) {
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    // The window's focus from its showing on, whatever had it when it hid.
    if (state.firstControl != nullptr && IsWindow(state.firstControl)) {
      SetFocus(state.firstControl);
      state.lastFocus = state.firstControl;
    }
  }
}

void HideForm(Form& form) {
  FormState& state = StateOf(form);
  EndModal(state);
  ShowWindow(HwndOf(form), SW_HIDE);
}

// Closing as the close box does; false when the window stays open. A window
// that takes no input (a fetch runs over it) refuses a close from the program
// as it refuses the close box.
bool CloseForm(Form& form) {
  if (InputBlockedFor(HwndOf(form))) return false;
  if (!form.HandleCloseRequest()) return false;
  // OnClose runs while the window is still visible and, if modal, still modal. Closing only hides
  // the window; the Form stays alive and can be shown again.
  Fire(form.OnClose);
  HideForm(form);
  return true;
}

// Enter: the button with the focus, else the window's default one.
void PressDefault(Form& form) {
  FormState& state = StateOf(form);
  HWND focus = GetFocus();
  Button* button = nullptr;
  if (Control* control = ControlOf(focus)) button = dynamic_cast<Button*>(control);
  if (button == nullptr && state.defaultButton != nullptr)
    button = dynamic_cast<Button*>(ControlOf(state.defaultButton));
  // A focused button that is disabled or hidden does nothing; the default button is not tried in
  // its place.
  if (button != nullptr && button->Enabled() && button->Visible()) button->Click();
}

}  // namespace

LRESULT CALLBACK FormProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Form* form = FormOf(hwnd);
  // Messages that arrive while the window is being created, before a control stands for it, get
  // the system's default handling.
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  FormState& state = StateOf(*form);
  LRESULT result = 0;
  switch (message) {
    case WM_CLOSE:
      // Returning 0 here, even when the close is refused, keeps DefWindowProcW from destroying the
      // window.
      Guarded([form] { CloseForm(*form); });
      return 0;
    case WM_COMMAND:
      // IsDialogMessageW turns Enter and Esc into IDOK and IDCANCEL commands. A zero lParam tells
      // them from a child control's notification, which carries the control's handle. Without an
      // escape action, Esc is swallowed.
      if (lParam == 0 && HIWORD(wParam) <= 1 && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (LOWORD(wParam) == IDOK) {
          Guarded([form] { PressDefault(*form); });
        } else if (state.escapeAction) {
          Guarded(state.escapeAction);
        }
        return 0;
      }
      // A click of a button standing on the window itself, a tool button or a
      // menu item: the control's own handler.
      if (HandleContainerMessage(hwnd, message, wParam, lParam, result)) return result;
      break;
    case WM_NEXTDLGCTL: {
      // A control that handles Tab itself asks its window to move on.
      HWND next = GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
      if (next != nullptr) SetFocus(next);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      const Size frame = Form::FrameAllowance(state.border, state.menuBar != nullptr);
      // The system wants limits in terms of its real frame, so the designed frame is taken off and
      // the real one put on. With a minimum width of 400, a designed frame of 8 and a real one of
      // 16, the window stops at 408, leaving the same 392 of client width that ClampClient allows.
      const RECT real = FrameAround(state, 0, 0);
      const int extraWidth = real.right - real.left;
      const int extraHeight = real.bottom - real.top;
      if (state.outerMin.width > 0) info->ptMinTrackSize.x = state.outerMin.width - frame.width + extraWidth;
      if (state.outerMin.height > 0) info->ptMinTrackSize.y = state.outerMin.height - frame.height + extraHeight;
      if (state.outerMax.width > 0) info->ptMaxTrackSize.x = state.outerMax.width - frame.width + extraWidth;
      if (state.outerMax.height > 0) info->ptMaxTrackSize.y = state.outerMax.height - frame.height + extraHeight;
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd, focus)) state.lastFocus = focus;
      } else if (state.lastFocus != nullptr && IsWindow(state.lastFocus) && IsChild(hwnd, state.lastFocus)) {
        // Returning here skips DefWindowProcW, which would set the focus to the window itself and
        // take it from the control.
        SetFocus(state.lastFocus);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      if (HandleContainerMessage(hwnd, message, wParam, lParam, result)) return result;
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace win32

namespace {

// Makes the system window hidden, with a provisional client area of 200 x 100. The state's `form`
// stays null until the constructor's body sets it, since this runs before the Form's base is
// built.
std::unique_ptr<ControlPeer> MakeFormPeer(const std::string& caption, BorderStyle border) {
  auto state = std::make_shared<win32::FormState>();
  state->border = border;
  win32::StylesFor(border, state->style, state->exStyle);
  const RECT outer = win32::FrameAround(*state, 200, 100);
  HWND hwnd =
      CreateWindowExW(state->exStyle, win32::FormClass(), win32::Wide(caption).c_str(), state->style, 0, 0,
                      outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, win32::Instance(), nullptr);
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(win32::ProgramIcon(false)));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(win32::ProgramIcon(true)));
  auto peer = win32::MakePeer(hwnd, hwnd, /*ownsWindow=*/true);
  peer->state = state;
  return peer;
}

}  // namespace

Form::Form(const std::string& caption, BorderStyle border) : Control(nullptr, MakeFormPeer(caption, border)) {
  win32::StateOf(*this).form = this;
  win32::Registry().push_back(this);
}

Form::~Form() {
  // Out of the registry first, so that nothing walking the forms meets one being destroyed.
  // EndModal must come before ReleasePeer, as it still needs the window's handle and state; it
  // also ends a ShowModal waiting on this form.
  std::erase(win32::Registry(), this);
  win32::FormState& state = win32::StateOf(*this);
  win32::EndModal(state);
  // The system's windows go first, so that no message reaches a control that is going.
  ReleasePeer();
}

// Returns a copy, so forms may be made or destroyed while a caller walks the list.
std::vector<Form*> AllForms() { return win32::Registry(); }

std::string Form::Caption() const { return win32::WindowText(win32::HwndOf(*this)); }

void Form::SetCaption(const std::string& caption) { win32::SetWindowText(win32::HwndOf(*this), caption); }

void Form::SetIcon(Picture picture) {
  HICON icon = picture == Picture::None ? win32::ProgramIcon(true) : win32::Icon(picture);
  SendMessageW(win32::HwndOf(*this), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageW(win32::HwndOf(*this), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

MainMenu& Form::Menu() {
  if (menu_ == nullptr) {
    // Read before the menu bar goes on, because the bar takes its height from the client area. The
    // window is then enlarged to give that height back, which needs state.menuBar set so that the
    // frame is measured with a menu.
    const Size client = ClientSize();
    menu_ = new MainMenu(*this);
    win32::FormState& state = win32::StateOf(*this);
    state.menuBar = menu_->Peer().menu;
    SetMenu(win32::HwndOf(*this), state.menuBar);
    win32::ApplyClientSize(win32::HwndOf(*this), state, client);
  }
  return *menu_;
}

Size Form::ClientSize() const {
  RECT client{};
  GetClientRect(win32::HwndOf(*this), &client);
  return {client.right, client.bottom};
}

void Form::SetClientSize(int width, int height) {
  win32::ApplyClientSize(win32::HwndOf(*this), win32::StateOf(*this), {width, height});
}

void Form::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  win32::FormState& state = win32::StateOf(*this);
  state.outerMin = {minWidth, minHeight};
  state.outerMax = {maxWidth, maxHeight};
  // New limits take effect at once: a window outside them is resized now, not at the user's next
  // drag.
  win32::ApplyClientSize(win32::HwndOf(*this), state, ClientSize());
}

// The size in the designs' terms, with the designed frame; FrameRect gives the real one on screen.
// A sizeable window with a 640 x 480 client area and no menu answers 648 x 514.
Size Form::OuterSize() const {
  const Size client = ClientSize();
  const Size frame = FrameAllowance(win32::StateOf(*this).border, menu_ != nullptr);
  return {client.width + frame.width, client.height + frame.height};
}

// The fixed frame that the designs' outer sizes include, whatever the system really draws. A tool
// window with a menu bar counts 8 x 56 (30 + 26).
Size Form::FrameAllowance(BorderStyle border, bool hasMenu) {
  const bool smallCaption = border == BorderStyle::ToolWindow || border == BorderStyle::SizeToolWin;
  return {8, (smallCaption ? 30 : 34) + (hasMenu ? 26 : 0)};
}

void Form::SetDesignedPlace(int left, int top) { MoveTo(left, top); }

void Form::SetPlacement(Placement placement) { win32::StateOf(*this).placement = placement; }

Placement Form::GetPlacement() const { return win32::StateOf(*this).placement; }

// Keeps the handle rather than the Form, so that PlaceToShow can tell when the owner has gone.
void Form::SetPlacementOwner(const Form* owner) {
  win32::StateOf(*this).placementOwner = owner == nullptr ? nullptr : win32::HwndOf(*owner);
}

void Form::MoveTo(int left, int top) {
  SetWindowPos(win32::HwndOf(*this), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Rect Form::FrameRect() const {
  RECT frame{};
  GetWindowRect(win32::HwndOf(*this), &frame);
  return {frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top};
}

// Fits the client area to the furthest right and bottom edges of the visible controls: ones ending
// at (120, 40) and (90, 200) give 120 x 200. Tool buttons and menu items have no window of their
// own and don't count. The size limits still apply to the result.
void Form::AutoSizeToControls() {
  int right = 0;
  int bottom = 0;
  for (Control* control : Controls()) {
    if (control->Peer().kind != ControlPeer::Kind::Window || control->Peer().hwnd == nullptr || !control->Visible()) {
      continue;
    }
    const Rect bounds = control->BoundsRect();
    right = std::max(right, bounds.Right());
    bottom = std::max(bottom, bounds.Bottom());
  }
  SetClientSize(right, bottom);
}

void Form::Show() { win32::ShowForm(*this, true); }

void Form::Hide() { win32::HideForm(*this); }

bool Form::Close() { return win32::CloseForm(*this); }

// Returns once EndModal has set the flag, which hiding, closing or destroying the form does, or
// when the program quits. Throws std::logic_error if the window is already visible or modal,
// before anything is changed.
void Form::ShowModal() {
  HWND hwnd = win32::HwndOf(*this);
  win32::FormState& state = win32::StateOf(*this);
  if (IsWindowVisible(hwnd) || state.modal) {
    throw std::logic_error("表示中のウィンドウをモーダルにすることはできません");
  }
  win32::BeginModal(*this);
  // A new flag for each showing, shared with the loop's condition, so the condition can still be
  // read after the form and its state are destroyed.
  auto done = std::make_shared<bool>(false);
  state.loopDone = done;
  win32::ShowForm(*this, true);
  // After this, `state` may be used only while the flag is unset: the destructor sets it through
  // EndModal, so an unset flag means the form still exists.
  win32::RunLoopUntil([done] { return *done; });
  // The window may have gone meanwhile; `done` outlives it.
  if (!*done) {
    // The program quit first.
    win32::EndModal(state);
  }
}

// True only while a ShowModal call is waiting; a window shown by ShowModalWithoutWaiting answers
// false.
bool Form::IsShownModally() const {
  return win32::StateOf(*this).modal && win32::StateOf(*this).loopDone != nullptr && !*win32::StateOf(*this).loopDone;
}

void Form::ShowModalWithoutWaiting() {
  win32::FormState& state = win32::StateOf(*this);
  // A window already modal isn't begun again, which would put it on the stack twice.
  if (!state.modal) win32::BeginModal(*this);
  // Drops the flag left by an earlier ShowModal, since nothing waits for this showing.
  state.loopDone.reset();
  win32::ShowForm(*this, true);
}

void Form::Activate() {
  HWND hwnd = win32::HwndOf(*this);
  SetForegroundWindow(hwnd);
  SetActiveWindow(hwnd);
}

bool Form::Active() const { return GetActiveWindow() == win32::HwndOf(*this); }

// False while another form's modal showing keeps this window disabled.
bool Form::AcceptsInput() const { return IsWindowEnabled(win32::HwndOf(*this)) != FALSE; }

Rect ScreenWorkArea() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

// Takes effect the next time the window is shown; null leaves the focus to the system.
void Form::SetFirstControl(Control* control) {
  win32::StateOf(*this).firstControl = control == nullptr ? nullptr : win32::HwndOf(*control);
}

void Form::SetEscapeAction(std::function<void()> action) { win32::StateOf(*this).escapeAction = std::move(action); }

void Form::SetDefaultButton(Button* button) {
  win32::StateOf(*this).defaultButton = button == nullptr ? nullptr : win32::HwndOf(*button);
}

void Form::Post(std::function<void()> call) {
  std::shared_ptr<win32::PostedCalls> queue = win32::StateOf(*this).posted;
  {
    std::lock_guard lock(queue->mutex);
    queue->calls.push_back(std::move(call));
  }
  // The window's calls run in order, one per posted turn; a turn finds the
  // queue empty once RunPostedCalls took its call, or once the window went.
  std::weak_ptr<win32::PostedCalls> weak = queue;
  PostToUiThread([weak] {
    std::shared_ptr<win32::PostedCalls> calls = weak.lock();
    if (calls == nullptr) return;
    std::function<void()> next;
    {
      std::lock_guard lock(calls->mutex);
      if (calls->calls.empty()) return;
      next = std::move(calls->calls.front());
      calls->calls.pop_front();
    }
    // Run after the lock is released, so the call may itself use Post.
    Guarded(next);
  });
}

void Form::RunPostedCalls() {
  std::shared_ptr<win32::PostedCalls> queue = win32::StateOf(*this).posted;
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(queue->mutex);
    // Takes the whole queue at once. Calls posted by the ones running here go to the now empty
    // queue and wait for their own turns, so this can't loop forever. Being local, the taken calls
    // all get their run even if one destroys the window.
    calls.swap(queue->calls);
  }
  for (auto& call : calls) Guarded(call);
}

bool Form::HandleCloseRequest() {
  bool closing = false;
  Guarded([&] {
    if (!FormCloseQuery()) return;
    FormClose();
    // Set last, so a refused query, or a FormClose that doesn't run to its end, leaves the answer
    // false and the window open.
    closing = true;
  });
  return closing;
}

// The innermost modal window comes before the active one, so that a box can't end up owned by a
// window that is disabled. Null when no form is modal or active.
const Form* BoxOwner() {
  if (!win32::ModalStack().empty()) return win32::ModalStack().back();
  return win32::FormOf(GetActiveWindow());
}

}  // namespace lumivo::ui
