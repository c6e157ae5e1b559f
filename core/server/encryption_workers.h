#pragma once

#include <asio/awaitable.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumivo::server {

// Threads at most that file work of replies may hold at once: this many reads
// stuck on a file system that stopped answering make the next replies wait.
inline constexpr std::size_t kMaxFileWorkers = 64;

// How a piece of work of `Result` reports its end: its exception, if any,
// and its result.
template <typename Result>
struct WorkCompletion {
  using Signature = void(std::exception_ptr, Result);
};
template <>
struct WorkCompletion<void> {
  using Signature = void(std::exception_ptr);
};

// Threads of their own for every file and cipher operation of a reply
// (opening and reading the file asked for, encrypting, writing and renaming
// scratch files), so that the threads of the network only send: a file system
// that stops answering stalls only the replies that read from it, and a long
// encryption never delays a plain reply. The pool starts with `threads` and
// grows by one whenever a piece of work is handed over while every thread is
// busy, up to `maxThreads`; a piece stuck in the kernel thus holds its own
// thread, not the others' work. Its threads take no signals and run as
// throughput work (see process::RunAsThroughputWork).
class EncryptionWorkers {
 public:
  explicit EncryptionWorkers(std::size_t threads, std::size_t maxThreads = kMaxFileWorkers);
  // Lets the work already handed over end, then joins the threads: destroy it
  // only after every server using it has stopped.
  ~EncryptionWorkers();
  EncryptionWorkers(const EncryptionWorkers&) = delete;
  EncryptionWorkers& operator=(const EncryptionWorkers&) = delete;

  // Runs `work` on one of the threads; the awaiting coroutine resumes on its
  // own executor with the result, or with the exception `work` threw. Keep each
  // piece short (one chunk of a file): a stop waits for the piece under way.
  // The result type must be default-constructible.
  //
  // A plain post there and back, no coroutine of its own: this is on the path
  // of every request. No cancellation: a cancel of the awaiting coroutine (a
  // parallel send that failed) would otherwise reach into the work's own state
  // from the caller's thread while a worker runs it; the work is one short
  // piece and simply ends.
  template <typename Work>
  asio::awaitable<std::invoke_result_t<Work&>> Run(Work work) {
    using Signature = typename WorkCompletion<std::invoke_result_t<Work&>>::Signature;
    return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        [this](auto handler, Work piece) { this->Hand(std::move(handler), std::move(piece)); }, asio::use_awaitable,
        std::move(work));
  }

  // Threads started so far.
  std::size_t Threads();

 private:
  // One piece handed over, counted from then until it is dropped.
  class Handed {
   public:
    explicit Handed(EncryptionWorkers* workers) : workers_(workers) { workers_->Count(+1); }
    Handed(Handed&& other) noexcept : workers_(std::exchange(other.workers_, nullptr)) {}
    Handed& operator=(Handed&&) = delete;
    ~Handed() {
      if (workers_ != nullptr) {
        workers_->Count(-1);
      }
    }

   private:
    EncryptionWorkers* workers_;
  };

  // Runs `work` here, then `handler` with its outcome on the handler's own
  // executor. The piece counts as handed over until then.
  template <typename Handler, typename Work>
  void Hand(Handler handler, Work work) {
    auto resume = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(io_, [handed = Handed(this), handler = std::move(handler), work = std::move(work),
                     resume = std::move(resume)]() mutable {
      std::exception_ptr error;
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        asio::post(resume, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      } else {
        std::invoke_result_t<Work&> result{};
        try {
          result = work();
        } catch (...) {
          error = std::current_exception();
        }
        asio::post(resume, [handler = std::move(handler), error, result = std::move(result)]() mutable {
          std::move(handler)(error, std::move(result));
        });
      }
    });
  }
  void StartThread();
  void Count(int change);

  const std::size_t maxThreads_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
  std::mutex mutex_;
  std::size_t pending_ = 0;  // handed over and not finished, under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace lumivo::server
