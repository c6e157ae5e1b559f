#include "platform/ui/message_box.h"

#include "platform/version.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace lumivo::ui {

namespace {

ScriptedBoxes* script = nullptr;

QString AppTitle() { return QString::fromUtf8(kAppTitle); }

// Boxes belong to the window the user works in, so they centre on it.
QWidget* ActiveWindow() { return QApplication::activeWindow(); }

}  // namespace

bool ScriptedBoxes::Record(const ShownBox& box) {
  shown_.push_back(box);
  if (onShow) {
    onShow(box);
  }
  if (box.kind != BoxKind::Confirmation || answers_.empty()) {
    return true;
  }
  const bool ok = answers_.front();
  answers_.pop_front();
  return ok;
}

ScriptedBoxes::ScriptedBoxes() { script = this; }
ScriptedBoxes::~ScriptedBoxes() { script = nullptr; }

std::vector<QString> ScriptedBoxes::Texts() const {
  std::vector<QString> texts;
  for (const ShownBox& box : shown_) {
    texts.push_back(box.text);
  }
  return texts;
}

void ShowMessage(const QString& text) {
  if (script != nullptr) {
    script->Record({BoxKind::Message, AppTitle(), text});
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok, ActiveWindow());
  box.exec();
}

bool Confirm(const QString& text) {
  const QString caption = QStringLiteral("確認");
  if (script != nullptr) {
    return script->Record({BoxKind::Confirmation, caption, text});
  }
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, ActiveWindow());
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);  // Esc and the close box
  box.exec();
  return box.clickedButton() == ok;
}

void ShowErrorBox(const QString& text) {
  if (script != nullptr) {
    script->Record({BoxKind::Error, AppTitle(), text});
    return;
  }
  QMessageBox box(QMessageBox::Critical, AppTitle(), text, QMessageBox::Ok, ActiveWindow());
  box.exec();
}

}  // namespace lumivo::ui
