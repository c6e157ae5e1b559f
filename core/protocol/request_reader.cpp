#include "core/protocol/request_reader.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

#include "core/protocol/integers.h"
#include "core/protocol/line_reader.h"

namespace lumivo::protocol {

using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

class RequestErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "request"; }
  std::string message(int value) const override {
    switch (static_cast<RequestError>(value)) {
      case RequestError::kLineTooLong:
        return "request line too long";
      case RequestError::kIdle:
        return "no complete request line within the idle limit";
      case RequestError::kFolderRefused:
        return "not the permitted folder";
      case RequestError::kMalformedKey:
        return "key line is not a 64-bit decimal number";
      case RequestError::kOverBudget:
        return "no room left in the buffer budget of all connections";
    }
    return "request error " + std::to_string(value);
  }
};

// The lines of one request under the two limits. Each line gets the whole idle
// limit; the wait for bytes comes before any buffer is taken, so an idle
// connection holds none. A share of the buffer budget that gives way to
// another peer wakes the wait through the idle timer, shared for that.
class RequestLines {
 public:
  RequestLines(tcp::socket& socket, const RequestLimits& limits)
      : socket_(socket),
        timer_(std::make_shared<asio::steady_timer>(socket.get_executor())),
        share_(MakeShare(socket, limits, timer_)),
        reader_(limits.maxLine, share_ ? share_.get() : nullptr),
        idleLimit_(limits.idleLimit) {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  // The next line, or nothing with the reason in `error`.
  asio::awaitable<std::optional<std::string>> Next(std::error_code& error) {
    using namespace asio::experimental::awaitable_operators;
    timer_->expires_after(idleLimit_);
    for (;;) {
      if (auto line = reader_.NextLine()) {
        co_return line;
      }
      if (reader_.Overflowed()) {
        error = RequestError::kLineTooLong;
        co_return std::nullopt;
      }
      // Looked at before each wait: the wake-up of a give-way that came while
      // nothing waited is lost.
      if (GaveWay()) {
        error = RequestError::kOverBudget;
        co_return std::nullopt;
      }
      auto ready = co_await (socket_.async_wait(tcp::socket::wait_read, kAsTuple) || timer_->async_wait(kAsTuple));
      if (ready.index() != 0) {
        error = GaveWay() ? RequestError::kOverBudget : RequestError::kIdle;
        co_return std::nullopt;
      }
      if (const auto [waitError] = std::get<0>(ready); waitError) {
        error = waitError;  // the socket failed or was closed
        co_return std::nullopt;
      }
      auto space = reader_.Prepare();
      if (reader_.Starved()) {
        error = RequestError::kOverBudget;
        co_return std::nullopt;
      }
      std::error_code ec;
      const std::size_t count = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
      reader_.Commit(ec ? 0 : count);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        continue;
      }
      if (ec) {
        error = ec;  // end of stream, reset or stopped: the partial line is dropped
        co_return std::nullopt;
      }
    }
  }

 private:
  static std::unique_ptr<LineBudget::Share> MakeShare(tcp::socket& socket, const RequestLimits& limits,
                                                      const std::shared_ptr<asio::steady_timer>& timer) {
    if (limits.budget == nullptr) {
      return nullptr;
    }
    // Posted to the connection's own executor, so never while the coroutine
    // uses the timer; the timer lives until the post has run.
    return std::make_unique<LineBudget::Share>(*limits.budget, limits.peer, [executor = socket.get_executor(), timer] {
      asio::post(executor, [timer] { timer->cancel(); });
    });
  }

  bool GaveWay() const { return share_ && share_->GaveWay(); }

  tcp::socket& socket_;
  std::shared_ptr<asio::steady_timer> timer_;
  std::unique_ptr<LineBudget::Share> share_;  // before the reader, which gives back to it
  LineReader reader_;
  std::chrono::steady_clock::duration idleLimit_;
};

}  // namespace

const std::error_category& RequestErrorCategory() {
  static const RequestErrorCategoryImpl category;
  return category;
}

std::error_code make_error_code(RequestError error) { return {static_cast<int>(error), RequestErrorCategory()}; }

asio::awaitable<RequestRead> ReadRequest(tcp::socket& socket, RequestLimits limits, FolderCheck acceptsFolder) {
  RequestLines lines(socket, limits);
  RequestRead read;
  Request request;

  auto folder = co_await lines.Next(read.error);
  if (!folder) {
    co_return read;
  }
  if (!acceptsFolder(*folder)) {
    read.error = RequestError::kFolderRefused;
    co_return read;
  }
  request.folder = std::move(*folder);

  auto flag = co_await lines.Next(read.error);
  if (!flag) {
    co_return read;
  }
  auto path = co_await lines.Next(read.error);
  if (!path) {
    co_return read;
  }
  request.path = std::move(*path);
  request.encrypted = IsEncryptedFlag(*flag);

  // The modulus line is not waited for once the exponent line is refused.
  if (request.encrypted) {
    for (std::int64_t* value : {&request.key.exponent, &request.key.modulus}) {
      auto line = co_await lines.Next(read.error);
      if (!line) {
        co_return read;
      }
      const auto number = ParseInt64(*line);
      if (!number) {
        read.error = RequestError::kMalformedKey;
        co_return read;
      }
      *value = *number;
    }
  }
  read.request = std::move(request);
  co_return read;
}

}  // namespace lumivo::protocol
