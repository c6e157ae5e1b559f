/*
 * Sends the three kinds of box through Raise. While a ScriptedBoxes exists, its pointer in
 * `script` diverts them to Record; otherwise the widget set shows them. Both return an answer,
 * which only Confirm passes on.
 */
#include "desktop/ui/message_box.h"

#include "core/platform/version.h"
#include "desktop/ui/widget_set.h"

namespace lumivo::ui {

namespace {

ScriptedBoxes* script = nullptr;

constexpr char kConfirmationCaption[] = "確認";

bool Raise(BoxKind kind, const std::string& caption, const std::string& text) {
  if (script != nullptr) {
    return script->Record({kind, caption, text, BoxOwner()});
  }
  return widget_set::ShowBox(kind, caption, text);
}

}  // namespace

bool ScriptedBoxes::Record(const ShownBox& box) {
  shown_.push_back(box);
  // Runs after the box is stored and before an answer is taken, so the hook finds it in Shown()
  // and may still queue its answer.
  if (onShow) {
    onShow(box);
  }
  // Message and error boxes leave the queue untouched.
  if (box.kind != BoxKind::Confirmation || answers_.empty()) {
    return true;
  }
  const bool ok = answers_.front();
  answers_.pop_front();
  return ok;
}

ScriptedBoxes::ScriptedBoxes() { script = this; }
ScriptedBoxes::~ScriptedBoxes() { script = nullptr; }
ScriptedBoxes* ScriptedBoxes::Current() { return script; }

std::vector<std::string> ScriptedBoxes::Texts() const {
  std::vector<std::string> texts;
  for (const ShownBox& box : shown_) {
    texts.push_back(box.text);
  }
  return texts;
}

void ShowMessage(const std::string& text) { Raise(BoxKind::Message, kAppTitle, text); }

bool Confirm(const std::string& text) { return Raise(BoxKind::Confirmation, kConfirmationCaption, text); }

void ShowErrorBox(const std::string& text) { Raise(BoxKind::Error, kAppTitle, text); }

}  // namespace lumivo::ui
