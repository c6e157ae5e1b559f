#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/protocol/line_budget.h"
#include "core/protocol/request.h"

// Splits the bytes a server receives into request lines. It owns no socket: the
// connection code hands it bytes as they arrive and asks for complete lines.
//
// The rules: an LF (0x0A) ends a line and is consumed; the line is every byte
// before it, with one trailing CR (0x0D) removed, so "x\r\n" and "x\n" read the
// same and "x\r\r\n" reads "x\r". Bytes after the LF stay for the next line.
// A line whose text is longer than the limit is an overflow: the reader stops
// and the caller closes the connection without a word. Bytes of a line still
// unfinished when the connection closes are simply never returned.
//
// Typical use from a coroutine:
//
//   for (;;) {
//     if (auto line = reader.NextLine()) return *line;
//     if (reader.Overflowed()) co_return;            // close silently
//     auto space = reader.Prepare();                 // or read into your own
//     auto n = co_await socket.async_read_some(      //   buffer and Append()
//         asio::buffer(space.data(), space.size()), ...);
//     reader.Commit(n);
//   }
//
// Each byte is examined once when looking for the LF, however small the pieces
// in which a line arrives, and the buffer never grows past the limit plus one
// read.
namespace lumivo::protocol {

class LineReader {
 public:
  // Bytes that Prepare() offers by default: enough for a whole request in one read.
  static constexpr std::size_t kDefaultReadSize = 4096;

  explicit LineReader(std::size_t max_line = kMaxRequestLine);
  // The same, its buffer taken from `budget` (which must outlive it): once the
  // budget cannot give what a read needs, the reader is starved and final.
  LineReader(std::size_t max_line, BufferAccount* budget);
  ~LineReader();
  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Adds received bytes (copied). Ignored once the reader has overflowed.
  void Append(std::span<const char> bytes);

  // Space for the next read to land in, of `size` bytes; valid until the next
  // call of any non-const member. Commit(n) then adds the first n of them.
  std::span<char> Prepare(std::size_t size = kDefaultReadSize);
  void Commit(std::size_t count);

  // The next complete line without its terminator, or nothing when no LF has
  // arrived yet (read more) or the reader has overflowed (close).
  std::optional<std::string> NextLine();

  // True once a line longer than the limit has been seen; final.
  bool Overflowed() const { return overflowed_; }

  // True once the budget could not give the room for a read; final. Prepare
  // then offers no space.
  bool Starved() const { return starved_; }

  // Bytes received and not yet returned as part of a line.
  std::size_t Pending() const { return end_ - begin_; }

  std::size_t MaxLine() const { return max_line_; }

 private:
  bool Reserve(std::size_t size);
  void ReturnBudget();
  void CheckOverflow();

  std::size_t max_line_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes in [begin_, scanned_) hold no LF
  std::size_t end_ = 0;      // one past the last received byte
  std::size_t prepared_ = 0;
  bool overflowed_ = false;
  bool starved_ = false;
  BufferAccount* budget_ = nullptr;
};

}  // namespace lumivo::protocol
