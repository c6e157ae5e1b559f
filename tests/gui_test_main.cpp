// Entry point of the window tests: the program's hold on the windowing system
// must exist before any test creates a window, and Qt's offscreen platform
// lets them run without a display (Windows: the window system of the test run).
#include "desktop/ui/program.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifndef _WIN32
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
#endif
  lumivo::ui::Program program(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
