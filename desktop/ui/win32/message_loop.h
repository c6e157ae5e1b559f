#pragma once

#include <windows.h>

#include <functional>

// The user-interface thread's message loop: every loop of the program (the
// program's, a modal window's, the tests' waits) dispatches through here, so
// that the keyboard moves through a window's controls (IsDialogMessageW) and a
// window under an InputBlocker gets no input.
namespace lumivo::ui::win32 {

// Dispatches one message as every loop does.
void Dispatch(MSG& message);

// Dispatches messages until `done` holds, checked after each one, or the
// program quits.
void RunLoopUntil(const std::function<bool()>& done);

// Wakes a loop waiting for messages, so that it checks its condition.
void Wake();

// The hidden window that receives posted calls and timers; made on first use.
HWND MessageWindow();

// Registers the program's window classes and the common controls (once).
void RegisterClasses();
// Window class of the windows (Form).
const wchar_t* FormClass();
LRESULT CALLBACK FormProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Whether input to the window of `hwnd` is held back by an InputBlocker.
bool InputBlockedFor(HWND hwnd);

}  // namespace lumivo::ui::win32
