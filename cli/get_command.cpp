#include "cli/commands.h"

namespace lumivo::cli {

void AddGetCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("get", "not built yet");
  command->callback([&exitCode] { exitCode = 1; });
}

}  // namespace lumivo::cli
