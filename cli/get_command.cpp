// lumivo-cli get: one fetch without a display. The log lines go to standard
// output as they happen; the exit status tells how the fetch ended.
#include "cli/commands.h"
#include "cli/terminal_progress.h"

#include "core/cipher/keys.h"
#include "core/client/fetch.h"
#include "core/platform/fs/folders.h"
#include "core/platform/fs/working_directory.h"
#include "core/platform/process/stop_signals.h"
#include "core/platform/process/threads.h"
#include "core/protocol/integers.h"
#include "core/protocol/request.h"
#include "core/platform/fs/private_files.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

namespace lumivo::cli {
namespace {

// Exit statuses that outside checks rely on.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitEmptyReply = 3;
constexpr int kExitRefused = 4;

struct GetOptions {
  std::string host;
  std::string port = protocol::Port::Default().Text();
  std::string serverFolder;
  std::string file;
  std::string saveFolder;
  bool encrypt = false;
  std::string idleTimeout = std::to_string(protocol::kReplyIdleLimit.count());
  std::string connectTimeout =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(client::kConnectLimit).count());
  bool secure = false;
  std::string trust;
  bool trustNew = false;
};

// Whole seconds, 0 for no limit.
std::optional<std::chrono::seconds> ParseSeconds(const std::string& text) {
  const std::optional<std::int32_t> seconds = protocol::ParseInt32(text);
  if (!seconds || *seconds < 0) {
    return std::nullopt;
  }
  return std::chrono::seconds(*seconds);
}

void PrintLine(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The log lines on standard output; on a terminal, the progress line on
// standard error, cleared before anything else is printed.
class ConsoleEvents : public client::FetchEvents {
 public:
  void LogLine(const std::string& line) override {
    progress_.Clear();
    PrintLine(stdout, line);
  }
  void EmptyReply(const std::string& message) override {
    progress_.Clear();
    PrintLine(stderr, message);
  }
  // The file's bytes: for an encrypted fetch those decrypted so far.
  void TransferProgress(std::uint64_t /*bytesReceived*/, std::uint64_t fileBytes) override {
    progress_.Update(fileBytes);
  }
  void ClearProgress() { progress_.Clear(); }

 private:
  TerminalProgress progress_{stderr};
};

// A stop signal while the fetch runs (Ctrl+C, SIGTERM; on Windows also
// Ctrl+Break and the console's closing) asks it to stop, so that a transfer
// broken off by the user keeps its bytes as ".part" like any broken one.
// Create it before any other thread starts: on POSIX systems threads started
// later inherit the signals held for it.
class StopOnSignal {
 public:
  StopOnSignal()
      : watcher_([this](std::stop_token fetchEnded) {
          if (!signals_.WaitUntil(std::move(fetchEnded)).empty()) {
            stop_.request_stop();
          }
        }) {}
  std::stop_token Token() const { return stop_.get_token(); }

 private:
  process::StopSignals signals_;
  std::stop_source stop_;
  std::jthread watcher_;  // last: it uses the members above
};

int RunGet(const GetOptions& options, bool saveFolderGiven) {
  client::FetchRequest request;
  request.Host = options.host;
  request.ServerFolder = options.serverFolder;
  request.FileName = options.file;
  request.Encrypt = options.encrypt;
  try {
    const std::variant<protocol::Port, std::string> port =
        protocol::PortFromWholeNumber(protocol::ToInt32(options.port));
    if (const auto* problem = std::get_if<std::string>(&port)) {
      PrintLine(stderr, *problem);
      return kExitFailure;
    }
    request.Port = std::get<protocol::Port>(port);
  } catch (const protocol::ConversionError& e) {
    PrintLine(stderr, e.what());
    return kExitFailure;
  }
  if (auto idleTimeout = ParseSeconds(options.idleTimeout)) {
    request.ReplyIdleLimit = *idleTimeout;
  } else {
    PrintLine(stderr, "--idle-timeout: '" + options.idleTimeout + "' is not a whole number of seconds, 0 or more.");
    return kExitFailure;
  }
  if (auto connectTimeout = ParseSeconds(options.connectTimeout)) {
    request.ConnectLimit = *connectTimeout;
  } else {
    PrintLine(stderr,
              "--connect-timeout: '" + options.connectTimeout + "' is not a whole number of seconds, 0 or more.");
    return kExitFailure;
  }
  if (saveFolderGiven) {
    request.SaveFolder = options.saveFolder;
  } else {
    std::error_code error;
    const std::u8string folder = fs::WorkingDirectory(error).u8string();
    request.SaveFolder.assign(folder.begin(), folder.end());
    if (error) {
      PrintLine(stderr, "The working directory cannot be read: " + error.message());
      return kExitFailure;
    }
    request.SaveFolder = fs::WithTrailingSeparator(std::move(request.SaveFolder));
  }

  if (!options.secure && (!options.trust.empty() || options.trustNew)) {
    PrintLine(stderr, "--trust and --trust-new belong to a secure fetch (--secure).");
    return kExitFailure;
  }
  if (options.secure) {
    if (options.encrypt) {
      PrintLine(stderr, "--encrypt and --secure exclude each other: a secure fetch is protected by TLS.");
      return kExitFailure;
    }
    if (!options.trust.empty() && options.trustNew) {
      PrintLine(stderr, "--trust and --trust-new exclude each other.");
      return kExitFailure;
    }
    client::SecureFetch secure;
    if (!options.trust.empty()) {
      secure.Expected = secure::Fingerprint::Parse(options.trust);
      if (!secure.Expected) {
        PrintLine(stderr, "--trust: '" + options.trust +
                              "' is not a fingerprint (52 letters A-Z and 2-7, as lumivo-cli identity prints it).");
        return kExitFailure;
      }
    }
    secure.TrustNew = options.trustNew;
    try {
      secure.ConfigFolder = fs::ConfigFolder();
    } catch (const std::exception& e) {
      PrintLine(stderr, e.what());
      return kExitFailure;
    }
    request.Secure = std::move(secure);
  }

  // The key constants are settings of the environment, read once here.
  if (request.Encrypt) {
    try {
      request.Key = cipher::ReadKeyConstantsFromEnvironment();
    } catch (const cipher::KeySettingError& e) {
      PrintLine(stderr, e.what());
      return kExitFailure;
    }
  }

  // A reader of standard output that goes away must not end the process in the
  // middle of a transfer.
  process::IgnoreBrokenPipes();
  client::FetchOutcome outcome;
  ConsoleEvents events;
  {
    StopOnSignal signals;
    client::ClientFetch fetch;
    outcome = fetch.Run(request, events, signals.Token());
  }
  events.ClearProgress();
  switch (outcome.result) {
    case client::FetchResult::Success:
      return kExitSuccess;
    case client::FetchResult::EmptyReply:
      return kExitEmptyReply;
    case client::FetchResult::Refused:
      return kExitRefused;
    case client::FetchResult::Failed:
      break;
  }
  PrintLine(stderr, outcome.error);
  return kExitFailure;
}

}  // namespace

void AddGetCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("get", "Fetch one file from a Lumivo server into a local folder.");
  auto options = std::make_shared<GetOptions>();
  command->add_option("--host", options->host, "Server address or host name")->required();
  command->add_option("--port", options->port, "Server port (default " + protocol::Port::Default().Text() + ")");
  command
      ->add_option("--server-folder", options->serverFolder,
                   "Folder on the server, exactly as the server permits it, e.g. /srv/share/")
      ->required();
  command->add_option("--file", options->file, "Name of the file in that folder")->required();
  CLI::Option* saveFolder =
      command->add_option("--save-folder", options->saveFolder,
                          "Local folder to save into; a / is added when it lacks one (default: the working directory)");
  command->add_flag("--encrypt", options->encrypt, "Ask for the byte-wise RSA reply and decrypt it");
  command->add_flag("--secure", options->secure,
                    "Fetch over TLS from another Lumivo program, whose key must be trusted for this host and port");
  command->add_option("--trust", options->trust,
                      "With --secure: trust a server not trusted yet when its fingerprint is this one");
  command->add_flag("--trust-new", options->trustNew,
                    "With --secure: trust a server not trusted yet whatever its fingerprint (first use)");
  command->add_option("--idle-timeout", options->idleTimeout,
                      "Seconds without a byte of the reply after which the transfer counts as broken "
                      "(default 120; 0 waits for ever)");
  command->add_option("--connect-timeout", options->connectTimeout,
                      "Seconds to resolve the host and connect before giving up "
                      "(default 30; 0 leaves it to the system)");
  command->callback([&exitCode, options, saveFolder] { exitCode = RunGet(*options, saveFolder->count() > 0); });
}

}  // namespace lumivo::cli
