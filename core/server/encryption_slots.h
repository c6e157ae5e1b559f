#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumivo::server {

// Encryptions that run at once, across all connections of a handler. A request
// beyond them waits for a slot without holding a thread.
inline constexpr std::size_t kMaxEncryptionsAtOnce = 4;

// A count of slots handed out to connection coroutines, shared fairly between
// peers: while a request from one peer waits, no other peer holds more than
// one slot. A request that arrives when every slot is taken and some peer
// holds several takes one of that peer's back (its youngest reply is reset),
// and a freed slot goes first to the longest waiting request of a peer that
// holds none. Thread-safe; the coroutines may run on any threads.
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
    struct Holder;
    Slot(EncryptionSlots* owner, std::shared_ptr<Holder> holder) : owner_(owner), holder_(std::move(holder)) {}
    EncryptionSlots* owner_;
    std::shared_ptr<Holder> holder_;
  };

  explicit EncryptionSlots(std::size_t limit);
  EncryptionSlots(const EncryptionSlots&) = delete;
  EncryptionSlots& operator=(const EncryptionSlots&) = delete;

  // A slot for a request of `peer` (see net::PeerGroup), at once or once one is
  // free. Nothing when the socket fails or is closed while waiting (a peer that
  // reset, a server that stops): the wait then ends at once. `socket` must be
  // the waiting connection's, and the coroutine must run on its executor; the
  // socket may be reset on that executor while the slot is held, when the slot
  // is taken back for another peer.
  asio::awaitable<std::optional<Slot>> Acquire(asio::ip::tcp::socket& socket, const asio::ip::address& peer);

  // True while some request waits for a slot.
  bool Waiting();

 private:
  struct Waiter;

  void Release(const std::shared_ptr<Slot::Holder>& holder);
  // Under mutex_: the slot holders of `peer`.
  std::size_t HeldBy(const asio::ip::address& peer) const;
  // Under mutex_: takes one slot back from the peer other than `waiting` that
  // holds the most, when it holds several.
  void TakeBackFrom(const asio::ip::address& waiting);

  const std::size_t limit_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Slot::Holder>> holders_;  // in the order granted
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace lumivo::server
