#include "core/server/encryption_workers.h"

#include "core/platform/process/threads.h"
#include "core/platform/trace.h"

#include <algorithm>

namespace lumivo::server {

EncryptionWorkers::EncryptionWorkers(std::size_t threads, std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>({maxThreads, threads, 1})), keepRunning_(io_.get_executor()) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    StartThread();
  }
}

EncryptionWorkers::~EncryptionWorkers() {
  keepRunning_.reset();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

std::size_t EncryptionWorkers::Threads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void EncryptionWorkers::StartThread() {
  threads_.push_back(process::ThreadWithoutSignals([this] {
    // A network thread that hands over a piece keeps the processor and goes
    // on serving, instead of the woken worker taking it at once.
    process::RunAsThroughputWork();
    // Every piece of work hands its own errors to its coroutine; this only
    // keeps a stray one from ending the process.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        trace::ReportCurrentException("file worker");
      }
    }
  }));
}

void EncryptionWorkers::Count(int change) {
  std::lock_guard lock(mutex_);
  if (change < 0) {
    --pending_;
    return;
  }
  ++pending_;
  // More pieces than threads: every thread is busy (or stuck), so this piece
  // gets one of its own.
  if (pending_ > threads_.size() && threads_.size() < maxThreads_) {
    StartThread();
  }
}

}  // namespace lumivo::server
