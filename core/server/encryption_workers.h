#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumivo::server {

// Threads of their own for the file and cipher work of encrypted replies
// (reading the plain file, encrypting, writing and renaming scratch files), so
// that the threads of the network only send: a slow disk or a long encryption
// never delays a plain reply waiting for one of them. Its threads take no
// signals.
class EncryptionWorkers {
 public:
  explicit EncryptionWorkers(std::size_t threads);
  // Lets the work already handed over end, then joins the threads: destroy it
  // only after every server using it has stopped.
  ~EncryptionWorkers();
  EncryptionWorkers(const EncryptionWorkers&) = delete;
  EncryptionWorkers& operator=(const EncryptionWorkers&) = delete;

  // Runs `work` on one of the threads; the awaiting coroutine resumes on its
  // own executor with the result, or with the exception `work` threw. Keep each
  // piece short (one chunk of a file): a stop waits for the piece under way.
  // The result type must be default-constructible.
  template <typename Work>
  asio::awaitable<std::invoke_result_t<Work&>> Run(Work work) {
    using Result = std::invoke_result_t<Work&>;
    // co_spawn keeps the function object, and so `work`, until it has ended.
    // No cancellation slot: a cancel of the awaiting coroutine (a parallel
    // send that failed) would otherwise reach into the work's own state from
    // the caller's thread while a worker runs it; the work is one short piece
    // and simply ends.
    return asio::co_spawn(
        io_.get_executor(), [work = std::move(work)]() mutable -> asio::awaitable<Result> { co_return work(); },
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
  std::vector<std::thread> threads_;
};

}  // namespace lumivo::server
