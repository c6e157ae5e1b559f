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

// Marks the calling thread as one that does throughput work (file reads and
// writes, encryption). On Linux it is then scheduled as batch work
// (SCHED_BATCH): it still gets its fair share of the processor, but waking it
// no longer takes the processor from the thread that handed it the work, which
// goes on serving. Nothing where the system has no such class.
void RunAsThroughputWork();

// A reader of a pipe or a peer that went away makes a write fail instead of
// ending the process (SIGPIPE ignored). Windows raises no such signal.
void IgnoreBrokenPipes();

}  // namespace lumivo::process
