// lumivo-cli serve: the server window's listening and log without a display.
#include "cli/commands.h"
#include "cli/log_queue.h"
#include "platform/fs/working_directory.h"
#include "platform/net/tcp_server.h"
#include "protocol/request.h"
#include "server/permitted_folder.h"
#include "server/request_events.h"
#include "server/request_handler.h"
#include "server/scratch_files.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>

namespace lumivo::cli {
namespace {

// How long a stop lets the log's last lines reach standard output before it
// ends without them (a reader that does not read).
constexpr std::chrono::milliseconds kLogGrace{500};

// Log lines go to standard output, each whole, through a queue of their own:
// a reader that does not keep up loses lines, never stalls the serving. The
// labels are the window's business and are not printed.
class StdoutEvents : public server::RequestEvents {
 public:
  void LogLine(std::string line) override { queue_.Push(std::move(line)); }
  void RequestAccepted(std::string) override {}
  void ReplySent(std::uint64_t) override {}

  void Close() { queue_.Close(kLogGrace); }

 private:
  LogQueue queue_{STDOUT_FILENO};
};

struct ServeOptions {
  std::string folder;
  std::uint16_t port = protocol::kDefaultPort;
  std::string bind = net::kDefaultBindAddress;
  std::size_t maxPerPeer = net::kMaxConnectionsPerPeer;
};

int Serve(const ServeOptions& options) {
  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and sigwait below is the only one to receive them. A shell
  // starts background jobs with SIGINT ignored, and an ignored signal would never
  // reach sigwait: take the default action back first (blocked, it never runs).
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A peer that goes away mid-send must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  StdoutEvents events;
  server::PermittedFolder folder(options.folder);
  server::RequestHandler handler(folder, events);
  net::TcpServer::Options serverOptions;
  serverOptions.maxConnectionsPerPeer = options.maxPerPeer;
  net::TcpServer tcpServer(handler.AsConnectionHandler(), serverOptions);
  std::error_code noDirectory;
  server::RemoveStaleScratchFiles(fs::WorkingDirectory(noDirectory));
  try {
    tcpServer.Start(options.bind, options.port);
  } catch (const net::ListenError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "listening on %s:%u\n", options.bind.c_str(), static_cast<unsigned>(tcpServer.Port()));
  std::fflush(stderr);
  events.LogLine("Listening state.");

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  tcpServer.Stop();
  events.LogLine("Listening end.");
  events.Close();
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* command =
      app.add_subcommand("serve", "Serve the files of one folder as the server window does, until SIGINT or SIGTERM.");
  command->add_option("--folder", options->folder, "The permitted folder, exactly as requests must name it")
      ->required();
  command->add_option("--port", options->port, "Port to listen on; 0 picks a free one")->capture_default_str();
  command->add_option("--bind", options->bind, "Address to listen on")->capture_default_str();
  command
      ->add_option("--max-per-peer", options->maxPerPeer,
                   "Connections from one peer address at once; more are closed unread")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  command->callback([options, &exitCode] { exitCode = Serve(*options); });
}

}  // namespace lumivo::cli
