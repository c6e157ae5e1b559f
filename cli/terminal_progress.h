#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// The progress line of `lumivo-cli get` on a terminal: bytes received, rate
// and elapsed time on one line that rewrites itself. The reply carries no
// length, so there is no percentage.
namespace lumivo::cli {

using ProgressClock = std::chrono::steady_clock;

// The text of the line after `bytes` in `elapsed`, e.g.
// "Received 11.8 MiB (12,345,678 bytes)  4.1 MiB/s  0:03".
std::string ProgressText(std::uint64_t bytes, ProgressClock::duration elapsed);

// Draws the line on `stream` only when the stream is a terminal; otherwise
// every call does nothing, so scripts see exactly the log lines. Redraws at
// most ten times a second. Whatever else is printed to the same terminal
// (the log on standard output included) must come after Clear().
class TerminalProgress {
 public:
  explicit TerminalProgress(std::FILE* stream, ProgressClock::time_point start = ProgressClock::now());
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool Active() const { return active_; }

  // `bytes` received by `now`.
  void Update(std::uint64_t bytes, ProgressClock::time_point now = ProgressClock::now());

  // Blanks the line, if one is shown, and leaves the cursor at its start.
  void Clear();

 private:
  void Write(const std::string& text);

  std::FILE* stream_;
  bool active_;
  ProgressClock::time_point start_;
  ProgressClock::time_point lastDraw_{};
  std::size_t shownWidth_ = 0;  // characters of the line on screen; 0: none
};

}  // namespace lumivo::cli
