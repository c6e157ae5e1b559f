#pragma once

#include <QApplication>
#include <QObject>

#include <exception>
#include <utility>

// The one guard every UI handler runs in: an error that escapes a handler is
// shown in the default error box and the program runs on. No exception ever
// reaches Qt's event loop.
namespace lumivo::ui {

// Shows the error being handled (call it inside a catch block): the message of
// a std::exception, the empty text for anything else. Never throws.
void ShowCurrentError() noexcept;

// Runs `handler`; an escaping error goes to the error box.
template <typename Handler>
void Guarded(Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (...) {
    ShowCurrentError();
  }
}

// Connects `signal` of `sender` to `handler`, run in the guard on `context`'s
// thread. The signal's arguments are dropped; handlers read the controls.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection OnSignal(Sender* sender, Signal signal, QObject* context, Handler handler) {
  return QObject::connect(sender, signal, context, [handler = std::move(handler)]() mutable { Guarded(handler); });
}

// The application object of the desktop program: any error that a handler did
// not catch is still stopped at the event loop's edge and shown like the others.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Sets what every window shares: the window font and the application's title.
void InitialiseApplication();

}  // namespace lumivo::ui
