/*
 * Plays keyboard input to the program's own Qt windows by sending key events straight to the
 * widget that has the focus. PressKey and TypeText both end in SendKey, which delivers
 * synchronously, so handlers have run by the time a call returns. With no focused widget a key is
 * dropped silently, so a window is normally opened with OpenAndActivate first.
 */
#include "platform/ui/input_simulation.h"

#include "platform/ui/event_loop.h"
#include "platform/ui/form.h"
#include "platform/ui/qt/peer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace lumivo::ui {

namespace {

QWidget* FocusWidget() { return QApplication::focusWidget(); }

// As Qt's own test library sends a key: the shortcut override first, then the
// press unless a shortcut took it, then the release.
void SendKey(int key, const QString& text) {
  QWidget* target = FocusWidget();
  if (target == nullptr) return;
  // A handler may delete the widget, for example when Escape closes its window. The guard then
  // turns null and the remaining events are skipped.
  QPointer<QWidget> guard(target);
  QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &override);
  if (guard == nullptr) return;
  if (!override.isAccepted()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
  }
  if (guard == nullptr) return;
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(guard, &release);
}

}  // namespace

// Neither shows nor activates the window; it only runs events until the activation has arrived,
// and returns false if the timeout passes first.
bool WaitUntilActive(Form& window, std::chrono::milliseconds timeout) {
  QWidget* widget = qt::WidgetOf(window);
  return ProcessEventsUntil([widget] { return widget->isActiveWindow(); }, timeout);
}

// Each wait gets the whole timeout anew, so 500 ms can add up to about 1.5 s when the window was
// the focused one.
bool OpenAndActivate(Form& window, std::chrono::milliseconds timeout) {
  QWidget* widget = qt::WidgetOf(window);
  // The offscreen platform keeps a hidden window as the focused one, where a
  // window system moves the focus on; another window takes it here first.
  if (widget->windowHandle() != nullptr && QGuiApplication::focusWindow() == widget->windowHandle()) {
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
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
  // The focus may sit on an inner widget that is no control itself, so the nearest ancestor that
  // is one counts. The search ends at the window, so a parent window's controls are not reported.
  for (QWidget* widget = FocusWidget(); widget != nullptr; widget = widget->parentWidget()) {
    if (Control* control = qt::ControlOf(widget)) return control;
    if (widget->isWindow()) break;
  }
  return nullptr;
}

void PressKey(Key key) {
  switch (key) {
    case Key::Tab:
      SendKey(Qt::Key_Tab, QStringLiteral("\t"));
      return;
    case Key::Enter:
      SendKey(Qt::Key_Enter, QStringLiteral("\r"));
      return;
    case Key::Return:
      SendKey(Qt::Key_Return, QStringLiteral("\r"));
      return;
    case Key::Escape:
      SendKey(Qt::Key_Escape, QString(QChar(0x1B)));
      return;
    case Key::Backspace:
      SendKey(Qt::Key_Backspace, QStringLiteral("\b"));
      return;
    case Key::Delete:
      SendKey(Qt::Key_Delete, QString(QChar(0x7F)));
      return;
    case Key::Space:
      SendKey(Qt::Key_Space, QStringLiteral(" "));
      return;
  }
}

void TypeText(const std::string& text) {
  const QString characters = qt::ToQ(text);
  for (qsizetype i = 0; i < characters.size(); ++i) {
    // A pair of surrogates is one character.
    const qsizetype length = characters[i].isHighSurrogate() && i + 1 < characters.size() ? 2 : 1;
    const QString character = characters.mid(i, length);
    const QChar first = character.front();
    // Qt numbers ASCII letter keys by their capitals: "a" (0x61) gives 0x41, while "7" keeps 0x37.
    // Beyond ASCII the key is 0 and only the text tells the character.
    const int key = first.isLetterOrNumber() && first.unicode() < 0x80 ? first.toUpper().unicode()
                    : first.unicode() < 0x80                            ? first.unicode()
                                                                        : 0;
    SendKey(key, character);
    // The loop adds one itself: a pair at 3 and 4 moves i to 4 here, then to 5.
    i += length - 1;
  }
}

}  // namespace lumivo::ui
