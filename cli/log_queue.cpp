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

// How long the writer lets lines gather once the first has come.
constexpr std::chrono::milliseconds kGather{2};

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
    std::uint64_t request = 0;  // of a record line still kept as one; else 0
  };
  struct Source {
    std::size_t bytes = 0;        // of all its lines queued
    std::size_t recordBytes = 0;  // of its record lines
  };

  fs::NativeFile fd;
  std::string streamName;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Line> lines;
  std::size_t bytes = 0;
  std::map<std::string, Source> sources;         // with lines queued
  std::map<std::uint64_t, std::size_t> records;  // record lines queued of each request
  std::map<std::string, std::size_t> dropped;    // lost since the source's last line queued
  std::size_t droppedElsewhere = 0;              // of sources beyond kMaxCountedSources
  bool closing = false;
  bool finished = false;

  static std::size_t Cost(const Line& line) { return line.text.size() + kLineOverhead; }

  void Count(const Line& line, bool added) {
    const std::size_t cost = Cost(line);
    if (added) {
      bytes += cost;
      Source& source = sources[line.source];
      source.bytes += cost;
      if (line.request != 0) {
        source.recordBytes += cost;
        ++records[line.request];
      }
      return;
    }
    bytes -= cost;
    auto source = sources.find(line.source);
    source->second.bytes -= cost;
    if (line.request != 0) {
      source->second.recordBytes -= cost;
      if (auto count = records.find(line.request); --count->second == 0) {
        records.erase(count);
      }
    }
    if (source->second.bytes == 0) {
      sources.erase(source);
    }
  }

  void CountDropped(const std::string& source) {
    if (auto known = dropped.find(source); known != dropped.end()) {
      ++known->second;
    } else if (dropped.size() < kMaxCountedSources) {
      dropped.emplace(source, 1);
    } else {
      ++droppedElsewhere;
    }
  }

  void Drop(std::deque<Line>::iterator line) {
    Count(*line, false);
    CountDropped(line->source);
    lines.erase(line);
  }

  // The oldest line of `source`, among its record lines or its others.
  std::deque<Line>::iterator Oldest(const std::string& source, bool record) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const Line& line) { return line.source == source && (line.request != 0) == record; });
  }

  // Makes room for `cost` bytes of `source`: first by dropping the oldest
  // other lines of the source holding the most of them (more than `source`,
  // or `source` itself for a record line), then, for a record line only, the
  // oldest records of the source holding more of them than `source` would.
  // False when not enough.
  bool MakeRoom(std::size_t cost, const std::string& source, bool record) {
    while (bytes + cost > capacity) {
      const auto own = sources.find(source);
      const Source mine = own == sources.end() ? Source{} : own->second;
      auto heaviest = sources.end();
      const auto others = [](const Source& s) { return s.bytes - s.recordBytes; };
      for (auto it = sources.begin(); it != sources.end(); ++it) {
        const bool may = it->first == source ? record : others(it->second) > others(mine);
        if (others(it->second) > 0 && may &&
            (heaviest == sources.end() || others(it->second) > others(heaviest->second))) {
          heaviest = it;
        }
      }
      if (heaviest != sources.end()) {
        Drop(Oldest(heaviest->first, false));
        continue;
      }
      if (!record) {
        return false;
      }
      for (auto it = sources.begin(); it != sources.end(); ++it) {
        if (it->first != source && it->second.recordBytes > mine.recordBytes + cost &&
            (heaviest == sources.end() || it->second.recordBytes > heaviest->second.recordBytes)) {
          heaviest = it;
        }
      }
      if (heaviest == sources.end()) {
        return false;
      }
      Drop(Oldest(heaviest->first, true));
    }
    return true;
  }

  void Push(Line line) {
    const std::size_t cost = Cost(line);
    auto lost = dropped.find(line.source);
    const std::size_t lostCount = lost == dropped.end() ? 0 : lost->second;
    Line told{lostCount > 0 ? DroppedLine(lostCount, line.source, streamName) : std::string(), line.source};
    const std::size_t toldCost = lostCount > 0 ? Cost(told) : 0;
    if (!MakeRoom(cost + toldCost, line.source, line.request != 0)) {
      CountDropped(line.source);
      return;
    }
    if (lostCount > 0) {
      dropped.erase(line.source);
      Count(told, true);
      lines.push_back(std::move(told));
    }
    // The writer waits for a first line only (see Run): later ones join its batch.
    const bool first = lines.empty();
    Count(line, true);
    lines.push_back(std::move(line));
    if (first) {
      changed.notify_all();
    }
  }

  // The record lines of `request` become other lines.
  void Unserved(std::uint64_t request) {
    auto count = records.find(request);
    if (count == records.end()) {
      return;
    }
    // Its lines are among the latest: looked for from the end.
    for (auto line = lines.rbegin(); line != lines.rend() && count->second > 0; ++line) {
      if (line->request == request) {
        sources[line->source].recordBytes -= Cost(*line);
        line->request = 0;
        --count->second;
      }
    }
    records.erase(count);
  }

  void Run() {
    std::unique_lock lock(mutex);
    bool writable = true;
    for (;;) {
      changed.wait(lock, [this] { return !lines.empty() || closing; });
      // The lines of one request, and of the requests beside it, come in a
      // burst: gathered a moment, they cost one wake-up and one write instead
      // of one each.
      changed.wait_for(lock, kGather, [this] { return closing; });
      if (lines.empty()) {
        // Closing: lines dropped after the last one queued are still told.
        std::string told;
        for (const auto& [source, count] : dropped) {
          told += DroppedLine(count, source, streamName);
        }
        if (droppedElsewhere > 0) {
          told += DroppedLine(droppedElsewhere, "other addresses", streamName);
        }
        dropped.clear();
        droppedElsewhere = 0;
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
      sources.clear();
      records.clear();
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

void LogQueue::Push(std::string line, std::string source, std::uint64_t request) {
  line += '\n';
  std::lock_guard lock(shared_->mutex);
  if (shared_->closing) {
    return;
  }
  shared_->Push({std::move(line), std::move(source), request});
}

void LogQueue::Unserved(std::uint64_t request) {
  std::lock_guard lock(shared_->mutex);
  shared_->Unserved(request);
}

void LogQueue::Close(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, grace, [this] { return shared_->finished; });
}

}  // namespace lumivo::cli
