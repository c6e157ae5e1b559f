/*
 * Drives the windows as a user would, by building Qt key and mouse events and sending them
 * straight to widgets. The calls that name a control aim at its widget; the others aim at whatever
 * has the keyboard focus, so a window has to be opened and active before them. Events go out
 * through sendEvent, so the handlers have run by the time a call returns, while the waits for
 * activation and focus run the event loop.
 */
#include "desktop/ui/input_simulation.h"

#include "desktop/ui/event_loop.h"
#include "desktop/ui/form.h"
#include "desktop/ui/qt/peer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace lumivo::ui {

namespace {

QWidget* FocusWidget() { return QApplication::focusWidget(); }

// A press and a release, as a keyboard sends them.
void SendKey(QWidget* target, int key, const QString& text) {
  if (target == nullptr) return;
  // Handling the press may delete the target, as when a key closes its window; the guard turns
  // null then and the release is left out.
  QPointer<QWidget> guard(target);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  if (guard == nullptr) return;
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(guard, &release);
}

void SendKey(QWidget* target, Key key) {
  switch (key) {
    case Key::Tab:
      SendKey(target, Qt::Key_Tab, QStringLiteral("\t"));
      return;
    case Key::Enter:
      SendKey(target, Qt::Key_Enter, QStringLiteral("\r"));
      return;
    case Key::Return:
      SendKey(target, Qt::Key_Return, QStringLiteral("\r"));
      return;
    case Key::Escape:
      SendKey(target, Qt::Key_Escape, QString(QChar(0x1B)));
      return;
    case Key::Backspace:
      SendKey(target, Qt::Key_Backspace, QStringLiteral("\b"));
      return;
    case Key::Delete:
      SendKey(target, Qt::Key_Delete, QString(QChar(0x7F)));
      return;
    case Key::Space:
      SendKey(target, Qt::Key_Space, QStringLiteral(" "));
      return;
  }
}

void SendText(QWidget* target, const std::string& text) {
  const QString characters = qt::ToQ(text);
  for (qsizetype i = 0; i < characters.size(); ++i) {
    // A pair of surrogates is one character.
    const qsizetype length = characters[i].isHighSurrogate() && i + 1 < characters.size() ? 2 : 1;
    const QString character = characters.mid(i, length);
    const QChar first = character.front();
    // ASCII letters take their upper-case code, as Qt numbers its keys: "a" goes out as key 0x41
    // with the text "a", and "!" as 0x21. Beyond ASCII the key is 0 and the text alone carries the
    // character.
    const int key = first.isLetterOrNumber() && first.unicode() < 0x80 ? first.toUpper().unicode()
                    : first.unicode() < 0x80                           ? first.unicode()
                                                                       : 0;
    SendKey(target, key, character);
    // With the loop's own step this passes both halves of a surrogate pair.
    i += length - 1;
  }
}

}  // namespace

bool WaitUntilActive(Form& window, std::chrono::milliseconds timeout) {
  QWidget* widget = qt::WidgetOf(window);
  return ProcessEventsUntil([widget] { return widget->isActiveWindow(); }, timeout);
}

bool OpenAndActivate(Form& window, std::chrono::milliseconds timeout) {
  QWidget* widget = qt::WidgetOf(window);
  // The offscreen platform keeps a hidden window as the focused one, where a
  // window system moves the focus on; another window takes it here first.
  if (widget->windowHandle() != nullptr && QGuiApplication::focusWindow() == widget->windowHandle()) {
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    // The timeout is handed whole to each of up to three waits, not shared between them.
    if (!ProcessEventsUntil([&elsewhere] { return elsewhere.isActiveWindow(); }, timeout)) return false;
    elsewhere.hide();
  }
  widget->show();
  widget->activateWindow();
  if (!ProcessEventsUntil([widget] { return widget->isActiveWindow(); }, timeout)) return false;
  // The focus arrives with the activation's events.
  return ProcessEventsUntil(
      [widget] { return QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == widget; },
      timeout);
}

Control* FocusedControl() {
  // Climbs from the focused widget to the nearest one that stands for a control, so focus in a
  // combo box's inner text field counts as the combo box. The window itself is still asked, but
  // the climb ends there and cannot reach the window that owns a dialog.
  for (QWidget* widget = FocusWidget(); widget != nullptr; widget = widget->parentWidget()) {
    if (Control* control = qt::ControlOf(widget)) return control;
    if (widget->isWindow()) break;
  }
  return nullptr;
}

void PressKey(Key key) { SendKey(FocusWidget(), key); }

void PressKey(Control& control, Key key) { SendKey(qt::WidgetOf(control), key); }

void TypeText(const std::string& text) { SendText(FocusWidget(), text); }

void TypeText(Control& control, const std::string& text) { SendText(qt::WidgetOf(control), text); }

void ClickWithMouse(Control& control) {
  QWidget* widget = qt::WidgetOf(control);
  if (widget == nullptr) return;
  QPointer<QWidget> guard(widget);
  // The centre is only a position in the event: it is sent to this widget directly, without
  // looking for a child or another window at that point.
  const QPointF local = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  if (guard == nullptr) return;
  // The last button argument is the state after the event, so the left button is held in the press
  // and none is in the release.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

}  // namespace lumivo::ui
