#pragma once

// Waiting on the UI thread: Qt's events are processed while the condition is
// polled, so that queued signals and timers can bring it about.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>

namespace lumivo::testing {

// Runs the event loop until `done` holds (true) or `timeout` has passed (false).
template <typename Condition>
bool ProcessEventsUntil(Condition&& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QDeadlineTimer deadline(timeout);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace lumivo::testing
