#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

// The signals that ask the process to stop: an interrupt from the terminal
// (SIGINT), a polite request to end (SIGTERM), a terminal or session that went
// away (SIGHUP) and a quit from the terminal (SIGQUIT). Each of them ends the
// server the same way, so that no reply cut short by the end of the process
// ever ends like a complete one.
namespace lumivo::process {

class StopSignals {
 public:
  // Takes the stop signals from their default actions and holds them for
  // Wait in the calling thread and every thread it starts afterwards: create
  // it before any other thread starts. A peer that goes away mid-send no
  // longer ends the process either (SIGPIPE is ignored).
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for the next stop signal; returns its name, e.g. "SIGTERM".
  std::string Wait();

  // The same, waiting at most `limit`; empty when none arrived.
  std::string WaitFor(std::chrono::milliseconds limit);

  // The same, waiting until `released` is stopped; empty when that came first.
  // The release ends the wait at once, so that a program whose work is done
  // does not wait for a slice of time to pass.
  std::string WaitUntil(std::stop_token released);
};

// The stops of this system as a user names them, for help texts: "SIGINT,
// SIGTERM, SIGHUP or SIGQUIT"; on Windows Ctrl+C, Ctrl+Break and the closing
// of the console.
const char* StopSignalNames();

// Runs `onStop` with the signal's name on a thread of its own at the first stop
// signal. `stops` must outlive the process's run (the thread is detached).
void WatchStopSignals(StopSignals& stops, std::function<void(const std::string&)> onStop);

}  // namespace lumivo::process
