#include "platform/ui/message_box.h"

#include "platform/ui/form.h"
#include "platform/ui/pictures.h"
#include "platform/version.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace lumivo::ui {

namespace {

ScriptedBoxes* script = nullptr;

QString AppTitle() { return QString::fromUtf8(kAppTitle); }

// Room a window manager takes beside the caption: the program's icon, the
// close box and the margins around them, with a good reserve for themes.
constexpr int kCaptionBarRoom = 120;

// A real box over its owner, carrying the program's icon and wide enough for
// its caption. Buttons are added by text, so that no style gives them pictures.
class Box : public QMessageBox {
 public:
  Box(Icon icon, const QString& caption, const QString& text) : QMessageBox(BoxOwner()) {
    setIcon(icon);
    setWindowTitle(caption);
    // Texts hold what users typed; none is markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setWindowIcon(LauncherIcon());
    // A box sizes itself to its layout, so the least width goes in as a spacer.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      grid->addItem(new QSpacerItem(BoxWidthForCaption(caption), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) RestoreIfMinimised(this);
    QMessageBox::changeEvent(event);
  }
};

// A plain box or the error box: one OK button, which Enter, Esc and the close box all answer.
void ShowWithOk(QMessageBox::Icon icon, const QString& text) {
  Box box(icon, AppTitle(), text);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

QWidget* BoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

int BoxWidthForCaption(const QString& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(caption) + kCaptionBarRoom;
}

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
    script->Record({BoxKind::Message, AppTitle(), text, BoxOwner()});
    return;
  }
  ShowWithOk(QMessageBox::NoIcon, text);
}

bool Confirm(const QString& text) {
  const QString caption = QStringLiteral("確認");
  if (script != nullptr) {
    return script->Record({BoxKind::Confirmation, caption, text, BoxOwner()});
  }
  Box box(QMessageBox::Question, caption, text);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);  // Esc and the close box
  box.exec();
  return box.clickedButton() == ok;
}

void ShowErrorBox(const QString& text) {
  if (script != nullptr) {
    script->Record({BoxKind::Error, AppTitle(), text, BoxOwner()});
    return;
  }
  ShowWithOk(QMessageBox::Critical, text);
}

}  // namespace lumivo::ui
