#pragma once

#include "desktop/ui/control.h"
#include "desktop/ui/guard.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>

// The Qt widget set's side of a control: the widget that draws it, and where
// the controls made on it go. Only the Qt widget set and its own tests include
// this.
namespace lumivo::ui {

struct ControlPeer {
  QPointer<QWidget> widget;
  // Parent of the controls made on this one (a window's client area).
  QPointer<QWidget> childArea;
  // A menu item's action (a menu of the bar: the action that opens it).
  QPointer<QAction> action;
  // A window's widget belongs to it; a control's widget belongs to its parent widget.
  bool ownsWidget = false;

  ~ControlPeer() {
    if (ownsWidget) delete widget.data();
  }
};

namespace qt {

inline QString ToQ(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQ(const QString& text) { return text.toStdString(); }

// A peer for `widget`, which stands for `control` from now on (ControlOf).
std::unique_ptr<ControlPeer> MakePeer(QWidget* widget, QWidget* childArea = nullptr, bool ownsWidget = false);

// Where the controls made on `parent` go.
inline QWidget* ChildArea(const Control& parent) { return parent.Peer().childArea; }

inline QWidget* WidgetOf(const Control& control) { return control.Peer().widget; }

template <typename W>
W* As(const Control& control) {
  return static_cast<W*>(control.Peer().widget.data());
}

// The control a widget stands for, set once the control is made; none for
// widgets of Qt's own (a combo box's text field, a tool bar's handle).
Control* ControlOf(const QObject* widget);

// Connects `signal` of `sender` to `handler`, run in the guard on `context`'s
// thread. The signal's arguments are dropped; handlers read the controls.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection OnSignal(Sender* sender, Signal signal, QObject* context, Handler handler) {
  return QObject::connect(sender, signal, context, [handler = std::move(handler)]() mutable { Guarded(handler); });
}

// Runs an event's callback, if set, in the guard.
inline void Fire(const std::function<void()>& callback) {
  if (callback) Guarded(callback);
}

}  // namespace qt
}  // namespace lumivo::ui
