#include "cli/commands.h"

namespace lumivo::cli {

void AddServeCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("serve", "not built yet");
  command->callback([&exitCode] { exitCode = 1; });
}

}  // namespace lumivo::cli
