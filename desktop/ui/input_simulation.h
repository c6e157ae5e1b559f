#pragma once

#include <chrono>
#include <string>

// Input as a user gives it, sent to the windows through the widget set: for
// the window tests, which thus drive any widget set the same way.
namespace lumivo::ui {

class Control;
class Form;

enum class Key { Tab, Enter, Return, Escape, Backspace, Delete, Space };

// Shows `window`, makes it the active one and waits until it has the keyboard
// focus. False when that did not happen within `timeout`.
bool OpenAndActivate(Form& window, std::chrono::milliseconds timeout = std::chrono::seconds(2));
// Waits until `window` is the active one.
bool WaitUntilActive(Form& window, std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The control with the keyboard focus (an editable box's own text field stands
// for the box), or none.
Control* FocusedControl();

// Presses and releases `key` on the control with the focus.
void PressKey(Key key);
// Types `text` (UTF-8) into the control with the focus, one character at a time.
void TypeText(const std::string& text);

// The same, sent to `control` whether or not it has the focus.
void PressKey(Control& control, Key key);
void TypeText(Control& control, const std::string& text);

// Clicks the middle of `control` with the left mouse button.
void ClickWithMouse(Control& control);

}  // namespace lumivo::ui
