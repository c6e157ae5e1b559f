#include "core/protocol/line_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace lumivo::protocol {

LineReader::LineReader(std::size_t max_line) : max_line_(max_line) {}
LineReader::LineReader(std::size_t max_line, BufferAccount* budget) : max_line_(max_line), budget_(budget) {}
LineReader::~LineReader() { ReturnBudget(); }
LineReader::LineReader(LineReader&& other) noexcept
    : max_line_(other.max_line_),
      data_(std::move(other.data_)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(other.begin_),
      scanned_(other.scanned_),
      end_(other.end_),
      prepared_(other.prepared_),
      overflowed_(other.overflowed_),
      starved_(other.starved_),
      budget_(other.budget_) {
  other.begin_ = other.scanned_ = other.end_ = other.prepared_ = 0;
}
LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    ReturnBudget();
    max_line_ = other.max_line_;
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    begin_ = other.begin_;
    scanned_ = other.scanned_;
    end_ = other.end_;
    prepared_ = other.prepared_;
    overflowed_ = other.overflowed_;
    starved_ = other.starved_;
    budget_ = other.budget_;
    other.begin_ = other.scanned_ = other.end_ = other.prepared_ = 0;
  }
  return *this;
}

void LineReader::ReturnBudget() {
  if (budget_ != nullptr && capacity_ > 0) {
    budget_->Give(capacity_);
  }
}

bool LineReader::Reserve(std::size_t size) {
  if (capacity_ - end_ >= size) {
    return true;
  }
  // Make room by moving the pending bytes to the front, growing when needed. The
  // new space is always at least the pending bytes plus the request, so the
  // bytes moved are paid for by at least as many bytes received before the next
  // move: a long line in tiny pieces costs linear time, not quadratic.
  // The pending bytes never pass the limit plus a CR (more overflow), so the
  // buffer never needs to pass that plus one read.
  const std::size_t pending = end_ - begin_;
  const std::size_t wanted = std::max(pending + size, std::min(2 * pending + size, max_line_ + 2 + size));
  if (capacity_ >= wanted) {
    std::memmove(data_.get(), data_.get() + begin_, pending);
  } else {
    if (budget_ != nullptr && !budget_->Take(wanted - capacity_)) {
      starved_ = true;
      return false;
    }
    auto grown = std::make_unique_for_overwrite<char[]>(wanted);
    if (pending > 0) {
      std::memcpy(grown.get(), data_.get() + begin_, pending);
    }
    data_ = std::move(grown);
    capacity_ = wanted;
  }
  scanned_ -= begin_;
  end_ = pending;
  begin_ = 0;
  return true;
}

std::span<char> LineReader::Prepare(std::size_t size) {
  if (starved_ || !Reserve(size)) {
    prepared_ = 0;
    return {};
  }
  prepared_ = size;
  return {data_.get() + end_, size};
}

void LineReader::Commit(std::size_t count) {
  if (count > prepared_) {
    throw std::out_of_range("LineReader::Commit: more bytes than prepared");
  }
  prepared_ = 0;
  if (!overflowed_) {
    end_ += count;
  }
}

void LineReader::Append(std::span<const char> bytes) {
  if (overflowed_ || bytes.empty()) {
    return;
  }
  auto space = Prepare(bytes.size());
  if (space.size() < bytes.size()) {
    return;  // starved
  }
  std::memcpy(space.data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void LineReader::CheckOverflow() {
  // No LF yet among the pending bytes. They are already too many when they
  // exceed the limit by two, or by one that is not a CR (only a CR right
  // before the LF is not part of the line's text).
  const std::size_t pending = end_ - begin_;
  if (pending > max_line_ && (pending - max_line_ > 1 || data_[end_ - 1] != '\r')) {
    overflowed_ = true;
  }
}

std::optional<std::string> LineReader::NextLine() {
  if (overflowed_) {
    return std::nullopt;
  }
  const char* base = data_.get();
  const void* lf = scanned_ < end_ ? std::memchr(base + scanned_, '\n', end_ - scanned_) : nullptr;
  if (lf == nullptr) {
    scanned_ = end_;
    CheckOverflow();
    if (overflowed_) {
      begin_ = scanned_ = end_ = 0;  // what is buffered will never be read
    }
    return std::nullopt;
  }
  const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
  std::size_t length = at - begin_;
  if (length > 0 && base[at - 1] == '\r') {
    --length;
  }
  if (length > max_line_) {
    overflowed_ = true;
    begin_ = scanned_ = end_ = 0;
    return std::nullopt;
  }
  std::string line(base + begin_, length);
  begin_ = scanned_ = at + 1;
  if (begin_ == end_) {
    begin_ = scanned_ = end_ = 0;  // nothing pending: reuse the space from the start
  }
  return line;
}

}  // namespace lumivo::protocol
