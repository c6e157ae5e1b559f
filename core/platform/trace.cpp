/*
 * Passes diagnostic reports to one replaceable sink. An atomic flag lets callers leave early,
 * while a mutex guards the shared pointer that owns the sink. Report copies that pointer and calls
 * the sink with the mutex released, so replacing the sink never waits for a running report.
 */
#include "core/platform/trace.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace lumivo::trace {
namespace {

std::atomic<bool> enabled{false};
std::mutex sinkMutex;  // held only to copy or replace the pointer below
std::shared_ptr<const Sink> sink;

std::shared_ptr<const Sink> CurrentSink() {
  std::lock_guard lock(sinkMutex);
  return sink;
}

}  // namespace

void SetSink(Sink newSink) {
  auto installed = newSink ? std::make_shared<const Sink>(std::move(newSink)) : nullptr;
  std::lock_guard lock(sinkMutex);
  // Set under the lock, so concurrent SetSink calls cannot leave flag and pointer disagreeing.
  enabled.store(installed != nullptr);
  sink = std::move(installed);
}

bool Enabled() noexcept { return enabled.load(std::memory_order_relaxed); }

void Report(std::string_view where, std::string_view what) noexcept {
  if (!Enabled()) {
    return;
  }
  try {
    // May be null even after the check above, if the sink was removed in between.
    if (const auto current = CurrentSink()) {
      (*current)(where, what);
    }
  } catch (...) {
    // A report that fails is lost; the work it reports on goes on.
  }
}

void Report(std::string_view where, const std::error_code& error) noexcept {
  if (!Enabled()) {
    return;
  }
  try {
    Report(where, error.message());
  } catch (...) {
  }
}

void ReportCurrentException(std::string_view where) noexcept {
  if (!Enabled()) {
    return;
  }
  try {
    // Rethrows to learn the type; with no exception being handled, this would terminate the
    // process.
    throw;
  } catch (const std::exception& error) {
    Report(where, error.what());
  } catch (...) {
    Report(where, "unknown exception");
  }
}

}  // namespace lumivo::trace
