#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The user-interface thread's event loop: nested loops, calls posted to it
// from any thread, and running it for a while.
namespace lumivo::ui {

struct EventLoopPeer;

// A nested loop: Run() dispatches events until Quit() (or until the program
// quits). Input goes to the windows as usual.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void Run();
  void Quit();

 private:
  std::unique_ptr<EventLoopPeer> peer_;
};

// Runs `call` on the user-interface thread, in the guard, once the events
// waiting now are handled; callable from any thread.
void PostToUiThread(std::function<void()> call);

// Runs `call` on the user-interface thread, in the guard, after `delay`.
void RunAfter(std::chrono::milliseconds delay, std::function<void()> call);

// Handles the events that are waiting, for at most `maxTime`.
void ProcessEvents(std::chrono::milliseconds maxTime = std::chrono::milliseconds(10));

// Handles events until `done` holds (true) or `timeout` has passed (false).
template <typename Condition>
bool ProcessEventsUntil(Condition&& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ProcessEvents();
  }
  return true;
}

}  // namespace lumivo::ui
