#include "core/protocol/line_budget.h"

#include <algorithm>
#include <utility>

namespace lumivo::protocol {

bool LineBudget::Take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > limit_ || used_ > limit_ - bytes) {
    return false;
  }
  used_ += bytes;
  return true;
}

void LineBudget::Give(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= bytes;
}

std::size_t LineBudget::Used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

bool LineBudget::MakeRoom(std::size_t bytes, const Share* taker) {
  if (bytes > limit_) {
    return false;
  }
  const auto own = peers_.find(taker->peer_);
  const std::size_t after = (own == peers_.end() ? 0 : own->second.bytes) + bytes;
  while (used_ > limit_ - bytes) {
    // The peer holding the most; between equals, the one whose line has been
    // held the longest.
    auto most = peers_.end();
    for (auto peer = peers_.begin(); peer != peers_.end(); ++peer) {
      if (peer->second.holding.empty() || peer->first == taker->peer_) {
        continue;
      }
      if (most == peers_.end() || peer->second.bytes > most->second.bytes ||
          (peer->second.bytes == most->second.bytes &&
           peer->second.holding.front()->since_ < most->second.holding.front()->since_)) {
        most = peer;
      }
    }
    // Nobody holds more than twice what the taker would: the taker is the one
    // to refuse. The margin keeps peers of about equal shares from taking
    // lines from each other by turns (a flood reopening its connections), while
    // a newcomer still gets its room from anyone holding a few reads.
    if (most == peers_.end() || most->second.bytes / 2 < after) {
      return false;
    }
    Share* victim = most->second.holding.front();
    most->second.holding.pop_front();
    most->second.bytes -= victim->bytes_;
    used_ -= victim->bytes_;
    victim->bytes_ = 0;
    victim->gaveWay_ = true;
    if (most->second.holding.empty()) {
      peers_.erase(most);
    }
    victim->giveWay_();
  }
  return true;
}

LineBudget::Share::Share(LineBudget& budget, asio::ip::address peer, std::function<void()> giveWay)
    : budget_(budget), peer_(std::move(peer)), giveWay_(std::move(giveWay)) {}

LineBudget::Share::~Share() {
  std::lock_guard lock(budget_.mutex_);
  if (bytes_ > 0) {
    auto peer = budget_.peers_.find(peer_);
    peer->second.bytes -= bytes_;
    peer->second.holding.erase(place_);
    if (peer->second.holding.empty()) {
      budget_.peers_.erase(peer);
    }
    budget_.used_ -= bytes_;
  }
}

bool LineBudget::Share::Take(std::size_t bytes) {
  std::lock_guard lock(budget_.mutex_);
  if (gaveWay_ || !budget_.MakeRoom(bytes, this)) {
    return false;
  }
  if (bytes == 0) {
    return true;
  }
  Peer& peer = budget_.peers_[peer_];
  if (bytes_ == 0) {
    place_ = peer.holding.insert(peer.holding.end(), this);
    since_ = budget_.nextSince_++;
  }
  bytes_ += bytes;
  peer.bytes += bytes;
  budget_.used_ += bytes;
  return true;
}

void LineBudget::Share::Give(std::size_t bytes) {
  std::lock_guard lock(budget_.mutex_);
  if (gaveWay_ || bytes == 0) {
    return;  // taken back already
  }
  bytes = std::min(bytes, bytes_);
  auto peer = budget_.peers_.find(peer_);
  bytes_ -= bytes;
  peer->second.bytes -= bytes;
  budget_.used_ -= bytes;
  if (bytes_ == 0) {
    peer->second.holding.erase(place_);
    if (peer->second.holding.empty()) {
      budget_.peers_.erase(peer);
    }
  }
}

bool LineBudget::Share::GaveWay() const {
  std::lock_guard lock(budget_.mutex_);
  return gaveWay_;
}

}  // namespace lumivo::protocol
