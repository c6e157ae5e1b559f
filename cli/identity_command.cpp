// lumivo-cli identity and forget: this installation's fingerprint, and the
// pin of a server whose key changed.
#include "cli/commands.h"

#include "core/platform/fs/private_files.h"
#include "core/secure/identity.h"
#include "core/secure/trust_store.h"
#include "core/protocol/port.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace lumivo::cli {
namespace {

// Returns the exit status. Only the fingerprint goes to standard output and errors go to standard
// error, so a script can capture the output directly.
int PrintIdentity() {
  try {
    const secure::Identity identity = secure::Identity::LoadOrCreate(fs::ConfigFolder());
    std::printf("%s\n", identity.fingerprint().Text().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

// The port stays text, so that Forget does the checking and can quote the input as typed in its
// message.
struct ForgetOptions {
  std::string host;
  std::string port;
};

int Forget(const ForgetOptions& options) {
  // Checked before the store is opened, so a bad port such as "70000" ends with status 1 without
  // touching it.
  const auto port = protocol::ParsePort(options.port);
  if (!port) {
    std::fprintf(stderr, "'%s' is not a port (1 to 65535).\n", options.port.c_str());
    return 1;
  }
  try {
    secure::TrustStore store(fs::ConfigFolder() / secure::kTrustedServersFileName);
    // False means that nothing was trusted under this host and port; that counts as a failure, so
    // a mistyped host does not look like success.
    if (!store.Forget(options.host, port->Number())) {
      std::fprintf(stderr, "No key is trusted for %s:%s.\n", options.host.c_str(), port->Text().c_str());
      return 1;
    }
    std::printf("Forgot the key trusted for %s:%s.\n", options.host.c_str(), port->Text().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

}  // namespace

// Registers both subcommands; nothing runs until the command line is parsed. The callbacks hold
// `exitCode` by reference, so the caller's variable must live until parsing is over.
void AddIdentityCommands(CLI::App& app, int& exitCode) {
  app.add_subcommand("identity",
                     "Print this installation's fingerprint, which peers compare before they trust it (the identity "
                     "is made at first need in the configuration folder).")
      ->callback([&exitCode] { exitCode = PrintIdentity(); });
  // Shared because parsing writes into these fields after this function has returned; the copy
  // captured by the callback keeps them alive. `identity` takes no options and needs no such
  // struct.
  auto options = std::make_shared<ForgetOptions>();
  CLI::App* forget = app.add_subcommand("forget",
                                        "Forget the key trusted for a server, so that its new key can be "
                                        "trusted (after comparing its fingerprint).");
  forget->add_option("host", options->host, "The server's host, as given to get --host")->required();
  forget->add_option("port", options->port, "The server's port")->required();
  forget->callback([&exitCode, options] { exitCode = Forget(*options); });
}

}  // namespace lumivo::cli
