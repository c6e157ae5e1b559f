#pragma once

#include <memory>

namespace lumivo::ui {

class Form;
struct InputBlockerPeer;

// Keeps every input away from one window (and its menu) while it is in place:
// clicks, keys, the wheel and the close box. Paint, resize and the other
// windows (boxes shown meanwhile included) go on as usual.
class InputBlocker {
 public:
  explicit InputBlocker(Form& window);
  ~InputBlocker();
  InputBlocker(const InputBlocker&) = delete;
  InputBlocker& operator=(const InputBlocker&) = delete;

 private:
  std::unique_ptr<InputBlockerPeer> peer_;
};

}  // namespace lumivo::ui
