#pragma once

#include <exception>
#include <utility>

// The one guard every UI handler runs in: an error that escapes a handler is
// shown in the default error box and the program runs on. No exception ever
// reaches the event loop. The controls run every callback in it.
namespace lumivo::ui {

// Shows the error being handled (call it inside a catch block): the message of
// a std::exception, the empty text for anything else. Never throws.
void ShowCurrentError() noexcept;

// Runs `handler`; an escaping error goes to the error box.
template <typename Handler>
void Guarded(Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (...) {
    ShowCurrentError();
  }
}

}  // namespace lumivo::ui
