/*
 * Answers terminal queries through the stream's descriptor; preparing and restoring do nothing, as
 * POSIX streams never translate line ends.
 */
#include "core/platform/console/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace lumivo::console {

fs::NativeFile StandardOutput() { return STDOUT_FILENO; }

fs::NativeFile StandardError() { return STDERR_FILENO; }

void PrepareStandardStreams() {}

void RestoreStandardStreams() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::optional<std::size_t> TerminalColumns(std::FILE* stream) {
  winsize size{};
  // A terminal of unknown size may report 0 columns, which counts as no answer.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return std::nullopt;
}

}  // namespace lumivo::console
