#pragma once

#include <mutex>
#include <string>

namespace lumivo::server {

// The permitted folder of a server window just opened, and its settings box's text.
inline constexpr char kInitialPermittedFolder[] = "e:\\";

// The permitted folder as the request handler sees it: the settings dialog sets
// it on every change of its text box (UI thread) and each request reads it once
// (connection threads). Both sides only ever hold the lock for a string copy, so
// neither can block the other for long.
class PermittedFolder {
 public:
  explicit PermittedFolder(std::string folder = {}) : folder_(std::move(folder)) {}

  PermittedFolder(const PermittedFolder&) = delete;
  PermittedFolder& operator=(const PermittedFolder&) = delete;

  // UTF-8, exactly as typed.
  void Set(std::string folder) {
    std::lock_guard lock(mutex_);
    folder_.swap(folder);
  }

  std::string Get() const {
    std::lock_guard lock(mutex_);
    return folder_;
  }

 private:
  mutable std::mutex mutex_;
  std::string folder_;
};

}  // namespace lumivo::server
