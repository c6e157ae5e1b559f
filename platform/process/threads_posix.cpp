#include "platform/process/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// Linux keeps a nice value per thread: PRIO_PROCESS with a thread's id sets
// that thread's alone. A failure leaves the thread as it was, which only costs
// latency elsewhere.
void LowerThisThreadsPriority() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && current < kBackgroundNice) {
    ::setpriority(PRIO_PROCESS, thread, kBackgroundNice);
  }
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace lumivo::process
