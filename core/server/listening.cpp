#include "core/server/listening.h"

#include "core/platform/fs/working_directory.h"
#include "core/platform/trace.h"
#include "core/server/scratch_files.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace lumivo::server {

namespace {

// Hands the reports of one run of listening on to the front end's sink until
// the stop cuts it off. Connections that a stop let go of keep reporting into
// the relay, which drops what they say: the front end is done with that run
// and may go away.
class EventRelay : public RequestEvents {
 public:
  explicit EventRelay(RequestEvents& target) : target_(&target) {}

  void LogLine(std::string line) override {
    Forward([&](RequestEvents& to) { to.LogLine(std::move(line)); });
  }
  void LogLineOf(const std::string& peer, std::string line) override {
    Forward([&](RequestEvents& to) { to.LogLineOf(peer, std::move(line)); });
  }
  void RecordLineOf(const std::string& peer, std::uint64_t request, std::string line) override {
    Forward([&](RequestEvents& to) { to.RecordLineOf(peer, request, std::move(line)); });
  }
  void RequestUnserved(const std::string& peer, std::uint64_t request) override {
    Forward([&](RequestEvents& to) { to.RequestUnserved(peer, request); });
  }
  void RequestAccepted(std::string path) override {
    Forward([&](RequestEvents& to) { to.RequestAccepted(std::move(path)); });
  }
  void ReplySent(std::uint64_t bytes) override {
    Forward([&](RequestEvents& to) { to.ReplySent(bytes); });
  }

  // No report starts after this. Reports already being handed on get until
  // `deadline` to return (a sink returns at once, so they are quick); true
  // when none is left.
  bool Cut(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    target_ = nullptr;
    return idle_.wait_until(lock, deadline, [this] { return inFlight_ == 0; });
  }

 private:
  template <typename Report>
  void Forward(Report report) {
    RequestEvents* target = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (target_ == nullptr) {
        return;
      }
      target = target_;
      ++inFlight_;
    }
    // Not under the lock: one connection's report never holds up another's.
    try {
      report(*target);
    } catch (...) {
      Done();
      throw;
    }
    Done();
  }

  void Done() {
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) {
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  RequestEvents* target_;
  std::size_t inFlight_ = 0;
};

}  // namespace

// One run of listening, from a start to its stop: what its connections use.
// The TCP server's connection handler holds it, so that connections a stop let
// go of keep it (and the permitted folder) alive for as long as they run.
struct Listening::Run {
  Run(std::shared_ptr<PermittedFolder> permitted, RequestEvents& target, const RequestHandler::Options& options)
      : folder(std::move(permitted)), events(target), handler(*folder, events, options) {}

  std::shared_ptr<PermittedFolder> folder;
  EventRelay events;
  RequestHandler handler;
};

Listening::Listening(std::string folder, RequestEvents& events) : Listening(std::move(folder), events, Options{}) {}

Listening::Listening(std::string folder, RequestEvents& events, Options options)
    : options_(std::move(options)), folder_(std::make_shared<PermittedFolder>(std::move(folder))), events_(events) {}

Listening::~Listening() { Stop(); }

PermittedFolder& Listening::Folder() { return *folder_; }

void Listening::Start(std::string_view address, protocol::Port port) {
  if (IsListening()) {
    return;
  }
  // Scratch files that a killed server left behind in the working directory.
  std::error_code noDirectory;
  RemoveStaleScratchFiles(fs::WorkingDirectory(noDirectory));

  auto run = std::make_shared<Run>(folder_, events_, options_.requests);
  auto server = std::make_unique<net::TcpServer>(
      [run, onConnect = options_.onConnect](asio::ip::tcp::socket& socket) {
        return onConnect ? onConnect(socket, run->handler) : run->handler.Serve(socket);
      },
      options_.server);
  server->Start(address, port);
  run_ = std::move(run);
  server_ = std::move(server);
}

bool Listening::Stop() {
  if (!IsListening()) {
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.stopDeadline;
  const bool ended = server_->Stop(options_.stopDeadline);
  const bool quiet = run_->events.Cut(deadline);
  run_.reset();
  if (!ended || !quiet) {
    trace::Report("listening", "the stop let go of connections whose work did not end within its deadline");
  }
  return ended && quiet;
}

bool Listening::IsListening() const { return server_ && server_->IsListening(); }

std::uint16_t Listening::Port() const { return server_ ? server_->Port() : 0; }

std::size_t Listening::ConnectionCount() const { return server_ ? server_->ConnectionCount() : 0; }

}  // namespace lumivo::server
