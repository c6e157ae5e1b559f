#include "core/platform/process/stop_signals.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

// Windows has no stop signals: Ctrl+C, Ctrl+Break and the closing of the
// console (or the end of the session) reach a console program through its
// control handler, which the system calls on a thread of its own.
namespace lumivo::process {
namespace {

struct Pending {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::deque<std::string> names;
};

Pending& Stops() {
  static Pending* pending = new Pending();  // still there for a late handler call
  return *pending;
}

const char* Name(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "the console's closing";
    case CTRL_LOGOFF_EVENT:
      return "the end of the session";
    case CTRL_SHUTDOWN_EVENT:
      return "the system's shutdown";
    default:
      return nullptr;
  }
}

BOOL WINAPI OnControl(DWORD type) {
  const char* name = Name(type);
  if (name == nullptr) {
    return FALSE;
  }
  Pending& stops = Stops();
  {
    std::lock_guard lock(stops.mutex);
    stops.names.emplace_back(name);
  }
  stops.arrived.notify_all();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // After a close, log-off or shutdown the system ends the process as soon as
  // this returns (or after a few seconds): hold it, so that the stop resets
  // what it must first; the process ends when the program's stop is done.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

namespace {

// The first stop not taken yet, once `wait` (given the condition, the lock
// and what it waits for) says one arrived; empty when it says none did.
template <typename Wait>
std::string TakeArrived(Wait wait) {
  Pending& stops = Stops();
  std::unique_lock lock(stops.mutex);
  if (!wait(stops.arrived, lock, [&stops] { return !stops.names.empty(); })) {
    return {};
  }
  std::string name = std::move(stops.names.front());
  stops.names.pop_front();
  return name;
}

}  // namespace

std::string StopSignals::Wait() {
  return TakeArrived([](auto& arrived, auto& lock, auto ready) {
    arrived.wait(lock, ready);
    return true;
  });
}

std::string StopSignals::WaitFor(std::chrono::milliseconds limit) {
  return TakeArrived([limit](auto& arrived, auto& lock, auto ready) { return arrived.wait_for(lock, limit, ready); });
}

std::string StopSignals::WaitUntil(std::stop_token released) {
  return TakeArrived(
      [&released](auto& arrived, auto& lock, auto ready) { return arrived.wait(lock, released, ready); });
}

const char* StopSignalNames() { return "Ctrl+C, Ctrl+Break or the console's closing"; }

void WatchStopSignals(StopSignals& stops, std::function<void(const std::string&)> onStop) {
  std::thread([&stops, onStop = std::move(onStop)] { onStop(stops.Wait()); }).detach();
}

}  // namespace lumivo::process
