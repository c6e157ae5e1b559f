// lumivo-cli: the server and the fetch of Lumivo without a display.
#include "cli/commands.h"
#include "cli/stderr_trace.h"
#include "core/platform/console/console.h"
#include "core/platform/version.h"

#include <string>

int main(int argc, char** argv) {
  lumivo::console::PrepareStandardStreams();
  const lumivo::cli::StderrTrace trace;
  CLI::App app{"Lumivo without a display: serve files from one folder, or fetch one file."};
  app.set_version_flag("--version", std::string("lumivo-cli ") + lumivo::kAppVersion);
  // One page with the options of every command; the manual page is made from it.
  app.set_help_all_flag("--help-all", "Print this help message with the options of every command and exit");
  app.require_subcommand(1);
  int exitCode = 0;
  lumivo::cli::AddServeCommand(app, exitCode);
  lumivo::cli::AddGetCommand(app, exitCode);
  lumivo::cli::AddIdentityCommands(app, exitCode);
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}
