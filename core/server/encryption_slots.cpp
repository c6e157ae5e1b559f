#include "core/server/encryption_slots.h"

#include "core/platform/net/peer_reset.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace lumivo::server {

// A granted slot: whose it is.
struct EncryptionSlots::Slot::Holder {
  asio::ip::address peer;
};

// A waiting coroutine's wake-up: a timer that never expires by itself, which
// Release cancels on the waiter's own executor. Shared, so that a wake-up
// posted just as the waiter gives up finds the timer still there.
struct EncryptionSlots::Waiter {
  Waiter(asio::ip::tcp::socket& connection, asio::ip::address from)
      : timer(connection.get_executor()), peer(std::move(from)) {}
  asio::steady_timer timer;
  asio::ip::address peer;
  std::shared_ptr<Slot::Holder> granted;  // under the slots' mutex
};

EncryptionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), holder_(std::move(other.holder_)) {}

EncryptionSlots::Slot::~Slot() {
  if (owner_ != nullptr) {
    owner_->Release(holder_);
  }
}

EncryptionSlots::EncryptionSlots(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::size_t EncryptionSlots::HeldBy(const asio::ip::address& peer) const {
  const auto held = held_.find(peer);
  return held == held_.end() ? 0 : held->second;
}

std::shared_ptr<EncryptionSlots::Slot::Holder> EncryptionSlots::Grant(const asio::ip::address& peer) {
  ++held_[peer];
  ++heldTotal_;
  lastTurn_[peer] = ++turns_;
  return std::make_shared<Slot::Holder>(Slot::Holder{peer});
}

asio::awaitable<std::optional<EncryptionSlots::Slot>> EncryptionSlots::Acquire(asio::ip::tcp::socket& socket,
                                                                               asio::ip::address peer) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (Free()) {
      co_return Slot(this, Grant(peer));
    }
    waiter = std::make_shared<Waiter>(socket, peer);
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
    waiters_.push_back(waiter);
    lastTurn_.try_emplace(peer, 0);
  }
  // A reset or a close of the socket ends the wait; data or an orderly end from
  // the peer (which a client may send after its request) do not.
  const auto woken = co_await (waiter->timer.async_wait(kAsTuple) || net::WaitForReset(socket));
  std::shared_ptr<Slot::Holder> granted;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    if (!granted) {
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
      Forget(peer);
    }
  }
  if (!granted) {
    co_return std::nullopt;
  }
  Slot slot(this, std::move(granted));  // counted by Release already
  if (woken.index() != 0) {
    co_return std::nullopt;  // the socket went: the slot passes on
  }
  co_return std::optional<Slot>(std::move(slot));
}

std::optional<EncryptionSlots::Slot> EncryptionSlots::TryAcquire(const asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  if (!Free()) {
    return std::nullopt;
  }
  return Slot(this, Grant(peer));
}

bool EncryptionSlots::Waiting() {
  std::lock_guard lock(mutex_);
  return !waiters_.empty();
}

void EncryptionSlots::Release(const std::shared_ptr<Slot::Holder>& holder) {
  std::lock_guard lock(mutex_);
  if (const auto held = held_.find(holder->peer); --held->second == 0) {
    held_.erase(held);
  }
  --heldTotal_;
  if (waiters_.empty()) {
    Forget(holder->peer);
    return;
  }
  // The slot passes straight to the peer that holds the fewest, then to the
  // one whose last turn lies furthest back; within a peer, to its longest
  // waiting request (the first in the queue).
  auto next = waiters_.begin();
  auto rank = [this](const asio::ip::address& peer) { return std::pair(HeldBy(peer), lastTurn_[peer]); };
  auto best = rank((*next)->peer);
  for (auto w = std::next(waiters_.begin()); w != waiters_.end(); ++w) {
    if (const auto r = rank((*w)->peer); r < best) {
      best = r;
      next = w;
    }
  }
  std::shared_ptr<Waiter> waiter = std::move(*next);
  waiters_.erase(next);
  waiter->granted = Grant(waiter->peer);
  Forget(holder->peer);
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

void EncryptionSlots::Forget(const asio::ip::address& peer) {
  if (HeldBy(peer) > 0 ||
      std::any_of(waiters_.begin(), waiters_.end(), [&](const auto& w) { return w->peer == peer; })) {
    return;
  }
  lastTurn_.erase(peer);
}

}  // namespace lumivo::server
