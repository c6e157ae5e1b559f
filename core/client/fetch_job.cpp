#include "core/client/fetch_job.h"

#include "core/platform/fs/utf8_path.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace lumivo::client {

std::string KeptPartLine(const FetchRequest& request, std::uint64_t bytesReceived) {
  const std::string part = LocalPath(request) + kPartSuffix;
  std::error_code error;
  const std::filesystem::path kept = fs::PathFromUtf8(part);
  if (bytesReceived > 0 && std::filesystem::is_regular_file(kept, error)) {
    const std::uintmax_t size = std::filesystem::file_size(kept, error);
    if (!error) {
      // An encrypted reply is kept as the cipher text that arrived, not as bytes of the file.
      const char* what = request.Encrypt ? "bytes of cipher text" : "bytes";
      return "The " + std::to_string(size) + " " + what + " received were kept in " + part;
    }
  }
  return "Nothing had been received; no " + part + " was made.";
}

// What the worker and the front end share; it outlives both the job and the
// calls posted to the front end.
struct FetchJob::Shared {
  Shared(ClientFetch& clientFetch, FetchRequest fetchRequest, Post toFront, Handlers frontHandlers)
      : fetch(clientFetch),
        request(std::move(fetchRequest)),
        post(std::move(toFront)),
        handlers(std::move(frontHandlers)) {}

  // Runs `call` on the front end's thread, unless the job is gone by then.
  static void PostToFront(const std::shared_ptr<Shared>& shared, std::function<void()> call) {
    shared->post([shared, call = std::move(call)] {
      if (!shared->destroyed.load()) {
        call();
      }
    });
  }

  ClientFetch& fetch;
  const FetchRequest request;
  const Post post;
  const Handlers handlers;
  FetchCounters counters;
  // Stops the fetch: the user's cancel, or the job's end.
  std::stop_source stop;
  std::atomic<bool> cancelled{false};
  // Set on the front end's thread, where the posted calls run.
  std::atomic<bool> destroyed{false};

  // The empty-reply message: the worker waits until it has been dismissed.
  std::mutex mutex;
  std::condition_variable_any changed;
  bool dismissed = false;

  std::thread worker;
};

// The fetch's events sink on the worker: everything goes on to the front end
// through posted calls, which arrive in the order they were made. It never
// waits for the front end, except for the empty-reply message, and that wait
// ends when the fetch is stopped.
class FetchJob::WorkerEvents : public FetchEvents {
 public:
  explicit WorkerEvents(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void LogLine(const std::string& line) override {
    Post([shared = shared_, line] {
      if (shared->handlers.logLine) shared->handlers.logLine(line);
    });
  }

  void Status(const std::string& text) override {
    Post([shared = shared_, text] {
      if (shared->handlers.status) shared->handlers.status(text);
    });
  }

  void EmptyReply(const std::string& message) override {
    Post([shared = shared_, message] {
      const auto dismissed = [shared] {
        {
          std::lock_guard lock(shared->mutex);
          shared->dismissed = true;
        }
        shared->changed.notify_all();
      };
      if (shared->handlers.emptyReply) {
        shared->handlers.emptyReply(message, dismissed);
      } else {
        dismissed();
      }
    });
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, shared_->stop.get_token(), [this] { return shared_->dismissed; });
  }

  void TransferProgress(std::uint64_t bytesReceived, std::uint64_t fileBytes) override {
    shared_->counters.receivedBytes.store(bytesReceived, std::memory_order_relaxed);
    shared_->counters.fileBytes.store(fileBytes, std::memory_order_relaxed);
  }

 private:
  void Post(std::function<void()> call) { Shared::PostToFront(shared_, std::move(call)); }

  std::shared_ptr<Shared> shared_;
};

FetchJob::FetchJob(ClientFetch& fetch, FetchRequest request, Post post, Handlers handlers)
    : shared_(std::make_shared<Shared>(fetch, std::move(request), std::move(post), std::move(handlers))) {}

FetchJob::~FetchJob() {
  shared_->destroyed = true;
  if (shared_->worker.joinable()) {
    // Normally the worker has reported its end and has only to return; if the
    // front end goes away first, the stop ends it promptly.
    shared_->stop.request_stop();
    shared_->worker.join();
  }
}

void FetchJob::Start() {
  shared_->worker = std::thread([shared = shared_] {
    WorkerEvents events(shared);
    FetchOutcome outcome = shared->fetch.Run(shared->request, events, shared->stop.get_token());
    if (outcome.result == FetchResult::Failed && shared->cancelled.load()) {
      events.LogLine(KeptPartLine(shared->request, shared->counters.receivedBytes.load(std::memory_order_relaxed)));
    }
    // Posted behind every line of the fetch, so the log is complete when the
    // front end learns of the end.
    Shared::PostToFront(shared, [shared, outcome = std::move(outcome)]() mutable {
      if (shared->handlers.ended) shared->handlers.ended(std::move(outcome));
    });
  });
}

void FetchJob::Cancel() {
  shared_->cancelled = true;
  shared_->stop.request_stop();
}

bool FetchJob::CancelRequested() const { return shared_->cancelled.load(); }

const FetchCounters& FetchJob::Counters() const { return shared_->counters; }

}  // namespace lumivo::client
