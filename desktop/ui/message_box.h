#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

// The program's three kinds of message box. Every box goes through here, so
// that a test can answer them without a real modal loop (ScriptedBoxes).
namespace lumivo::ui {

class Form;

enum class BoxKind {
  Message,       // plain box: one OK button, caption "Lumivo"
  Confirmation,  // question icon, caption "確認", "OK" and "キャンセル"
  Error,         // the default error box: error icon, caption "Lumivo"
};

struct ShownBox {
  BoxKind kind;
  std::string caption;
  std::string text;
  // The window the box belongs to and is placed over (none: the screen);
  // valid while that window exists.
  const Form* owner;
};

// The window a box raised now belongs to: the innermost window shown modally
// (the dialog whose handler raised it), else the active window, else none.
const Form* BoxOwner();

// The plain box; returns once the user has dismissed it.
void ShowMessage(const std::string& text);

// The confirmation box. True only when the user answers OK; "キャンセル", Esc
// and the close box answer Cancel.
bool Confirm(const std::string& text);

// The default error box, showing an error's message.
void ShowErrorBox(const std::string& text);

// While one exists, boxes are recorded instead of shown, and confirmations are
// answered from a queue (OK once it is empty). `onShow` runs at the moment a
// box would be on screen, e.g. to look at a log before it is dismissed.
// Only for the UI thread; one at a time.
class ScriptedBoxes {
 public:
  ScriptedBoxes();
  ~ScriptedBoxes();
  ScriptedBoxes(const ScriptedBoxes&) = delete;
  ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

  void AnswerNext(bool ok) { answers_.push_back(ok); }
  const std::vector<ShownBox>& Shown() const { return shown_; }
  // Texts of the boxes shown so far, in order.
  std::vector<std::string> Texts() const;
  void Clear() { shown_.clear(); }

  std::function<void(const ShownBox&)> onShow;

  // Used by the boxes above: records `box` and returns the answer.
  bool Record(const ShownBox& box);

  // The one that exists now, if any.
  static ScriptedBoxes* Current();

 private:
  std::deque<bool> answers_;
  std::vector<ShownBox> shown_;
};

}  // namespace lumivo::ui
