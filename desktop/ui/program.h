#pragma once

#include <memory>

// The desktop program's hold on its windowing system, made once in main before
// any window: what every window shares (the window font, the program's title),
// and the guard at the event loop's edge, so that an error no handler caught is
// still shown in the error box and the program runs on.
namespace lumivo::ui {

struct ProgramPeer;

class Program {
 public:
  Program(int& argc, char** argv);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Dispatches events until Quit().
  static void Run();
  // Ends Run() once the events waiting now are handled.
  static void Quit();

 private:
  std::unique_ptr<ProgramPeer> peer_;
};

}  // namespace lumivo::ui
