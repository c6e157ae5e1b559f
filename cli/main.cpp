// lumivo-cli: the server and the fetch of Lumivo without a display.
#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Lumivo without a display: serve files from one folder, or fetch one file."};
  app.require_subcommand(1);
  int exitCode = 0;
  lumivo::cli::AddServeCommand(app, exitCode);
  lumivo::cli::AddGetCommand(app, exitCode);
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}
