// The boxes on screen, as Qt message boxes.
#include "desktop/ui/qt/message_box.h"

#include "desktop/ui/form.h"
#include "desktop/ui/qt/form_widget.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"
#include "desktop/ui/widget_set.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace lumivo::ui {

namespace {

QWidget* BoxOwnerWidget() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// Room a window manager takes beside the caption: the program's icon, the
// close box and the margins around them, with a good reserve for themes.
constexpr int kCaptionBarRoom = 120;

// A real box over its owner, carrying the program's icon and wide enough for
// its caption. Buttons are added by text, so that no style gives them pictures.
class Box : public QMessageBox {
 public:
  Box(Icon icon, const QString& caption, const QString& text) : QMessageBox(BoxOwnerWidget()) {
    setIcon(icon);
    setWindowTitle(caption);
    // Texts hold what users typed; none is markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setWindowIcon(qt::LauncherIcon());
    // A box sizes itself to its layout, so the least width goes in as a spacer.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      grid->addItem(new QSpacerItem(qt::BoxWidthForCaption(caption), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) qt::RestoreIfMinimised(this);
    QMessageBox::changeEvent(event);
  }
};

// A plain box or the error box: one OK button, which Enter, Esc and the close box all answer.
void ShowWithOk(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  Box box(icon, caption, text);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

namespace qt {

int BoxWidthForCaption(const QString& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(caption) + kCaptionBarRoom;
}

}  // namespace qt

const Form* BoxOwner() {
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr) window = QApplication::activeWindow();
  return dynamic_cast<const Form*>(qt::ControlOf(window));
}

namespace widget_set {

bool ShowBox(BoxKind kind, const std::string& caption, const std::string& text) {
  switch (kind) {
    case BoxKind::Message:
      ShowWithOk(QMessageBox::NoIcon, qt::ToQ(caption), qt::ToQ(text));
      return true;
    case BoxKind::Error:
      ShowWithOk(QMessageBox::Critical, qt::ToQ(caption), qt::ToQ(text));
      return true;
    case BoxKind::Confirmation:
      break;
  }
  Box box(QMessageBox::Question, qt::ToQ(caption), qt::ToQ(text));
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);  // Esc and the close box
  box.exec();
  return box.clickedButton() == ok;
}

}  // namespace widget_set

}  // namespace lumivo::ui
