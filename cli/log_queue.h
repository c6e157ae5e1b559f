#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/fs/file_descriptor.h"

namespace lumivo::cli {

// Log lines on their way to a descriptor (standard output or error), written by a thread
// of their own so that a reader that stalls never stalls whoever logs. The
// queue holds at most a bounded number of bytes. Each line may name its source
// (a peer address): when a line does not fit, the oldest lines of the source
// that holds the most of the queue make room for it, so that one flooding
// source loses its own lines first and cannot push out another's; a line that
// still does not fit is dropped. Record lines (which file went to whom) go
// last: only a record line makes room by dropping records, those of a source
// holding more of them; and once a request ends unserved, its record lines
// count like any other. The next line queued of a source that lost lines is
// preceded by one line that says how many. Lost lines are counted for at most
// kMaxCountedSources sources; those of further sources are counted together.
class LogQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024 * 1024;
  static constexpr std::size_t kMaxCountedSources = 1024;

  // `streamName` names the descriptor in the line about dropped lines.
  explicit LogQueue(fs::NativeFile fd, std::string streamName = "standard output",
                    std::size_t capacityBytes = kDefaultCapacity);
  ~LogQueue();  // Close(0)

  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Queues one line (without its line break) of `source` (empty: the program's
  // own); never waits for the writer. A `request` other than 0 makes it a
  // record line of that request.
  void Push(std::string line, std::string source = {}, std::uint64_t request = 0);

  // Request `request` ended without a reply sent whole: its record lines may
  // go like any others.
  void Unserved(std::uint64_t request);

  // Lets the writer finish what is queued for at most `grace`, then returns
  // even while the writer is still stuck on a reader that does not read; the
  // stuck writer is left to the end of the process.
  void Close(std::chrono::milliseconds grace);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumivo::cli
