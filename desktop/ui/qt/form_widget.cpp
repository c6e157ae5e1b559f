#include "desktop/ui/qt/form_widget.h"

#include "desktop/ui/guard.h"
#include "desktop/ui/qt/fonts.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <stdexcept>

namespace lumivo::ui::qt {

namespace {

// What window managers are asked for: the window type, and with it only the
// buttons the border kind has. A window of fixed size also says so in its
// size hints (min = max), which window managers take as "cannot be resized".
Qt::WindowFlags FlagsFor(BorderStyle border) {
  const Qt::WindowFlags captionAndClose =
      Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  switch (border) {
    case BorderStyle::Sizeable:
      // No minimise box: every window but the launcher is shown modally, and
      // a minimised modal window cannot be brought back where there is no
      // taskbar, while the rest of the program waits for it.
      return Qt::Window | captionAndClose | Qt::WindowMaximizeButtonHint;
    case BorderStyle::Dialog:
      return Qt::Dialog | captionAndClose;
    case BorderStyle::ToolWindow:
    case BorderStyle::SizeToolWin:
      return Qt::Tool | captionAndClose;
  }
  return Qt::Window;
}

// The frame a window manager reported last, for windows it has not framed yet.
std::optional<QMargins> lastReportedFrame;

QMargins FrameAround(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

bool Resizable(BorderStyle border) { return border == BorderStyle::Sizeable || border == BorderStyle::SizeToolWin; }

}  // namespace

FormWidget::FormWidget(Form& owner, const QString& caption, BorderStyle border)
    : QWidget(nullptr, FlagsFor(border)), owner_(owner), border_(border), client_(new QWidget(this)) {
  setWindowTitle(caption);
  setFont(ToQFont(WindowFont()));
  setWindowIcon(LauncherIcon());
  client_->setObjectName(QStringLiteral("client"));
  ApplyGeometry(QSize(200, 100));
}

FormWidget::~FormWidget() {
  if (modalLoop_ != nullptr) {
    modalLoop_->exit();
  }
}

QMenuBar* FormWidget::MainMenu() {
  if (menu_ == nullptr) {
    const QSize client = ClientSize();
    menu_ = new QMenuBar(this);
    menu_->setNativeMenuBar(false);
    menu_->show();
    ApplyGeometry(client);
  }
  return menu_;
}

int FormWidget::MenuHeight() const { return menu_ == nullptr ? 0 : menu_->sizeHint().height(); }

QSize FormWidget::ClientSize() const { return client_->size(); }

QSize FormWidget::FrameAllowance(BorderStyle border, bool hasMenu) {
  const bool smallCaption = border == BorderStyle::ToolWindow || border == BorderStyle::SizeToolWin;
  return QSize(8, (smallCaption ? 30 : 34) + (hasMenu ? 26 : 0));
}

QSize FormWidget::OuterSize() const { return ClientSize() + FrameAllowance(border_, menu_ != nullptr); }

QSize FormWidget::ClampClient(QSize size) const {
  const QSize frame = FrameAllowance(border_, menu_ != nullptr);
  int width = size.width();
  int height = size.height();
  if (outerMax_.width() > 0) width = std::min(width, outerMax_.width() - frame.width());
  if (outerMax_.height() > 0) height = std::min(height, outerMax_.height() - frame.height());
  if (outerMin_.width() > 0) width = std::max(width, outerMin_.width() - frame.width());
  if (outerMin_.height() > 0) height = std::max(height, outerMin_.height() - frame.height());
  return QSize(std::max(width, 0), std::max(height, 0));
}

void FormWidget::ApplyGeometry(QSize client) {
  client = ClampClient(client);
  const int menu = MenuHeight();
  const QSize whole(client.width(), client.height() + menu);
  if (Resizable(border_)) {
    const QSize frame = FrameAllowance(border_, menu_ != nullptr);
    QSize minimum(0, 0);
    QSize maximum(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (outerMin_.width() > 0) minimum.setWidth(outerMin_.width() - frame.width());
    if (outerMin_.height() > 0) minimum.setHeight(outerMin_.height() - frame.height() + menu);
    if (outerMax_.width() > 0) maximum.setWidth(outerMax_.width() - frame.width());
    if (outerMax_.height() > 0) maximum.setHeight(outerMax_.height() - frame.height() + menu);
    setMinimumSize(minimum);
    setMaximumSize(maximum);
    resize(whole);
  } else {
    setFixedSize(whole);
  }
  // resize() alone does not reach resizeEvent while hidden; lay out at once.
  if (menu_ != nullptr) menu_->setGeometry(0, 0, whole.width(), menu);
  client_->setGeometry(0, menu, client.width(), client.height());
}

void FormWidget::SetClientSize(int width, int height) { ApplyGeometry(QSize(width, height)); }

void FormWidget::SetSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight) {
  outerMin_ = QSize(minWidth, minHeight);
  outerMax_ = QSize(maxWidth, maxHeight);
  ApplyGeometry(ClientSize());
}

void FormWidget::SetDesignedPlace(int left, int top) {
  framePlace_ = QPoint(left, top);
  PlaceFrameAt(framePlace_, AssumedFrame());
}

void FormWidget::AutoSizeToControls() {
  int right = 0;
  int bottom = 0;
  for (QWidget* child : client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() || child->isHidden()) continue;
    right = std::max(right, child->geometry().right() + 1);
    bottom = std::max(bottom, child->geometry().bottom() + 1);
  }
  ApplyGeometry(QSize(right, bottom));
}

QMargins FormWidget::AssumedFrame() const {
  if (frame_) return *frame_;
  return lastReportedFrame.value_or(QMargins());
}

QPoint FormWidget::PlaceToShow() const {
  if (placement_ == Placement::OwnerCenter && placementOwner_ != nullptr) {
    // Frame over frame: the owner's as the window manager drew it.
    const QRect area = placementOwner_->frameGeometry();
    const QSize outer = size().grownBy(AssumedFrame());
    return QPoint(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
  }
  if (placement_ != Placement::ScreenCenter) return framePlace_;
  QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return framePlace_;
  const QRect area = target->availableGeometry();
  const QSize outer = size().grownBy(AssumedFrame());
  return QPoint(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
}

void FormWidget::PlaceFrameAt(QPoint frame, QMargins margins) {
  // Always by the client area: Qt then asks the window manager to keep the
  // client window where it is put (static gravity), whatever it knows of the
  // frame at the moment, and the placing is the same at every showing.
  placedClient_ = frame + QPoint(margins.left(), margins.top());
  setGeometry(QRect(placedClient_, size()));
}

void FormWidget::NoteFrame() {
  if (!isVisible()) return;
  // Null: no frame reported yet, or no window manager to draw one.
  const QMargins reported = FrameAround(*this);
  if (!reported.isNull()) {
    frame_ = reported;
    lastReportedFrame = reported;
    if (pendingPlace_) {
      pendingPlace_.reset();
      // Not when the window has been moved since it was placed: that place stands.
      if (reported != pendingFrame_ && geometry().topLeft() == placedClient_) {
        PlaceFrameAt(PlaceToShow(), reported);
      }
    }
  }
  RememberPlace();
}

void FormWidget::RememberPlace() {
  const QMargins frame = AssumedFrame();
  framePlace_ = geometry().topLeft() - QPoint(frame.left(), frame.top());
}

void FormWidget::ShowModal() {
  if (isVisible() || modalLoop_ != nullptr) {
    throw std::logic_error("表示中のウィンドウをモーダルにすることはできません");
  }
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  QEventLoop loop;
  modalLoop_ = &loop;
  QPointer<FormWidget> self(this);
  loop.exec(QEventLoop::DialogExec);
  if (self != nullptr) {
    modalLoop_ = nullptr;
    setWindowModality(Qt::NonModal);
  }
}

void FormWidget::closeEvent(QCloseEvent* event) {
  if (!owner_.HandleCloseRequest()) {
    event->ignore();
    return;
  }
  event->accept();
  Fire(owner_.OnClose);
}

void FormWidget::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    // Shown anew (not restored): the frame goes to its place, reckoned with
    // the frame known so far and set right once the window manager reports it.
    pendingFrame_ = AssumedFrame();
    pendingPlace_ = PlaceToShow();
    PlaceFrameAt(*pendingPlace_, pendingFrame_);
    if (QWindow* handle = windowHandle(); handle != nullptr && handle != watchedHandle_) {
      handle->installEventFilter(this);
      watchedHandle_ = handle;
    }
    // The window's focus from its activation on, whatever had it when it hid.
    if (firstControl_ != nullptr) firstControl_->setFocus(Qt::OtherFocusReason);
  }
  QWidget::showEvent(event);
}

void FormWidget::hideEvent(QHideEvent* event) {
  pendingPlace_.reset();
  if (!event->spontaneous()) {
    // Moves may still be on their way as events; the window stands here now.
    RememberPlace();
    if (modalLoop_ != nullptr) modalLoop_->exit();
  }
  QWidget::hideEvent(event);
}

void FormWidget::moveEvent(QMoveEvent* event) {
  NoteFrame();
  QWidget::moveEvent(event);
}

bool FormWidget::eventFilter(QObject* watched, QEvent* event) {
  // The first expose follows the window manager's framing of the window.
  if (watched == watchedHandle_ && event->type() == QEvent::Expose) {
    NoteFrame();
  }
  return QWidget::eventFilter(watched, event);
}

void FormWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) RestoreIfMinimised(this);
  QWidget::changeEvent(event);
}

void FormWidget::SetDefaultButton(QAbstractButton* button) { defaultButton_ = button; }

void FormWidget::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (key == Qt::Key_Escape && plain && escapeAction_) {
    event->accept();
    Guarded(escapeAction_);
    return;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
    // The button with the focus, else the window's default one.
    QAbstractButton* button = nullptr;
    QWidget* focus = focusWidget();
    if (qobject_cast<QPushButton*>(focus) != nullptr || qobject_cast<QToolButton*>(focus) != nullptr) {
      button = static_cast<QAbstractButton*>(focus);
    } else {
      button = defaultButton_;
    }
    if (button != nullptr && button->isEnabled() && button->isVisible()) {
      event->accept();
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void FormWidget::resizeEvent(QResizeEvent* event) {
  const int menu = MenuHeight();
  if (menu_ != nullptr) menu_->setGeometry(0, 0, width(), menu);
  client_->setGeometry(0, menu, width(), std::max(height() - menu, 0));
  QWidget::resizeEvent(event);
}

void RestoreIfMinimised(QWidget* window) {
  if (!(window->windowState() & Qt::WindowMinimized)) return;
  QTimer::singleShot(0, window, [window] {
    if (window->isVisible()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  });
}

}  // namespace lumivo::ui::qt
