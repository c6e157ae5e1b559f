#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumivo::server {

// Chunks encrypted at once, across all connections of a handler. A chunk
// beyond them waits for a slot without holding a thread.
inline constexpr std::size_t kMaxEncryptionsAtOnce = 4;

// A count of slots handed out to connection coroutines, one for each chunk
// being encrypted: a slot stands for processor time, so it is held while a
// chunk is made, never while a reader drains it. Waiting requests take turns
// by peer: a freed slot goes to the waiting request of the peer that holds
// the fewest slots, among those to the peer whose last turn lies furthest
// back, and within one peer to the longest waiting. Thread-safe; the
// coroutines may run on any threads.
class EncryptionSlots {
 public:
  // Held while one chunk is encrypted; gives its slot back when destroyed.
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
  // the waiting connection's, and the coroutine must run on its executor.
  asio::awaitable<std::optional<Slot>> Acquire(asio::ip::tcp::socket& socket, asio::ip::address peer);

  // A slot for `peer` when one is free and nobody waits for one; else nothing,
  // at once.
  std::optional<Slot> TryAcquire(const asio::ip::address& peer);

  // True while some request waits for a slot.
  bool Waiting();

 private:
  struct Waiter;

  void Release(const std::shared_ptr<Slot::Holder>& holder);
  // Under mutex_: the slot holders of `peer`.
  std::size_t HeldBy(const asio::ip::address& peer) const;
  // Under mutex_: true when a slot is free and nobody waits for one.
  bool Free() const { return heldTotal_ < limit_ && waiters_.empty(); }
  // Under mutex_: a slot for `peer`, counted as held and as its turn.
  std::shared_ptr<Slot::Holder> Grant(const asio::ip::address& peer);
  // Under mutex_: drops the turn of `peer` once it neither waits nor holds.
  void Forget(const asio::ip::address& peer);

  const std::size_t limit_;
  std::mutex mutex_;
  // Slots held, by peer and in all: a count, so that a pool of thousands (the
  // descriptors for files) looks a peer up as fast as one of four.
  std::map<asio::ip::address, std::size_t> held_;
  std::size_t heldTotal_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  // The turn each peer with a waiting request or a slot last had, counted by
  // turns; peers with neither are forgotten.
  std::uint64_t turns_ = 0;
  std::map<asio::ip::address, std::uint64_t> lastTurn_;
};

}  // namespace lumivo::server
