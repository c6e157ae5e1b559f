#include "core/platform/console/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace lumivo::console {
namespace {

HANDLE HandleOf(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The console's output code page before the switch to UTF-8; 0 once it is
// back, or when there was nothing to switch. The console is the user's: it
// keeps showing their programs after this one ends.
std::atomic<UINT> codePageBefore{0};

void RestoreCodePage() {
  if (const UINT before = codePageBefore.exchange(0); before != 0) {
    ::SetConsoleOutputCP(before);
  }
}

// The first control handler is asked last: when no later one takes Ctrl+C or
// Ctrl+Break, the system ends the process after this, without what runs at exit.
BOOL WINAPI RestoreOnControl(DWORD /*type*/) {
  RestoreCodePage();
  return FALSE;
}

}  // namespace

fs::NativeFile StandardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

fs::NativeFile StandardError() { return ::GetStdHandle(STD_ERROR_HANDLE); }

void PrepareStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // Without a console (output to a file or a pipe) there is no code page to
  // switch, which is fine.
  const UINT before = ::GetConsoleOutputCP();
  if (before == 0 || before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) {
    return;
  }
  codePageBefore = before;
  std::atexit(RestoreCodePage);
  ::SetConsoleCtrlHandler(RestoreOnControl, TRUE);
}

void RestoreStandardStreams() { RestoreCodePage(); }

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
