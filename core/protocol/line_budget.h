#pragma once

#include <atomic>
#include <cstddef>

namespace lumivo::protocol {

// Buffered request bytes that all connections of a server may hold at once: a
// bound on the memory many peers with unfinished lines can take.
inline constexpr std::size_t kRequestBufferBudget = std::size_t{32} << 20;

// The buffer space of line readers shared under one limit. Thread-safe.
class LineBudget {
 public:
  explicit LineBudget(std::size_t limit = kRequestBufferBudget) : limit_(limit) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // Takes `bytes` when they fit under the limit; false (nothing taken) otherwise.
  bool Take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || used > limit_ - bytes) {
        return false;
      }
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }

  void Give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  // True when less than `bytes` is left.
  bool Exhausted(std::size_t bytes) const {
    const std::size_t used = used_.load(std::memory_order_relaxed);
    return used > limit_ || limit_ - used < bytes;
  }

  std::size_t Used() const { return used_.load(std::memory_order_relaxed); }
  std::size_t Limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace lumivo::protocol
