#pragma once

// Waiting for a condition that another thread or process brings about: a test
// polls it until a deadline, so that a fault shows as a failure, not a hang.
#include <chrono>
#include <thread>

namespace lumivo::testing {

// Polls `done` until it holds (true) or `timeout` has passed (false).
template <typename Condition>
bool WaitUntil(Condition&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::microseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace lumivo::testing
