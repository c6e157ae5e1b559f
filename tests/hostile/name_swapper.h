#pragma once

// A thread that swaps two names in one atomic step, over and over, for as long
// as it lives: at every moment each name exists, now as the one thing, now as
// the other. The sharpest race between a check of a path and its use.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace lumivo::testing {

class NameSwapper {
 public:
  NameSwapper(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] { Run(); }) {}
  ~NameSwapper() {
    stop_ = true;
    thread_.join();
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  std::uint64_t Swaps() const { return swaps_; }
  bool Failed() const { return failed_; }

 private:
  void Run() {
    while (!stop_) {
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
        failed_ = true;
        return;
      }
      ++swaps_;
    }
    // An even count leaves both names as they were.
    if (swaps_ % 2 != 0) {
      ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
  }

  std::filesystem::path a_;
  std::filesystem::path b_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace lumivo::testing
