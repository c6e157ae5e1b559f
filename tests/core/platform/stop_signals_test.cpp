// The wait for a stop signal that the end of the work releases.
#include "core/platform/process/stop_signals.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>

#include <csignal>
#endif

#include <future>
#include <stop_token>
#include <string>
#include <thread>

namespace lumivo::process {
namespace {

// The release ends the wait with no signal, whether it comes during the wait
// or before it: a command whose work is done ends without waiting for one.
TEST(StopSignalsTest, TheReleaseEndsTheWait) {
  StopSignals signals;
  for (const bool releasedFirst : {false, true}) {
    SCOPED_TRACE(releasedFirst ? "released before the wait" : "released during the wait");
    std::stop_source release;
    if (releasedFirst) {
      release.request_stop();
    }
    std::promise<void> started;
    auto waited = std::async(std::launch::async, [&] {
      started.set_value();
      return signals.WaitUntil(release.get_token());
    });
    started.get_future().wait();
    release.request_stop();
    EXPECT_EQ(waited.get(), "");
  }
}

#if !defined(_WIN32)
// A stop signal that arrives while the work goes on is reported by its name,
// and a later wait does not see it again. The signal is sent to the waiting
// thread itself, which holds it: the test process keeps its own handling.
TEST(StopSignalsTest, AStopSignalEndsTheWaitWithItsName) {
  std::string first;
  std::string second;
  std::thread([&] {
    StopSignals signals;
    pthread_kill(pthread_self(), SIGHUP);
    std::stop_source release;
    first = signals.WaitUntil(release.get_token());
    release.request_stop();
    second = signals.WaitUntil(release.get_token());
  }).join();
  EXPECT_EQ(first, "SIGHUP");
  EXPECT_EQ(second, "");
}
#endif

}  // namespace
}  // namespace lumivo::process
