/*
 * Starts plain threads and lowers the calling thread's priority through the Win32 API; signals
 * need no work here.
 */
#include "platform/process/threads.h"

#include <windows.h>

#include <utility>

namespace lumivo::process {

std::thread ThreadWithoutSignals(std::function<void()> run) { return std::thread(std::move(run)); }

void LowerThisThreadsPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void IgnoreBrokenPipes() {}

}  // namespace lumivo::process
