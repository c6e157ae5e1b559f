#include "cli/stderr_trace.h"

#include "cli/log_queue.h"
#include "core/platform/console/console.h"
#include "core/platform/text/control_bytes.h"
#include "core/platform/trace.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace lumivo::cli {
namespace {

// How long the end of the process waits for the last trace lines.
constexpr std::chrono::milliseconds kTraceGrace{500};

bool TraceRequested() {
  const char* value = std::getenv("LUMIVO_TRACE");
  return value != nullptr && *value != '\0';
}

}  // namespace

StderrTrace::StderrTrace() {
  if (!TraceRequested()) {
    return;
  }
  queue_ = std::make_shared<LogQueue>(console::StandardError(), "standard error");
  // The sink holds the queue, so a report still running when the sink is
  // removed finishes safely.
  trace::SetSink([queue = queue_](std::string_view where, std::string_view what) {
    queue->Push("trace: " + text::EscapeControlBytes(where) + ": " + text::EscapeControlBytes(what));
  });
}

StderrTrace::~StderrTrace() {
  if (queue_) {
    trace::SetSink(nullptr);
    queue_->Close(kTraceGrace);
  }
}

}  // namespace lumivo::cli
