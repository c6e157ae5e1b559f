#pragma once

#include "core/platform/text/cp932.h"

#include <mutex>
#include <optional>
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
  explicit PermittedFolder(std::string folder = {}) : folder_(std::move(folder)), wire_(text::ToCp932(folder_)) {}

  PermittedFolder(const PermittedFolder&) = delete;
  PermittedFolder& operator=(const PermittedFolder&) = delete;

  // UTF-8, exactly as typed.
  void Set(std::string folder) {
    std::optional<std::string> wire = text::ToCp932(folder);
    std::lock_guard lock(mutex_);
    folder_.swap(folder);
    wire_.swap(wire);
  }

  std::string Get() const {
    std::lock_guard lock(mutex_);
    return folder_;
  }

  // The folder with its code page 932 bytes as a request's folder line must
  // spell them (none when code page 932 cannot write it): converted once per
  // change, not once per request.
  struct WithWire {
    std::string folder;
    std::optional<std::string> wire;
  };
  WithWire GetWithWire() const {
    std::lock_guard lock(mutex_);
    return {folder_, wire_};
  }

 private:
  mutable std::mutex mutex_;
  std::string folder_;
  std::optional<std::string> wire_;
};

}  // namespace lumivo::server
