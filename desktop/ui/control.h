#pragma once

#include "desktop/ui/fonts.h"
#include "desktop/ui/geometry.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// The base of every window and control: a place within its parent, whether it
// is shown and takes input, its hint, focus and font. A control is made with
// `new` on its parent, which owns it from then on (as the component library's
// owner does); the widget set keeps the system's control behind it.
namespace lumivo::ui {

// The widget set's side of a control; each widget set defines it.
struct ControlPeer;

class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  Control* Parent() const { return parent_; }
  // The controls made on this one, in the order they were made.
  std::vector<Control*> Controls() const;

  // The place within the parent's client area (of a window: of the frame on
  // the screen).
  int Left() const { return BoundsRect().left; }
  int Top() const { return BoundsRect().top; }
  int Width() const { return BoundsRect().width; }
  int Height() const { return BoundsRect().height; }
  Rect BoundsRect() const;
  void SetBounds(int left, int top, int width, int height);
  void SetBounds(const Rect& rect) { SetBounds(rect.left, rect.top, rect.width, rect.height); }

  // Shown as far as this control goes (its parent may still be hidden).
  bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);

  // The hint shown when the pointer rests on the control; line feeds break it.
  std::string Hint() const;
  void SetHint(const std::string& hint);

  // The control drawn at (x, y) of this one's client area: the innermost of
  // those in front; none where no control is.
  Control* ControlAt(int x, int y) const;

  void SetFocus();
  bool Focused() const;

  void SetFont(const Font& font);
  // The colour of the control's text.
  void SetFontColor(Color color);

  ControlPeer& Peer() const { return *peer_; }

 protected:
  // `parent` (none for a window) takes ownership of this control.
  Control(Control* parent, std::unique_ptr<ControlPeer> peer);
  // Drops the system's control now (a window does, before its controls go).
  void ReleasePeer();

 private:
  Control* parent_;
  std::unique_ptr<ControlPeer> peer_;
  std::vector<std::unique_ptr<Control>> controls_;
};

// The order in which Tab moves through controls of one window, first to last.
void SetTabOrder(std::initializer_list<Control*> order);

}  // namespace lumivo::ui
