#include "server/encryption_slots.h"

#include "platform/net/peer_reset.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace lumivo::server {

// A waiting coroutine's wake-up: a timer that never expires by itself, which
// Release cancels on the waiter's own executor. Shared, so that a wake-up
// posted just as the waiter gives up finds the timer still there.
struct EncryptionSlots::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  bool granted = false;  // under the slots' mutex
};

EncryptionSlots::Slot::Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

EncryptionSlots::Slot::~Slot() {
  if (owner_ != nullptr) {
    owner_->Release();
  }
}

EncryptionSlots::EncryptionSlots(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

asio::awaitable<std::optional<EncryptionSlots::Slot>> EncryptionSlots::Acquire(asio::ip::tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (running_ < limit_ && waiters_.empty()) {
      ++running_;
      co_return Slot(this);
    }
    waiter = std::make_shared<Waiter>(socket.get_executor());
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
    waiters_.push_back(waiter);
  }
  // A reset or a close of the socket ends the wait; data or an orderly end from
  // the peer (which a client may send after its request) do not.
  const auto woken = co_await (waiter->timer.async_wait(kAsTuple) || net::WaitForReset(socket));
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    granted = waiter->granted;
    if (!granted) {
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    }
  }
  if (!granted) {
    co_return std::nullopt;
  }
  Slot slot(this);  // counted by Release already
  if (woken.index() != 0) {
    co_return std::nullopt;  // the socket went: the slot passes on
  }
  co_return std::optional<Slot>(std::move(slot));
}

void EncryptionSlots::Release() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    --running_;
    return;
  }
  // The slot passes straight to the first waiter; `running_` stays.
  std::shared_ptr<Waiter> next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace lumivo::server
