#include "core/platform/console/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace lumivo::console {
namespace {

HANDLE HandleOf(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

fs::NativeFile StandardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

fs::NativeFile StandardError() { return ::GetStdHandle(STD_ERROR_HANDLE); }

void PrepareStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // Without a console (output to a file or a pipe) this fails, which is fine.
  ::SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

std::optional<std::size_t> TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
    return std::nullopt;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(columns);
}

}  // namespace lumivo::console
