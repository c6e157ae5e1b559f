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

// A granted slot: whose it is, and how to end its reply when it is taken back.
struct EncryptionSlots::Slot::Holder {
  asio::ip::address peer;
  asio::ip::tcp::socket* socket;
  asio::any_io_executor executor;  // the socket's
  bool held = true;                // under the slots' mutex
  bool takenBack = false;          // under the slots' mutex
};

// A waiting coroutine's wake-up: a timer that never expires by itself, which
// Release cancels on the waiter's own executor. Shared, so that a wake-up
// posted just as the waiter gives up finds the timer still there.
struct EncryptionSlots::Waiter {
  Waiter(asio::ip::tcp::socket& connection, asio::ip::address from)
      : timer(connection.get_executor()), socket(&connection), peer(std::move(from)) {}
  asio::steady_timer timer;
  asio::ip::tcp::socket* socket;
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
  return static_cast<std::size_t>(std::count_if(holders_.begin(), holders_.end(), [&](const auto& holder) {
    return holder->peer == peer && !holder->takenBack;
  }));
}

void EncryptionSlots::TakeBackFrom(const asio::ip::address& waiting) {
  // The peer other than the waiting one that holds the most slots, if several.
  std::shared_ptr<Slot::Holder> youngest;
  std::size_t most = 1;
  for (auto holder = holders_.rbegin(); holder != holders_.rend(); ++holder) {
    if ((*holder)->takenBack || (*holder)->peer == waiting) {
      continue;
    }
    const std::size_t held = HeldBy((*holder)->peer);
    if (held > most) {
      most = held;
      youngest = *holder;
    }
  }
  if (!youngest) {
    return;
  }
  std::shared_ptr<Slot::Holder> holder = youngest;
  holder->takenBack = true;
  // On the holder's own executor, so never while its coroutine uses the socket;
  // the slot is still held there (it is given back on that executor too), so
  // the socket still exists. A reset: the reply was cut short.
  asio::post(holder->executor, [this, holder] {
    {
      std::lock_guard lock(mutex_);
      if (!holder->held) {
        return;
      }
    }
    std::error_code ignored;
    holder->socket->set_option(asio::socket_base::linger(true, 0), ignored);
    holder->socket->close(ignored);
  });
}

asio::awaitable<std::optional<EncryptionSlots::Slot>> EncryptionSlots::Acquire(asio::ip::tcp::socket& socket,
                                                                               const asio::ip::address& peer) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (holders_.size() < limit_ && waiters_.empty()) {
      auto holder = std::make_shared<Slot::Holder>(Slot::Holder{peer, &socket, socket.get_executor()});
      holders_.push_back(holder);
      co_return Slot(this, std::move(holder));
    }
    waiter = std::make_shared<Waiter>(socket, peer);
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
    waiters_.push_back(waiter);
    TakeBackFrom(peer);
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

bool EncryptionSlots::Waiting() {
  std::lock_guard lock(mutex_);
  return !waiters_.empty();
}

void EncryptionSlots::Release(const std::shared_ptr<Slot::Holder>& holder) {
  std::lock_guard lock(mutex_);
  holder->held = false;
  holders_.erase(std::find(holders_.begin(), holders_.end(), holder));
  if (waiters_.empty()) {
    return;
  }
  // The slot passes straight to the longest waiting request of a peer that
  // holds none; failing that, to the longest waiting one.
  auto next = std::find_if(waiters_.begin(), waiters_.end(), [this](const auto& w) { return HeldBy(w->peer) == 0; });
  if (next == waiters_.end()) {
    next = waiters_.begin();
  }
  std::shared_ptr<Waiter> waiter = std::move(*next);
  waiters_.erase(next);
  waiter->granted =
      std::make_shared<Slot::Holder>(Slot::Holder{waiter->peer, waiter->socket, waiter->timer.get_executor()});
  holders_.push_back(waiter->granted);
  asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

}  // namespace lumivo::server
