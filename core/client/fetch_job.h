#pragma once

#include "core/client/fetch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A fetch run on a worker thread of its own while a front end (the client
// window) keeps its own thread free: the worker, the user's cancel, the
// empty-reply message that holds the fetch until it is dismissed, and the line
// that tells where a cancelled transfer's bytes were kept. Free of Qt: the
// front end says how calls reach its thread.
namespace lumivo::client {

// What a running fetch has received so far; written by the worker, read by a
// progress display on any thread.
struct FetchCounters {
  // Bytes of the file so far: received, or for an encrypted fetch decrypted.
  std::atomic<std::uint64_t> fileBytes{0};
  // Bytes received: for an encrypted fetch, those of the cipher text.
  std::atomic<std::uint64_t> receivedBytes{0};
};

// After a cancelled fetch: where the bytes that arrived were kept, or that
// nothing was kept, as one log line.
std::string KeptPartLine(const FetchRequest& request, std::uint64_t bytesReceived);

class FetchJob {
 public:
  // Runs `call` later on the front end's thread, calls in the order they were
  // posted; returns at once, never waiting for that thread.
  using Post = std::function<void(std::function<void()> call)>;

  // What the front end does with the job's events, each run on its thread
  // through Post. None runs once the job has been destroyed.
  struct Handlers {
    std::function<void(const std::string& line)> logLine;
    // A status text of the TCP client.
    std::function<void(const std::string& text)> status;
    // Shows the empty-reply message; calls `dismissed` once the user has
    // dismissed it. The fetch waits until then, or until the job is destroyed.
    std::function<void(const std::string& message, const std::function<void()>& dismissed)> emptyReply;
    // The fetch has ended: the last call of the job.
    std::function<void(FetchOutcome outcome)> ended;
  };

  // `fetch` must outlive the job and run nothing else meanwhile.
  FetchJob(ClientFetch& fetch, FetchRequest request, Post post, Handlers handlers);
  // Stops the fetch if it still runs and waits for its worker, which then ends
  // promptly. To be destroyed on the front end's thread.
  ~FetchJob();

  FetchJob(const FetchJob&) = delete;
  FetchJob& operator=(const FetchJob&) = delete;

  // Starts the worker; once only.
  void Start();

  // The user's cancel, from any thread: the transfer ends like a broken one
  // (its bytes kept under the local path plus ".part"), and before the end the
  // log says where they were kept (KeptPartLine).
  void Cancel();
  bool CancelRequested() const;

  const FetchCounters& Counters() const;

 private:
  struct Shared;
  class WorkerEvents;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumivo::client
