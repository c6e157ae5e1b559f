#include "cli/terminal_progress.h"

#include <algorithm>
#include <array>

#include "core/platform/console/console.h"

namespace lumivo::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Used when the terminal does not tell its width.
constexpr std::size_t kDefaultColumns = 80;

// 1536 -> "1.5 KiB"; below 1 KiB the exact count, "512 B".
std::string SizeText(double bytes) {
  static constexpr std::array<const char*, 5> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) {
    return std::to_string(static_cast<std::uint64_t>(bytes)) + " B";
  }
  std::size_t unit = 0;
  bytes /= 1024;
  while (bytes >= 1024 && unit + 1 < kUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// 12345678 -> "12,345,678".
std::string GroupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t i = digits.size(); i > 3; i -= 3) {
    digits.insert(i - 3, 1, ',');
  }
  return digits;
}

// "m:ss", or "h:mm:ss" from one hour on.
std::string ElapsedText(ProgressClock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const long long total = seconds < 0 ? 0 : static_cast<long long>(seconds);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::size_t TerminalColumns(std::FILE* stream) { return console::TerminalColumns(stream).value_or(kDefaultColumns); }

}  // namespace

std::string ProgressText(std::uint64_t bytes, ProgressClock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const std::string rate = seconds > 0 ? SizeText(static_cast<double>(bytes) / seconds) + "/s" : "- B/s";
  return "Received " + SizeText(static_cast<double>(bytes)) + " (" + GroupedDigits(bytes) + " bytes)  " + rate + "  " +
         ElapsedText(elapsed);
}

TerminalProgress::TerminalProgress(std::FILE* stream, ProgressClock::time_point start)
    : stream_(stream), active_(console::IsTerminal(stream)), start_(start) {}

TerminalProgress::~TerminalProgress() { Clear(); }

void TerminalProgress::Update(std::uint64_t bytes, ProgressClock::time_point now) {
  if (!active_ || (shownWidth_ > 0 && now - lastDraw_ < kRedrawInterval)) {
    return;
  }
  lastDraw_ = now;
  std::string text = ProgressText(bytes, now - start_);
  // A line as wide as the terminal would wrap, and "\r" only returns to the
  // start of its last row; the text is ASCII, so bytes are columns.
  const std::size_t columns = std::max<std::size_t>(TerminalColumns(stream_), 2);
  if (text.size() >= columns) {
    text.resize(columns - 1);
  }
  // Blanks what is left of a longer line drawn before (within the width).
  const std::size_t width = text.size();
  const std::size_t blank = std::min(shownWidth_, columns - 1);
  if (width < blank) {
    text.append(blank - width, ' ');
  }
  Write("\r" + text);
  shownWidth_ = width;
}

void TerminalProgress::Clear() {
  if (shownWidth_ == 0) {
    return;
  }
  // Appended rather than added, as in protocol/integers.cpp: g++ 12 at -O3 warns
  // of an overlapping copy in literal + std::string that cannot happen.
  Write(std::string("\r").append(shownWidth_, ' ').append("\r"));
  shownWidth_ = 0;
}

void TerminalProgress::Write(const std::string& text) {
  // A terminal that went away is no reason to disturb the fetch.
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

}  // namespace lumivo::cli
