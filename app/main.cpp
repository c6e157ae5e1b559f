// lumivo: the desktop program. It takes no arguments and always exits with 0.
#include "app/application.h"
#include "platform/ui/guard.h"

int main(int argc, char** argv) {
  lumivo::ui::GuardedApplication application(argc, argv);
  lumivo::ui::InitialiseApplication();
  return lumivo::app::RunProgram();
}
