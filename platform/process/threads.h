#pragma once

#include <functional>
#include <thread>

// Process-wide matters of threads and signals that the programs' own threads
// must respect.
namespace lumivo::process {

// A thread that never takes a signal meant for the process (on POSIX it starts
// with every signal blocked), so that stop signals reach the thread that waits
// for them. A plain thread on Windows.
std::thread ThreadWithoutSignals(std::function<void()> run);

// Lowers the calling thread's scheduling priority below that of the process's
// other threads, for bulk work that must not delay threads answering requests
// (on Linux a nice value of kBackgroundNice; on Windows below normal).
void LowerThisThreadsPriority();
inline constexpr int kBackgroundNice = 10;

// A reader of a pipe or a peer that went away makes a write fail instead of
// ending the process (SIGPIPE ignored). Windows raises no such signal.
void IgnoreBrokenPipes();

}  // namespace lumivo::process
