#pragma once

#include <CLI/CLI.hpp>

// Each command adds its subcommand with its options; its callback stores the
// process's exit code in `exitCode`.
namespace lumivo::cli {

void AddServeCommand(CLI::App& app, int& exitCode);
void AddGetCommand(CLI::App& app, int& exitCode);
void AddIdentityCommands(CLI::App& app, int& exitCode);

}  // namespace lumivo::cli
