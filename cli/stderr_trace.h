#pragma once

#include <memory>

namespace lumivo::cli {

class LogQueue;

// While it lives, and only when the environment variable LUMIVO_TRACE is set to
// a non-empty value, the trace goes to standard error: one line per report,
// "trace: <where>: <what>", with control bytes written out. The lines pass
// through a queue of their own, so a reader that stalls costs lines, never the
// serving. Made once at start-up, before any thread that reports.
class StderrTrace {
 public:
  StderrTrace();
  ~StderrTrace();  // removes the sink, then lets the last lines out for a moment

  StderrTrace(const StderrTrace&) = delete;
  StderrTrace& operator=(const StderrTrace&) = delete;

 private:
  std::shared_ptr<LogQueue> queue_;
};

}  // namespace lumivo::cli
