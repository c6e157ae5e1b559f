// lumivo-cli serve: the server window's listening and log without a display.
#include "cli/commands.h"
#include "cli/log_queue.h"
#include "core/platform/console/console.h"
#include "core/platform/net/reset_on_exit.h"
#include "core/platform/net/tcp_server.h"
#include "core/platform/process/stop_signals.h"
#include "core/protocol/integers.h"
#include "core/protocol/request.h"
#include "core/server/listening.h"
#include "core/server/request_events.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace lumivo::cli {
namespace {

// The exit code when unfinished connections were left to the end of the process.
constexpr int kExitAbandoned = 3;

// How long a stop lets the log's last lines reach standard output before it
// ends without them (a reader that does not read).
constexpr std::chrono::milliseconds kLogGrace{500};

// Log lines go to standard output, each whole, through a queue of their own:
// a reader that does not keep up loses lines, never stalls the serving; a
// flooding peer loses its own lines first. The labels are the window's
// business and are not printed.
class StdoutEvents : public server::RequestEvents {
 public:
  void LogLine(std::string line) override { queue_.Push(std::move(line)); }
  void LogLineOf(const std::string& peer, std::string line) override { queue_.Push(std::move(line), peer); }
  void RecordLineOf(const std::string& peer, std::uint64_t request, std::string line) override {
    queue_.Push(std::move(line), peer, request);
  }
  void RequestUnserved(const std::string&, std::uint64_t request) override { queue_.Unserved(request); }
  void RequestAccepted(std::string) override {}
  void ReplySent(std::uint64_t) override {}

  void Close() { queue_.Close(kLogGrace); }

 private:
  LogQueue queue_{console::StandardOutput()};
};

// --port: a port, or 0 alone, which lets the system pick a free one.
std::optional<protocol::Port> ServePortFromText(const std::string& text) {
  return text == "0" ? protocol::Port::AnyFree() : protocol::ParsePort(text);
}

std::string PortRange() {
  return std::to_string(protocol::Port::kLowest) + " to " + std::to_string(protocol::Port::kHighest);
}

struct ServeOptions {
  std::string folder;
  protocol::Port port = protocol::Port::Default();
  std::string bind = net::kDefaultBindAddress;
  std::size_t maxPerPeer = net::kMaxConnectionsPerPeer;
};

int Serve(const ServeOptions& options) {
  // Before any thread starts, so that every thread inherits the blocked stop
  // signals and only the waits below receive them.
  process::StopSignals stops;

  StdoutEvents events;
  server::Listening::Options listeningOptions;
  listeningOptions.server.maxConnectionsPerPeer = options.maxPerPeer;
  server::Listening listening(options.folder, events, listeningOptions);
  try {
    listening.Start(options.bind, options.port);
  } catch (const net::ListenError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  // Queued before the port is told, so that it comes before any request's lines.
  events.LogLine("Listening state.");
  std::fprintf(stderr, "listening on %s:%u\n", options.bind.c_str(), static_cast<unsigned>(listening.Port()));
  std::fflush(stderr);

  stops.Wait();
  // The stop resets every connection at once; their work gets the stop's
  // deadline to end, and a second stop signal ends the wait at once.
  std::atomic<bool> finished{false};
  std::atomic<bool> allEnded{false};
  std::thread stopper([&] {
    allEnded = listening.Stop();
    finished = true;
  });
  std::string again;
  while (again.empty() && !finished) {
    again = stops.WaitFor(std::chrono::milliseconds(20));
  }
  if (!allEnded) {
    // Work that did not end (stuck in a file system call, or no time left to
    // wait for it): its connections must not look complete when the process
    // ends, and nothing of it may run past the objects above.
    net::ResetConnectionsOnExit();
    const std::string why = again.empty() ? "the connections' work did not end within the stop's deadline"
                                          : "a second signal (" + again + ")";
    std::fprintf(stderr, "stopped at once: %s\n", why.c_str());
    std::fflush(stderr);
    events.LogLine("Listening end.");
    events.Close();
    std::_Exit(kExitAbandoned);
  }
  stopper.join();
  events.LogLine("Listening end.");
  events.Close();
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* command = app.add_subcommand(
      "serve", "Serve the files of one folder as the server window does, until SIGINT, SIGTERM, SIGHUP or SIGQUIT.");
  command->add_option("--folder", options->folder, "The permitted folder, exactly as requests must name it")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) { return text.empty() ? std::string("the permitted folder must not be empty") : ""; },
          "FOLDER"));
  command
      ->add_option_function<std::string>(
          "--port", [options](const std::string& text) { options->port = *ServePortFromText(text); },
          "Port to listen on, " + PortRange() + " in plain decimal; 0 picks a free one (default " +
              protocol::Port::Default().Text() + ")")
      ->check(CLI::Validator(
          [](std::string& text) {
            return ServePortFromText(text) ? std::string() : "a port is " + PortRange() + " in plain decimal, or 0";
          },
          "PORT"));
  command->add_option("--bind", options->bind, "Address to listen on")->capture_default_str();
  command
      ->add_option("--max-per-peer", options->maxPerPeer,
                   "Connections from one peer address at once; more are closed unread")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  command->callback([options, &exitCode] { exitCode = Serve(*options); });
}

}  // namespace lumivo::cli
