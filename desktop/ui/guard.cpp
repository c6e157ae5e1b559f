#include "desktop/ui/guard.h"

#include "desktop/ui/message_box.h"

#include <cstdio>
#include <string>

namespace lumivo::ui {

void ShowCurrentError() noexcept {
  try {
    std::string text;
    try {
      throw;
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
      // Not an error of ours: shown with the empty message.
    }
    ShowErrorBox(text);
  } catch (...) {
    // The box itself failed (no memory, no display); nothing is left to show it with.
    std::fputs("Lumivo: an error could not be shown\n", stderr);
  }
}

}  // namespace lumivo::ui
