#pragma once

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>

namespace lumivo::protocol {

// Buffered request bytes that all connections of a server may hold at once: a
// bound on the memory many peers with unfinished lines can take.
inline constexpr std::size_t kRequestBufferBudget = std::size_t{32} << 20;

// Where a line reader's buffer bytes come from.
class BufferAccount {
 public:
  // Takes `bytes` when there is room; false (nothing taken) otherwise.
  virtual bool Take(std::size_t bytes) = 0;
  virtual void Give(std::size_t bytes) = 0;

 protected:
  ~BufferAccount() = default;
};

// The buffer space of line readers shared under one limit, fairly between
// peers: a reader takes through the Share of its connection, and when the
// limit is reached, the connection holding the longest of the peer that holds
// the most gives way (its bytes are taken back at once, and it is told to end)
// for a peer that would hold less than half as much. Otherwise the one taking
// is refused. Thread-safe.
class LineBudget : public BufferAccount {
 public:
  class Share;

  explicit LineBudget(std::size_t limit = kRequestBufferBudget) : limit_(limit) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // Bytes of no connection in particular: never make another give way.
  bool Take(std::size_t bytes) override;
  void Give(std::size_t bytes) override;

  std::size_t Used() const;
  std::size_t Limit() const { return limit_; }

 private:
  struct Peer {
    std::size_t bytes = 0;
    std::list<Share*> holding;  // shares holding bytes, the longest holding first
  };

  // Under mutex_: makes shares of peers that hold more than `peer` would after
  // taking `bytes` give way until `bytes` fit; false when they cannot.
  bool MakeRoom(std::size_t bytes, const Share* taker);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::uint64_t nextSince_ = 0;  // orders the shares by when they began to hold
  std::map<asio::ip::address, Peer> peers_;
};

// One connection's bytes in a LineBudget, taken for its peer. Not copied or
// moved; the budget must outlive it.
class LineBudget::Share final : public BufferAccount {
 public:
  // `giveWay` is called, on whatever thread took the room, at most once, with
  // the budget's lock held: it must only hand the news to the connection
  // (post to its executor) and return.
  Share(LineBudget& budget, asio::ip::address peer, std::function<void()> giveWay);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  bool Take(std::size_t bytes) override;
  void Give(std::size_t bytes) override;

  // True once this share gave way: its bytes were taken back, it takes none
  // any more, and its connection should end.
  bool GaveWay() const;

 private:
  friend class LineBudget;
  LineBudget& budget_;
  const asio::ip::address peer_;
  const std::function<void()> giveWay_;
  // Under the budget's mutex:
  std::size_t bytes_ = 0;
  bool gaveWay_ = false;
  std::uint64_t since_ = 0;
  std::list<Share*>::iterator place_;  // in its peer's list while bytes_ > 0
};

}  // namespace lumivo::protocol
