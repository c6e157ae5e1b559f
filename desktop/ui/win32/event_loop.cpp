// The message loop, posted calls, timers, the input blocker and the program's
// hold on the window system, on the Win32 API.
#include "desktop/ui/event_loop.h"

#include "core/platform/version.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/input_blocker.h"
#include "desktop/ui/program.h"
#include "desktop/ui/timer.h"
#include "desktop/ui/win32/fonts.h"
#include "desktop/ui/win32/message_loop.h"
#include "desktop/ui/win32/peer.h"

#include <commctrl.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace lumivo::ui {

namespace win32 {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
// Carries no work. Its arrival makes a blocked GetMessageW return, so that the loop tests its end
// condition again.
constexpr UINT kWake = WM_APP + 2;

// Guards the queue of posted calls alone. The quit count, the blocked windows and the timer map
// have no lock and must be used from the UI thread.
std::mutex postedMutex;
std::deque<std::function<void()>> posted;

// Program::Quit ends the loops running at that moment, not the ones run later
// (a window shown modally after the program's end, in a test).
unsigned quitCount = 0;
// Top-level windows whose input Dispatch drops. InputBlocker adds and removes them.
std::set<HWND> blockedWindows;

// Timers of Timer objects and of RunAfter, by their number on the message window.
std::map<UINT_PTR, std::function<void()>>& TimerCalls() {
  // Built at first use, so a Timer made during static initialisation already finds the map.
  static std::map<UINT_PTR, std::function<void()>> calls;
  return calls;
}

// Passes over 0 and over numbers still in the map, which matters once the counter has wrapped
// round. A stopped Timer keeps its entry, so its number is not given out again.
UINT_PTR NewTimerNumber() {
  static UINT_PTR next = 1;
  while (TimerCalls().count(next) != 0 || next == 0) ++next;
  return next++;
}

// One kRunPosted message empties the whole queue, so the messages of calls already run find
// nothing and return at once.
void RunPostedCalls() {
  // One at a time: a call may run a nested loop, which runs the next ones.
  while (true) {
    std::function<void()> call;
    {
      // The lock covers only the taking of the call, not its run; otherwise a call that posts
      // another one would lock the same mutex twice.
      std::lock_guard lock(postedMutex);
      if (posted.empty()) return;
      call = std::move(posted.front());
      posted.pop_front();
    }
    Guarded(call);
  }
}

LRESULT CALLBACK MessageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRunPosted:
      RunPostedCalls();
      return 0;
    case kWake:
      return 0;
    case WM_TIMER: {
      // KillTimer does not remove a WM_TIMER already in the queue, so a message can arrive for a
      // number whose entry is gone. It is then ignored.
      auto it = TimerCalls().find(wParam);
      if (it == TimerCalls().end()) {
        KillTimer(hwnd, wParam);
        return 0;
      }
      // A copy: the call may stop or start timers.
      std::function<void()> call = it->second;
      Guarded(call);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// The shared container handling gets each message first. What it leaves comes here, where only the
// painting of a frame is special; a panel without state is painted by the default procedure.
LRESULT CALLBACK PanelProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleContainerMessage(hwnd, message, wParam, lParam, result)) return result;
  if (message == WM_PAINT) {
    Control* control = ControlOf(hwnd);
    if (control != nullptr && control->Peer().state != nullptr) {
      // A frame: the etched line, its top through the caption's row, the caption set into it.
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(hwnd, &paint);
      RECT area{};
      GetClientRect(hwnd, &area);
      HGDIOBJ oldFont = SelectObject(dc, control->Peer().font);
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      const std::wstring caption = Wide(WindowText(hwnd));
      // The top must match GroupBox::LineTop, which computes it in the same way.
      RECT line{0, EmHeight(control->Peer().font) / 2, area.right, area.bottom};
      SIZE extent{0, 0};
      if (!caption.empty()) {
        GetTextExtentPoint32W(dc, caption.data(), static_cast<int>(caption.size()), &extent);
        // Cuts a hole for the caption, with a gap on each side, so that the etched line does not
        // run through the text. For a caption 50 wide the hole is 50 plus two gaps.
        ExcludeClipRect(dc, GroupBox::kCaptionLeft, 0, GroupBox::kCaptionLeft + 2 * GroupBox::kCaptionGap + extent.cx,
                        metrics.tmHeight);
      }
      DrawEdge(dc, &line, EDGE_ETCHED, BF_RECT);
      if (!caption.empty()) {
        // Lifts the hole again, as the caption is drawn inside it. The region being repainted
        // still limits the drawing.
        SelectClipRgn(dc, nullptr);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        RECT text{GroupBox::kCaptionLeft + GroupBox::kCaptionGap, 0,
                  GroupBox::kCaptionLeft + GroupBox::kCaptionGap + extent.cx, metrics.tmHeight};
        DrawTextW(dc, caption.data(), static_cast<int>(caption.size()), &text, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
      }
      SelectObject(dc, oldFont);
      EndPaint(hwnd, &paint);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr wchar_t kFormClass[] = L"LumivoForm";
constexpr wchar_t kPanelClass[] = L"LumivoPanel";
constexpr wchar_t kMessageClass[] = L"LumivoMessages";

// Keyboard, mouse and wheel, title-bar buttons and the context menu. Painting and timers are not
// input, so a blocked window goes on drawing itself.
bool IsInput(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         message == WM_NCLBUTTONDOWN || message == WM_NCLBUTTONUP || message == WM_NCLBUTTONDBLCLK ||
         message == WM_NCRBUTTONDOWN || message == WM_NCRBUTTONUP || message == WM_CONTEXTMENU;
}

}  // namespace

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

const wchar_t* PanelClass() {
  RegisterClasses();
  return kPanelClass;
}

const wchar_t* FormClass() {
  RegisterClasses();
  return kFormClass;
}

// Does its work on the first call only. The functions that hand out class names and create the
// message window call it first, so a class exists before a window of it is made.
void RegisterClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES | ICC_USEREX_CLASSES;
  InitCommonControlsEx(&controls);

  WNDCLASSEXW form{};
  form.cbSize = sizeof(form);
  form.lpfnWndProc = FormProcedure;
  form.hInstance = Instance();
  form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour passed as a class brush has to be its index plus one.
  form.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  form.lpszClassName = kFormClass;
  RegisterClassExW(&form);

  // A panel shares the form's cursor and background and differs only in its procedure and name.
  WNDCLASSEXW panel = form;
  panel.lpfnWndProc = PanelProcedure;
  panel.lpszClassName = kPanelClass;
  RegisterClassExW(&panel);

  WNDCLASSEXW messages{};
  messages.cbSize = sizeof(messages);
  messages.lpfnWndProc = MessageProcedure;
  messages.hInstance = Instance();
  messages.lpszClassName = kMessageClass;
  RegisterClassExW(&messages);
}

// The window belongs to the thread that calls this first, and only that thread's loop receives
// what is posted to it.
HWND MessageWindow() {
  static HWND window = nullptr;
  if (window == nullptr) {
    RegisterClasses();
    window = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr);
  }
  return window;
}

// The set holds top-level windows, so a control is looked up through its root. A separate
// top-level window is not affected by a block on another.
bool InputBlockedFor(HWND hwnd) {
  if (blockedWindows.empty() || hwnd == nullptr) return false;
  return blockedWindows.count(GetAncestor(hwnd, GA_ROOT)) != 0;
}

void Dispatch(MSG& message) {
  // Tested before the dialog handling below, so that Tab, Enter and Esc cannot act in a blocked
  // window either.
  if (IsInput(message.message) && InputBlockedFor(message.hwnd)) return;
  HWND root = message.hwnd == nullptr ? nullptr : GetAncestor(message.hwnd, GA_ROOT);
  if (root != nullptr) {
    // Tab, Enter and Esc move through and answer the program's windows as in a dialog.
    Control* window = ControlOf(root);
    if (window != nullptr && window->Parent() == nullptr && IsDialogMessageW(root, &message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// The condition is tested only between messages, and GetMessageW sleeps when there are none, so
// whoever changes the condition must also call Wake(). If a loop starts at quit count 3,
// Program::Quit makes it 4 and ends it; a loop started afterwards begins from 4 and runs on.
void RunLoopUntil(const std::function<bool()>& done) {
  const unsigned quitsBefore = quitCount;
  while (!done() && quitCount == quitsBefore) {
    MSG message{};
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT belongs to the outermost loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (got < 0) return;
    Dispatch(message);
  }
}

void Wake() { PostMessageW(MessageWindow(), kWake, 0, 0); }

}  // namespace win32

// EventLoop

struct EventLoopPeer {
  bool done = false;
};

EventLoop::EventLoop() : peer_(std::make_unique<EventLoopPeer>()) {}
EventLoop::~EventLoop() = default;

void EventLoop::Run() {
  // Cleared on entry, so the same loop can run again after a Quit, and a Quit before Run has no
  // effect.
  peer_->done = false;
  EventLoopPeer* peer = peer_.get();
  win32::RunLoopUntil([peer] { return peer->done; });
}

void EventLoop::Quit() {
  peer_->done = true;
  win32::Wake();
}

// May be called from another thread. The call is queued before the message is posted, so the
// message cannot arrive ahead of it.
void PostToUiThread(std::function<void()> call) {
  {
    std::lock_guard lock(win32::postedMutex);
    win32::posted.push_back(std::move(call));
  }
  PostMessageW(win32::MessageWindow(), win32::kRunPosted, 0, 0);
}

void RunAfter(std::chrono::milliseconds delay, std::function<void()> call) {
  const UINT_PTR number = win32::NewTimerNumber();
  win32::TimerCalls()[number] = [number, call = std::move(call)] {
    // A Windows timer repeats until it is killed, so the first tick has to end it. This comes
    // before the call, which may run a nested loop and would otherwise be started again.
    KillTimer(win32::MessageWindow(), number);
    // The message window runs a copy of this function, so it may go now.
    win32::TimerCalls().erase(number);
    Guarded(call);
  };
  // A negative delay counts as 0; cast directly to unsigned it would become a very long one.
  SetTimer(win32::MessageWindow(), number, static_cast<UINT>(std::max<long long>(delay.count(), 0)), nullptr);
}

// Handles what is waiting until the queue is empty or the time is up, and returns without waiting
// if it handled something. With a time of 0 it handles one message at most.
void ProcessEvents(std::chrono::milliseconds maxTime) {
  const auto deadline = std::chrono::steady_clock::now() + maxTime;
  bool handled = false;
  while (true) {
    MSG message{};
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Put back for the outermost loop, which would otherwise never see it.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      win32::Dispatch(message);
      handled = true;
      if (std::chrono::steady_clock::now() >= deadline) return;
      continue;
    }
    if (handled) return;
    // Nothing waiting: wait a little for something, rather than spin.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // Sleeps for at most 5 ms, or less if the deadline is nearer: 20 ms left gives 5, and 3 left
    // gives 3. An arriving message ends the wait early.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 5)), QS_ALLINPUT);
    handled = true;  // one wait at most
  }
}

// Timer

struct TimerPeer {
  UINT_PTR number = 0;
  int interval = 0;
  bool singleShot = false;
  bool active = false;
};

Timer::Timer() : peer_(std::make_unique<TimerPeer>()) {
  peer_->number = win32::NewTimerNumber();
  // The function holds this, so its entry has to go before the Timer does. A single-shot timer is
  // stopped before OnTimer runs, so the handler may call Start() again.
  win32::TimerCalls()[peer_->number] = [this] {
    if (peer_->singleShot) Stop();
    if (OnTimer) Guarded(OnTimer);
  };
}

Timer::~Timer() {
  KillTimer(win32::MessageWindow(), peer_->number);
  win32::TimerCalls().erase(peer_->number);
}

// A running timer is set anew and counts the new interval from now; a stopped one only remembers
// it.
void Timer::SetInterval(int milliseconds) {
  peer_->interval = milliseconds;
  if (peer_->active) Start();
}

void Timer::SetSingleShot(bool singleShot) { peer_->singleShot = singleShot; }

// SetTimer with a number already in use on the window replaces that timer, so a second Start()
// restarts the count and adds no second tick.
void Timer::Start() {
  peer_->active = true;
  SetTimer(win32::MessageWindow(), peer_->number, static_cast<UINT>(std::max(peer_->interval, 0)), nullptr);
}

void Timer::Stop() {
  peer_->active = false;
  KillTimer(win32::MessageWindow(), peer_->number);
}

bool Timer::Enabled() const { return peer_->active; }

// InputBlocker

struct InputBlockerPeer {
  HWND window = nullptr;
  bool added = false;
};

// Remembers whether this blocker put the window in the set. When two are nested on one window, the
// inner one adds nothing and removes nothing, and the block lasts until the outer one ends.
InputBlocker::InputBlocker(Form& window) : peer_(std::make_unique<InputBlockerPeer>()) {
  peer_->window = win32::HwndOf(window);
  if (peer_->window != nullptr) peer_->added = win32::blockedWindows.insert(peer_->window).second;
}

InputBlocker::~InputBlocker() {
  if (peer_->added) win32::blockedWindows.erase(peer_->window);
}

// Program

struct ProgramPeer {};

Program::Program(int&, char**) : peer_(std::make_unique<ProgramPeer>()) {
  win32::RegisterClasses();
  // Made here so that the window belongs to the program's thread, before another thread can post a
  // call.
  win32::MessageWindow();
}

Program::~Program() = default;

// Has no condition of its own, so it runs until Program::Quit or WM_QUIT, or until GetMessageW
// fails.
void Program::Run() {
  win32::RunLoopUntil([] { return false; });
}

// Raising the count ends nested loops too: the wake-up returns the innermost, and each outer one
// sees the new count when its current message is done.
void Program::Quit() {
  ++win32::quitCount;
  win32::Wake();
}

}  // namespace lumivo::ui
