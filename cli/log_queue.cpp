#include "cli/log_queue.h"

#include "core/platform/fs/file_descriptor.h"
#include "core/platform/process/threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lumivo::cli {
namespace {

// What a queued line costs beyond its bytes, so that empty lines count too.
constexpr std::size_t kLineOverhead = 32;

std::string DroppedLine(std::size_t count, const std::string& source, const std::string& streamName) {
  return std::to_string(count) + (count == 1 ? " log line" : " log lines") +
         (source.empty() ? std::string() : " of " + source) + (count == 1 ? " was" : " were") +
         " dropped: " + streamName + " was not read in time.\n";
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
  struct Line {
    std::string text;  // ends with its line break
    std::string source;
  };

  fs::NativeFile fd;
  std::string streamName;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Line> lines;
  std::size_t bytes = 0;
  std::map<std::string, std::size_t> queuedBytes;  // of each source with lines queued
  std::map<std::string, std::size_t> dropped;      // lost since the source's last line queued
  bool closing = false;
  bool finished = false;

  static std::size_t Cost(const Line& line) { return line.text.size() + kLineOverhead; }

  void Count(const Line& line, bool added) {
    const std::size_t cost = Cost(line);
    if (added) {
      bytes += cost;
      queuedBytes[line.source] += cost;
      return;
    }
    bytes -= cost;
    if (auto queued = queuedBytes.find(line.source); queued != queuedBytes.end() && (queued->second -= cost) == 0) {
      queuedBytes.erase(queued);
    }
  }

  // Makes room for `cost` bytes of `source` by dropping the oldest lines of the
  // source that holds more of the queue than `source`; false when not enough.
  bool MakeRoom(std::size_t cost, const std::string& source) {
    while (bytes + cost > capacity) {
      const auto own = queuedBytes.find(source);
      const std::size_t ownBytes = own == queuedBytes.end() ? 0 : own->second;
      auto heaviest = queuedBytes.end();
      for (auto it = queuedBytes.begin(); it != queuedBytes.end(); ++it) {
        if (it->first != source && it->second > ownBytes &&
            (heaviest == queuedBytes.end() || it->second > heaviest->second)) {
          heaviest = it;
        }
      }
      if (heaviest == queuedBytes.end()) {
        return false;
      }
      const std::string victim = heaviest->first;
      const auto oldest =
          std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.source == victim; });
      Count(*oldest, false);
      ++dropped[victim];
      lines.erase(oldest);
    }
    return true;
  }

  void Push(Line line) {
    const std::size_t cost = Cost(line);
    auto lost = dropped.find(line.source);
    const std::size_t lostCount = lost == dropped.end() ? 0 : lost->second;
    Line told{lostCount > 0 ? DroppedLine(lostCount, line.source, streamName) : std::string(), line.source};
    const std::size_t toldCost = lostCount > 0 ? Cost(told) : 0;
    if (!MakeRoom(cost + toldCost, line.source)) {
      ++dropped[line.source];
      return;
    }
    if (lostCount > 0) {
      dropped.erase(line.source);
      Count(told, true);
      lines.push_back(std::move(told));
    }
    Count(line, true);
    lines.push_back(std::move(line));
    changed.notify_all();
  }

  void Run() {
    std::unique_lock lock(mutex);
    bool writable = true;
    for (;;) {
      changed.wait(lock, [this] { return !lines.empty() || closing; });
      if (lines.empty()) {
        // Closing: lines dropped after the last one queued are still told.
        std::string told;
        for (const auto& [source, count] : dropped) {
          told += DroppedLine(count, source, streamName);
        }
        dropped.clear();
        if (!told.empty() && writable) {
          lock.unlock();
          WriteAll(fd, told);
          lock.lock();
        }
        break;
      }
      std::string text;
      for (auto& line : lines) {
        text += line.text;
      }
      lines.clear();
      queuedBytes.clear();
      bytes = 0;
      lock.unlock();
      writable = writable && WriteAll(fd, text);
      lock.lock();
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

void LogQueue::Push(std::string line, std::string source) {
  line += '\n';
  std::lock_guard lock(shared_->mutex);
  if (shared_->closing) {
    return;
  }
  shared_->Push({std::move(line), std::move(source)});
}

void LogQueue::Close(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, grace, [this] { return shared_->finished; });
}

}  // namespace lumivo::cli
