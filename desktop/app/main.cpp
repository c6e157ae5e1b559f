// lumivo: the desktop program. It takes no arguments and always exits with 0;
// only "--version" is answered, on standard output and without a display.
#include "core/platform/net/reset_on_exit.h"
#include "core/platform/net/tcp_server.h"
#include "core/platform/process/stop_signals.h"
#include "core/platform/version.h"
#include "desktop/app/application.h"
#include "desktop/ui/program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lumivo %s\n", lumivo::kAppVersion);
    return 0;
  }
  // A stop signal (the session ends, the terminal goes away, Ctrl+C) ends the
  // program at once, but never the way a whole reply ends: the server role's
  // unfinished replies are reset. Set up before any thread starts.
  static lumivo::process::StopSignals stops;
  lumivo::process::WatchStopSignals(stops, [](const std::string&) {
    lumivo::net::ResetConnectionsOnExit();
    std::_Exit(0);
  });
  lumivo::ui::Program program(argc, argv);
  const int code = lumivo::app::RunProgram();
  // Work that a stop of the server role let go of (see Listening::Stop) may
  // still be replying: its connections must not end like whole replies, and
  // nothing may run past the objects the program's end destroys.
  if (lumivo::net::TcpServer::LetGoConnectionCount() > 0) {
    lumivo::net::ResetConnectionsOnExit();
    std::_Exit(code);
  }
  return code;
}
