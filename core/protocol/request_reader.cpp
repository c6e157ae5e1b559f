#include "core/protocol/request_reader.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <string>
#include <utility>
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
// another peer wakes the wait through the idle timer, shared for that; a read
// through a stream of its own is woken by cancelling the socket beneath it.
class RequestLines {
 public:
  RequestLines(tcp::socket& socket, const RequestLimits& limits, ReadSome readSome = {})
      : socket_(socket),
        readSome_(std::move(readSome)),
        wake_(std::make_shared<Wake>(socket.get_executor())),
        share_(MakeShare(socket, limits, wake_)),
        reader_(limits.maxLine, share_ ? share_.get() : nullptr),
        idleLimit_(limits.idleLimit),
        bytesWaiting_(limits.bytesWaiting) {
    if (!readSome_ && !socket_.non_blocking()) {
      std::error_code ignored;
      socket_.non_blocking(true, ignored);
    }
  }

  // The wake may outlive these lines (a give-way posted, a timer's completion
  // queued): it must not reach the socket after them.
  ~RequestLines() {
    wake_->reading = nullptr;
    wake_->timer.cancel();
  }

  RequestLines(const RequestLines&) = delete;
  RequestLines& operator=(const RequestLines&) = delete;

  // The next line, or nothing with the reason in `error`.
  asio::awaitable<std::optional<std::string>> Next(std::error_code& error) {
    using namespace asio::experimental::awaitable_operators;
    wake_->timer.expires_after(idleLimit_);
    if (readSome_) {
      wake_->idle = false;
      // Runs on the socket's executor, so never while a read is being set up.
      wake_->timer.async_wait([wake = wake_](std::error_code waitError) {
        if (!waitError) {
          wake->idle = true;
          wake->CancelRead();
        }
      });
    }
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
      if (readSome_) {
        co_await ReadThrough(error);
        if (error) {
          co_return std::nullopt;
        }
        continue;
      }
      if (!std::exchange(bytesWaiting_, false)) {
        auto ready =
            co_await (socket_.async_wait(tcp::socket::wait_read, kAsTuple) || wake_->timer.async_wait(kAsTuple));
        if (ready.index() != 0) {
          error = GaveWay() ? RequestError::kOverBudget : RequestError::kIdle;
          co_return std::nullopt;
        }
        if (const auto [waitError] = std::get<0>(ready); waitError) {
          error = waitError;  // the socket failed or was closed
          co_return std::nullopt;
        }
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
  // What wakes a wait: the idle timer, and (through a stream of its own) the
  // socket of the read under way. Used on the socket's executor only.
  struct Wake {
    explicit Wake(const tcp::socket::executor_type& executor) : timer(executor) {}
    void CancelRead() {
      if (reading != nullptr) {
        std::error_code ignored;
        reading->cancel(ignored);
      }
    }
    asio::steady_timer timer;
    tcp::socket* reading = nullptr;  // while a read through readSome_ waits
    bool idle = false;               // the idle limit ended that read
  };

  static std::unique_ptr<LineBudget::Share> MakeShare(tcp::socket& socket, const RequestLimits& limits,
                                                      const std::shared_ptr<Wake>& wake) {
    if (limits.budget == nullptr) {
      return nullptr;
    }
    // Posted to the connection's own executor, so never while the coroutine
    // uses the timer; the wake lives until the post has run.
    return std::make_unique<LineBudget::Share>(*limits.budget, limits.peer, [executor = socket.get_executor(), wake] {
      asio::post(executor, [wake] {
        wake->timer.cancel();
        wake->CancelRead();
      });
    });
  }

  bool GaveWay() const { return share_ && share_->GaveWay(); }

  // A stream with bytes of its own cannot be asked whether it is readable: the
  // read itself waits (its buffer taken first), and the idle limit or a
  // give-way cancels the socket's operations beneath it.
  asio::awaitable<void> ReadThrough(std::error_code& error) {
    auto space = reader_.Prepare();
    if (reader_.Starved()) {
      error = RequestError::kOverBudget;
      co_return;
    }
    std::error_code readError;
    wake_->reading = &socket_;
    auto reading = readSome_(asio::buffer(space.data(), space.size()), readError);
    const std::size_t count = co_await std::move(reading);
    wake_->reading = nullptr;
    reader_.Commit(readError ? 0 : count);
    if (readError && GaveWay()) {
      error = RequestError::kOverBudget;
    } else if (readError && wake_->idle) {
      error = RequestError::kIdle;
    } else {
      error = readError;
    }
  }

  tcp::socket& socket_;
  ReadSome readSome_;
  std::shared_ptr<Wake> wake_;
  std::unique_ptr<LineBudget::Share> share_;  // before the reader, which gives back to it
  LineReader reader_;
  std::chrono::steady_clock::duration idleLimit_;
  bool bytesWaiting_;  // the next read needs no wait
};

}  // namespace

const std::error_category& RequestErrorCategory() {
  static const RequestErrorCategoryImpl category;
  return category;
}

std::error_code make_error_code(RequestError error) { return {static_cast<int>(error), RequestErrorCategory()}; }

namespace {

asio::awaitable<RequestRead> ReadLines(RequestLines& lines, FolderCheck acceptsFolder) {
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

}  // namespace

asio::awaitable<RequestRead> ReadRequest(tcp::socket& socket, RequestLimits limits, FolderCheck acceptsFolder) {
  RequestLines lines(socket, limits);
  auto reading = ReadLines(lines, std::move(acceptsFolder));
  co_return co_await std::move(reading);
}

asio::awaitable<RequestRead> ReadRequest(tcp::socket& socket, ReadSome readSome, RequestLimits limits,
                                         FolderCheck acceptsFolder) {
  RequestLines lines(socket, limits, std::move(readSome));
  auto reading = ReadLines(lines, std::move(acceptsFolder));
  co_return co_await std::move(reading);
}

}  // namespace lumivo::protocol
