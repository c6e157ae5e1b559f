#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivo::server {

// What a reply is written through: the bare connection, or a secure stream
// over it. The request handler's steps are the same for both.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;

  // The connection beneath (its peer, its executor).
  virtual asio::ip::tcp::socket& Socket() = 0;

  // The bytes of the file read for each send (by a file worker, never here).
  virtual std::size_t PieceSize() const = 0;

  // True when the file's bytes may go to Socket() as they are, straight from
  // the file system, instead of through Send.
  virtual bool TakesRawBytes() const { return false; }

  // Sends all of `bytes`, one piece of the file; `sent` counts the bytes sent.
  // Throws when a send fails or makes no progress for the idle limit.
  virtual asio::awaitable<void> Send(std::span<const char> bytes, std::chrono::steady_clock::duration idleLimit,
                                     std::uint64_t& sent) = 0;

  // Ends a reply that could not be sent whole so that it cannot look whole.
  virtual void Reset() = 0;

  // Ends the connection in order: what was sent is the whole reply. Nothing
  // when the connection is closed already.
  virtual asio::awaitable<void> Finish() = 0;
};

}  // namespace lumivo::server
