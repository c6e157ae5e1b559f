// lumivo: the desktop program. It takes no arguments and always exits with 0;
// only "--version" is answered, on standard output and without a display.
#include "app/application.h"
#include "platform/ui/guard.h"
#include "platform/version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("lumivo %s\n", lumivo::kAppVersion);
    return 0;
  }
  lumivo::ui::GuardedApplication application(argc, argv);
  lumivo::ui::InitialiseApplication();
  return lumivo::app::RunProgram();
}
