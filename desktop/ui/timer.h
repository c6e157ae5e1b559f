#pragma once

#include <functional>
#include <memory>

namespace lumivo::ui {

struct TimerPeer;

// Runs OnTimer on the user-interface thread, in the guard, every Interval
// milliseconds while enabled (once, for a single-shot timer).
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetInterval(int milliseconds);
  void SetSingleShot(bool singleShot);
  // Starts counting the interval anew.
  void Start();
  void Stop();
  bool Enabled() const;

  std::function<void()> OnTimer;

 private:
  std::unique_ptr<TimerPeer> peer_;
};

}  // namespace lumivo::ui
