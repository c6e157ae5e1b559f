#pragma once

#include "desktop/ui/control.h"
#include "desktop/ui/pictures.h"

#include <functional>
#include <string>

// Windows as the designs describe them: a caption, a border kind, a client
// area in which controls sit at their designed pixels, size limits, a placement,
// a creation and a close handler, and a modal show.
namespace lumivo::ui {

class Button;
class MainMenu;

enum class BorderStyle {
  Sizeable,     // ordinary caption bar, resizable
  Dialog,       // caption bar with a close box, not resizable
  ToolWindow,   // small caption bar with a close box only, not resizable
  SizeToolWin,  // small caption bar with a close box only, resizable
};

// Places are those of the whole window, frame included, as the designs give
// them. Where a window manager draws the frame, the client area is placed
// inside it; the frame's size is known once the window manager reports it.
enum class Placement {
  Designed,      // where the window was last (its designed place at first)
  ScreenCenter,  // centred on the screen whenever it is shown
  OwnerCenter,   // centred over its owner's frame whenever it is shown
};

class Form : public Control {
 public:
  Form(const std::string& caption, BorderStyle border);
  ~Form() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The picture in the caption bar; the program's icon unless set.
  void SetIcon(Picture picture);

  // The main menu above the client area; made on first use.
  MainMenu& Menu();

  // The client area, excluding the main menu. A change is held within the
  // size limits.
  Size ClientSize() const;
  void SetClientSize(int width, int height);

  // Limits of the outer size as the designs give them (0: no limit). The
  // client area is limited to them less the frame of this border kind
  // (FrameAllowance), since the frame belongs to the window system here.
  void SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);

  // The outer size a window of the designs would have around this client area.
  Size OuterSize() const;
  // Caption bar, borders and main menu of the designs' windows, taken from their
  // own figures: 8 x 34 around a client area with an ordinary or dialog caption,
  // 8 x 30 with a small caption, 26 more rows for a main menu.
  static Size FrameAllowance(BorderStyle border, bool hasMenu);

  void SetDesignedPlace(int left, int top);
  void SetPlacement(Placement placement);
  Placement GetPlacement() const;
  // The window that OwnerCenter centres over.
  void SetPlacementOwner(const Form* owner);
  // Moves the frame, as the user drags it.
  void MoveTo(int left, int top);
  // The frame on the screen as the window system has it (the client area
  // alone where no window manager frames it).
  Rect FrameRect() const;

  // Sizes the client area to the right and bottom edges of its controls,
  // within the size limits.
  void AutoSizeToControls();

  void Show();
  void Hide();
  // Closes as the close box does: the close handler runs first. False when
  // the window stays open.
  bool Close();
  // Shows the window modally and returns when it has closed. Every other window
  // takes no input meanwhile. A window already shown cannot be shown modally.
  void ShowModal();
  bool IsShownModally() const;
  // Shows the window taking all input from the other windows, as ShowModal,
  // but returns at once; hiding it ends that.
  void ShowModalWithoutWaiting();
  // Brings the window to the front and gives it the keyboard.
  void Activate();
  bool Active() const;
  // False while another window is shown modally.
  bool AcceptsInput() const;

  // The control that has the focus whenever the window is shown.
  void SetFirstControl(Control* control);
  // What Esc does, as the close or cancel button of the window does it; Esc
  // does nothing in a window without one.
  void SetEscapeAction(std::function<void()> action);
  // The button that Enter presses when the focus is not on a button.
  void SetDefaultButton(Button* button);

  // Runs `call` on the user-interface thread, in the guard, after the calls
  // posted before it; callable from any thread. A call still waiting when the
  // window goes is dropped.
  void Post(std::function<void()> call);
  // Runs the calls posted to this window so far, now (on the UI thread).
  void RunPostedCalls();

  // The creation handler; the application object runs it in the guard right
  // after building the window.
  virtual void FormCreate() {}

  // Runs when the window closes: its close handler has run, it hides next.
  std::function<void()> OnClose;

  // Used by the widget set when the user or Close() closes the window: true
  // when it may close; then the close handler runs. An error escaping the
  // handler is shown and the window stays open.
  bool HandleCloseRequest();

 protected:
  // Asked before the window closes; false keeps it open.
  virtual bool FormCloseQuery() { return true; }
  // The close handler.
  virtual void FormClose() {}

 private:
  MainMenu* menu_ = nullptr;
};

// Every window that exists, in the order they were made.
std::vector<Form*> AllForms();

// The part of the screen that windows may take (without task bars and docks).
Rect ScreenWorkArea();

}  // namespace lumivo::ui
