#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace lumivo::server {

// Encryptions that run at once, across all connections of a handler. A request
// beyond them waits for a slot without holding a thread.
inline constexpr std::size_t kMaxEncryptionsAtOnce = 4;

// A count of slots handed out to connection coroutines in the order they ask.
// Thread-safe; the coroutines may run on any threads.
class EncryptionSlots {
 public:
  // Held while one encryption runs; gives its slot back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class EncryptionSlots;
    explicit Slot(EncryptionSlots* owner) : owner_(owner) {}
    EncryptionSlots* owner_;
  };

  explicit EncryptionSlots(std::size_t limit);
  EncryptionSlots(const EncryptionSlots&) = delete;
  EncryptionSlots& operator=(const EncryptionSlots&) = delete;

  // A slot, at once or once one is given back. Nothing when the socket fails
  // or is closed while waiting (a peer that reset, a server that stops): the
  // wait then ends at once. `socket` must be the waiting connection's, and the
  // coroutine must run on its executor.
  asio::awaitable<std::optional<Slot>> Acquire(asio::ip::tcp::socket& socket);

 private:
  struct Waiter;

  void Release();

  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace lumivo::server
