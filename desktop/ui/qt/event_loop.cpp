// Event loops, posted calls, timers and the input blocker, on Qt's event loop.
#include "desktop/ui/event_loop.h"

#include "desktop/ui/form.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/input_blocker.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/timer.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace lumivo::ui {

// EventLoop

struct EventLoopPeer {
  QEventLoop loop;
};

EventLoop::EventLoop() : peer_(std::make_unique<EventLoopPeer>()) {}
// Defaulted here, where EventLoopPeer is a complete type, because unique_ptr needs that to delete
// the peer.
EventLoop::~EventLoop() = default;

// Blocks until Quit while events keep being handled. A Quit made before Run is lost, as exec
// starts with its exit flag cleared.
void EventLoop::Run() { peer_->loop.exec(); }

void EventLoop::Quit() { peer_->loop.quit(); }

void PostToUiThread(std::function<void()> call) {
  // Queued even when called on the UI thread, so the call runs from the event loop and never
  // inside PostToUiThread itself. With qApp as context it runs on the application's thread.
  QMetaObject::invokeMethod(
      qApp, [call = std::move(call)]() mutable { Guarded(call); }, Qt::QueuedConnection);
}

void RunAfter(std::chrono::milliseconds delay, std::function<void()> call) {
  QTimer::singleShot(delay, qApp, [call = std::move(call)]() mutable { Guarded(call); });
}

void ProcessEvents(std::chrono::milliseconds maxTime) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(maxTime.count()));
}

// Timer

struct TimerPeer {
  QTimer timer;
};

Timer::Timer() : peer_(std::make_unique<TimerPeer>()) {
  QObject::connect(&peer_->timer, &QTimer::timeout, &peer_->timer, [this] {
    // Looked up at each tick, so OnTimer may be set, replaced or emptied while the timer runs.
    if (OnTimer) Guarded(OnTimer);
  });
}

Timer::~Timer() = default;

void Timer::SetInterval(int milliseconds) { peer_->timer.setInterval(milliseconds); }

void Timer::SetSingleShot(bool singleShot) { peer_->timer.setSingleShot(singleShot); }

void Timer::Start() { peer_->timer.start(); }

void Timer::Stop() { peer_->timer.stop(); }

bool Timer::Enabled() const { return peer_->timer.isActive(); }

// InputBlocker

struct InputBlockerPeer : QObject {
  explicit InputBlockerPeer(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~InputBlockerPeer() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::Drop:
      case QEvent::Close:
        break;
      default:
        // Painting, timers, moves and the rest pass, so the blocked window keeps drawing itself.
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets inside the blocked window are held. A dialog opened from it is its own window()
    // and still gets input.
    if (widget == nullptr || window_ == nullptr || widget->window() != window_) {
      return false;
    }
    // A close event left accepted would still close the window.
    event->ignore();
    return true;
  }

  // Becomes null if the window is destroyed first; the filter then lets every event through.
  QPointer<QWidget> window_;
};

InputBlocker::InputBlocker(Form& window) : peer_(std::make_unique<InputBlockerPeer>(qt::WidgetOf(window))) {}

InputBlocker::~InputBlocker() = default;

}  // namespace lumivo::ui
