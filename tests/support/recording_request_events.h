#pragma once

// An events sink for the request handler that records what the server window
// would show; safe to read from the test's thread while the server runs.
#include "core/server/request_events.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivo::testing {

class RecordingRequestEvents : public server::RequestEvents {
 public:
  void LogLine(std::string line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  void RequestAccepted(std::string path) override {
    std::lock_guard lock(mutex_);
    acceptedPath_ = std::move(path);
  }
  void ReplySent(std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    sentBytes_ = bytes;
  }

  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The path of the last request accepted, if any.
  std::optional<std::string> AcceptedPath() const {
    std::lock_guard lock(mutex_);
    return acceptedPath_;
  }
  // The size of the last reply sent whole, if any.
  std::optional<std::uint64_t> SentBytes() const {
    std::lock_guard lock(mutex_);
    return sentBytes_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
    acceptedPath_.reset();
    sentBytes_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<std::string> acceptedPath_;
  std::optional<std::uint64_t> sentBytes_;
};

}  // namespace lumivo::testing
