#pragma once

#include <functional>
#include <string_view>
#include <system_error>

// Errors that end a connection or an accept quietly (the user sees nothing of
// them) are still reported here, for whoever diagnoses a server. A process
// installs one sink at start-up; without one every report is dropped at the
// cost of one atomic load. Reports come from any thread, several at once, and
// never throw.
namespace lumivo::trace {

// Receives one report: where it happened ("accept", "connection 127.0.0.1:5555")
// and what ("Too many open files"). Called on the reporting thread, so it must
// return quickly and never wait for a UI thread; what it throws is dropped.
using Sink = std::function<void(std::string_view where, std::string_view what)>;

// Replaces the sink; an empty one turns reporting off. A report already running
// finishes with the sink it started with.
void SetSink(Sink sink);

// Whether a sink is installed: lets a caller skip building a costly report.
bool Enabled() noexcept;

void Report(std::string_view where, std::string_view what) noexcept;
void Report(std::string_view where, const std::error_code& error) noexcept;

// The exception being handled (call inside a catch block).
void ReportCurrentException(std::string_view where) noexcept;

}  // namespace lumivo::trace
