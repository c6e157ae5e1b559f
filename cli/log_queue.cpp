#include "cli/log_queue.h"

#include "platform/fs/file_descriptor.h"
#include "platform/process/threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lumivo::cli {
namespace {

// What a queued line costs beyond its bytes, so that empty lines count too.
constexpr std::size_t kLineOverhead = 32;

std::string DroppedLine(std::size_t count, const std::string& streamName) {
  return std::to_string(count) + (count == 1 ? " log line was" : " log lines were") + " dropped: " + streamName +
         " was not read in time.\n";
}

// Writes all of `text`; false once the descriptor fails (closed reader).
bool WriteAll(fs::NativeFile fd, const std::string& text) {
  try {
    fs::WriteAll(fd, text.data(), text.size());
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

struct LogQueue::Shared {
  fs::NativeFile fd;
  std::string streamName;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;  // each ends with its line break
  std::size_t bytes = 0;
  std::size_t dropped = 0;  // since the last line queued
  // Set when a line did not fit; every line is dropped from then on until the
  // writer gets a write through, so the count tells one stall in one line.
  bool dropping = false;
  bool closing = false;
  bool finished = false;

  void Run() {
    std::unique_lock lock(mutex);
    bool writable = true;
    for (;;) {
      changed.wait(lock, [this] { return !lines.empty() || closing; });
      if (lines.empty()) {
        // Closing: lines dropped after the last one queued are still told.
        if (dropped > 0 && writable) {
          const std::string told = DroppedLine(std::exchange(dropped, 0), streamName);
          lock.unlock();
          WriteAll(fd, told);
          lock.lock();
        }
        break;
      }
      std::string text;
      for (auto& line : lines) {
        text += line;
      }
      lines.clear();
      bytes = 0;
      lock.unlock();
      writable = writable && WriteAll(fd, text);
      lock.lock();
      dropping = false;
    }
    finished = true;
    changed.notify_all();
  }
};

LogQueue::LogQueue(fs::NativeFile fd, std::string streamName, std::size_t capacityBytes)
    : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->streamName = std::move(streamName);
  shared_->capacity = capacityBytes;
  // The writer starts with every signal blocked (a thread inherits the mask),
  // so that a stop signal reaches the thread that waits for it: serve takes
  // SIGTERM with sigwait, and a queue made before it blocked the signal would
  // otherwise let the default action end the process.
  // Detached: the thread holds its own share of the state, so that a writer
  // stuck on a stalled reader can be left behind by Close.
  process::ThreadWithoutSignals([shared = shared_] { shared->Run(); }).detach();
}

LogQueue::~LogQueue() { Close(std::chrono::milliseconds(0)); }

void LogQueue::Push(std::string line) {
  line += '\n';
  const std::size_t cost = line.size() + kLineOverhead;
  std::lock_guard lock(shared_->mutex);
  if (shared_->closing) {
    return;
  }
  if (shared_->dropping || shared_->bytes + cost > shared_->capacity) {
    shared_->dropping = true;
    ++shared_->dropped;
    return;
  }
  if (shared_->dropped > 0) {
    std::string told = DroppedLine(std::exchange(shared_->dropped, 0), shared_->streamName);
    shared_->bytes += told.size() + kLineOverhead;
    shared_->lines.push_back(std::move(told));
  }
  shared_->bytes += cost;
  shared_->lines.push_back(std::move(line));
  shared_->changed.notify_all();
}

void LogQueue::Close(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, grace, [this] { return shared_->finished; });
}

}  // namespace lumivo::cli
