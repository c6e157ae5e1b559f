#include "core/server/encryption_workers.h"

#include "core/platform/process/threads.h"
#include "core/platform/trace.h"

namespace lumivo::server {

EncryptionWorkers::EncryptionWorkers(std::size_t threads) : keepRunning_(io_.get_executor()) {
  for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) {
    threads_.push_back(process::ThreadWithoutSignals([this] {
      // Every piece of work hands its own errors to its coroutine; this only
      // keeps a stray one from ending the process.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          trace::ReportCurrentException("encryption worker");
        }
      }
    }));
  }
}

EncryptionWorkers::~EncryptionWorkers() {
  keepRunning_.reset();
  for (auto& thread : threads_) {
    thread.join();
  }
}

}  // namespace lumivo::server
