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
#include "core/platform/fs/folders.h"
#include "core/platform/fs/private_files.h"
#include "core/secure/tls.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  bool secureOnly = false;
  std::vector<std::string> allowClients;
  std::string allowedClientsFile;
};

// Whether the command line asks for anything of secure connections.
bool SecureOptionsGiven(const ServeOptions& options) {
  return options.secureOnly || !options.allowClients.empty() || !options.allowedClientsFile.empty();
}

// This installation's identity and the allowed clients, for secure
// connections. Throws with the reason when any of them cannot be used.
std::shared_ptr<const secure::ServerSecurity> Security(const ServeOptions& options) {
  secure::AllowList allowed;
  for (const std::string& text : options.allowClients) {
    const auto fingerprint = secure::Fingerprint::Parse(text);
    if (!fingerprint) {
      throw std::runtime_error("--allow-client: '" + text + "' is not a fingerprint (52 letters A-Z and 2-7).");
    }
    allowed.Add(*fingerprint);
  }
  if (!options.allowedClientsFile.empty()) {
    allowed.AddFile(fs::PathFromUtf8(options.allowedClientsFile));
  }
  const secure::Identity identity = secure::Identity::LoadOrCreate(fs::ConfigFolder());
  return secure::MakeServerSecurity(identity, std::move(allowed), options.secureOnly);
}

int Serve(const ServeOptions& options) {
  // Before any thread starts, so that every thread inherits the blocked stop
  // signals and only the waits below receive them.
  process::StopSignals stops;

  // Asked for, secure connections must work or the server does not start. Not
  // asked for, a server whose identity cannot be used still serves the request
  // protocol, and says why it serves nothing else.
  std::shared_ptr<const secure::ServerSecurity> security;
  std::string whyNotSecure;
  try {
    security = Security(options);
  } catch (const std::exception& error) {
    if (SecureOptionsGiven(options)) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    whyNotSecure = error.what();
  }
  StdoutEvents events;
  server::Listening::Options listeningOptions;
  listeningOptions.requests.security = security;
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
  // After the listening line, which outside scripts read first.
  if (!whyNotSecure.empty()) {
    std::fprintf(stderr, "secure connections are off: %s\n", whyNotSecure.c_str());
  } else if (SecureOptionsGiven(options)) {
    std::fprintf(stderr, "secure connections%s, server fingerprint %s, %s\n", options.secureOnly ? " only" : "",
                 security->own.Text().c_str(),
                 security->allowed.Empty() ? "every client admitted"
                                           : ("allowed clients: " + std::to_string(security->allowed.Size())).c_str());
  }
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
    console::RestoreStandardStreams();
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
  CLI::App* command =
      app.add_subcommand("serve", std::string("Serve the files of one folder as the server window does, until ") +
                                      process::StopSignalNames() + ".");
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
  command->add_flag("--secure-only", options->secureOnly,
                    "Refuse connections without TLS (the request protocol of other peers)");
  command->add_option("--allow-client", options->allowClients,
                      "Admit only clients with this fingerprint over TLS (repeatable; with --allowed-clients, "
                      "those of both)");
  command->add_option("--allowed-clients", options->allowedClientsFile,
                      "Admit only the clients whose fingerprints this file lists over TLS, one a line ('#' starts a "
                      "comment)");
  command->callback([options, &exitCode] { exitCode = Serve(*options); });
}

}  // namespace lumivo::cli
