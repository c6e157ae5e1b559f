/*
 * Windows counterparts of the thread helpers: a plain std::thread and two empty functions.
 */
#include "core/platform/process/threads.h"

#include <utility>

namespace lumivo::process {

std::thread ThreadWithoutSignals(std::function<void()> run) { return std::thread(std::move(run)); }

void RunAsThroughputWork() {}

void IgnoreBrokenPipes() {}

}  // namespace lumivo::process
