/*
 * Turns four POSIX stop signals into names handed to a waiting thread, with no signal handler
 * involved. The constructor blocks the signals, so one that arrives stays pending until a wait
 * consumes it. Wait ends only on a signal, WaitFor also at a deadline, and WaitUntil also on a
 * stop token, using WaitFor when its descriptors cannot be used.
 */
#include "core/platform/process/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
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
  // Fixed once, so a wait resumed after an interruption gets only the time left, not the whole
  // limit again.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {};
    }
    timespec wait{};
    // Split because tv_nsec must stay below one billion: 1500 ms becomes 1 s and 500,000,000 ns.
    wait.tv_sec = static_cast<std::time_t>(left.count() / 1'000'000'000);
    wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) {
      return Name(signal);
    }
    // EAGAIN means the time ran out; any other error, such as EINTR, goes round the loop with the
    // remaining time.
    if (errno == EAGAIN) {
      return {};
    }
  }
}

std::string StopSignals::WaitUntil(std::stop_token released) {
  // A stop signal and the release, each as a descriptor to wait for.
  const sigset_t set = StopSet();
  const int signals = signalfd(-1, &set, SFD_CLOEXEC);
  const int release = eventfd(0, EFD_CLOEXEC);
  std::string name;
  bool waiting = signals >= 0 && release >= 0;
  if (waiting) {
    // Runs at once if the stop was already requested. Its destructor waits for a callback running
    // on another thread, so this scope must end before the descriptors are closed.
    std::stop_callback wake(released, [release] {
      const std::uint64_t one = 1;
      (void)::write(release, &one, sizeof one);
    });
    pollfd ready[2] = {{signals, POLLIN, 0}, {release, POLLIN, 0}};
    while (name.empty() && !released.stop_requested()) {
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        waiting = false;  // the slices below take over
        break;
      }
      signalfd_siginfo arrived{};
      // Reading takes the signal off the pending set. If both descriptors are ready, the signal
      // wins and its name is returned.
      if ((ready[0].revents & POLLIN) != 0 && ::read(signals, &arrived, sizeof arrived) == sizeof arrived) {
        name = Name(static_cast<int>(arrived.ssi_signo));
      }
    }
  }
  for (const int fd : {signals, release}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Without the descriptors: in slices, noticing the release late.
  while (!waiting && name.empty() && !released.stop_requested()) {
    name = WaitFor(std::chrono::milliseconds(100));
  }
  return name;
}

const char* StopSignalNames() { return "SIGINT, SIGTERM, SIGHUP or SIGQUIT"; }

void WatchStopSignals(StopSignals& stops, std::function<void(const std::string&)> onStop) {
  // Wait is called once, so onStop runs for one signal; a later one stays pending unless another
  // wait takes it.
  std::thread([&stops, onStop = std::move(onStop)] { onStop(stops.Wait()); }).detach();
}

}  // namespace lumivo::process
