#include "core/platform/process/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>
#include <utility>

namespace lumivo::process {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&set, signal);
  }
  return set;
}

std::string Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

StopSignals::StopSignals() {
  // A shell starts background jobs with SIGINT and SIGQUIT ignored, and an
  // ignored signal is never delivered to sigwait: take the default actions
  // back first (blocked, they never run).
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    std::signal(signal, SIG_DFL);
  }
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string StopSignals::Wait() {
  const sigset_t set = StopSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return Name(signal);
}

std::string StopSignals::WaitFor(std::chrono::milliseconds limit) {
  const sigset_t set = StopSet();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {};
    }
    timespec wait{};
    wait.tv_sec = static_cast<std::time_t>(left.count() / 1'000'000'000);
    wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) {
      return Name(signal);
    }
    if (errno == EAGAIN) {
      return {};
    }
  }
}

const char* StopSignalNames() { return "SIGINT, SIGTERM, SIGHUP or SIGQUIT"; }

void WatchStopSignals(StopSignals& stops, std::function<void(const std::string&)> onStop) {
  std::thread([&stops, onStop = std::move(onStop)] { onStop(stops.Wait()); }).detach();
}

}  // namespace lumivo::process
