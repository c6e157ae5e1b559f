#include "core/platform/process/threads.h"

#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <utility>

namespace lumivo::process {

std::thread ThreadWithoutSignals(std::function<void()> run) {
  // A thread inherits the mask of the thread that starts it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(run));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

void RunAsThroughputWork() {
#if defined(SCHED_BATCH)
  // A change to batch needs no privilege; where it is refused (a sandbox), the
  // thread simply keeps its class.
  const sched_param unused{};
  (void)sched_setscheduler(0, SCHED_BATCH, &unused);
#endif
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace lumivo::process
