#pragma once

// Shared pieces of the fetch tests: a sink that records what a fetch reports
// and a scripted peer on 127.0.0.1.
#include "core/client/fetch.h"
#include "support/printers.h"
#include "support/scratch_folder.h"
#include "support/wait.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumivo::client::testing {

namespace fs = std::filesystem;
using asio::ip::tcp;
using lumivo::testing::ScratchFolder;
using lumivo::testing::WaitUntil;

// Records every event; waits let a test act at a given point of a fetch.
class RecordingFetchEvents : public FetchEvents {
 public:
  void LogLine(const std::string& line) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
      hook = onLine_;
    }
    changed_.notify_all();
    if (hook) {
      hook(line);
    }
  }
  void EmptyReply(const std::string& message) override {
    std::lock_guard lock(mutex_);
    emptyReplies_.push_back(message);
    log_.push_back("<empty-reply box>");
  }
  void TransferProgress(std::uint64_t bytesReceived, std::uint64_t fileBytes) override {
    {
      std::lock_guard lock(mutex_);
      progress_ = bytesReceived;
      fileBytes_ = fileBytes;
    }
    changed_.notify_all();
  }

  // Runs on the fetch's thread after each log or status line is recorded.
  void OnLine(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    onLine_ = std::move(hook);
  }

  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::string> EmptyReplies() const {
    std::lock_guard lock(mutex_);
    return emptyReplies_;
  }
  std::uint64_t LastProgress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  bool WaitForProgress(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return progress_ >= bytes; });
  }
  // Waits until the bytes received and the file's bytes are exactly these.
  bool WaitForProgress(std::uint64_t bytesReceived, std::uint64_t fileBytes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return progress_ == bytesReceived && fileBytes_ == fileBytes; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<std::string> emptyReplies_;
  std::uint64_t progress_ = 0;
  std::uint64_t fileBytes_ = 0;
  std::function<void(const std::string&)> onLine_;
};

// Accepts one connection on 127.0.0.1 (a free port) and runs `script` on it
// in a thread of its own.
class ScriptedPeer {
 public:
  using Script = std::function<void(tcp::socket&)>;

  explicit ScriptedPeer(Script script) : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        script(socket);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        failure_ = e.what();
      }
    });
  }
  ~ScriptedPeer() { Join(); }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // A failure inside the script, if any (after Join).
  std::optional<std::string> Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
};

// A port on 127.0.0.1 that listens and never accepts: a connection made to it
// waits in the listen queue, where Connected() finds it.
class ListeningPort {
 public:
  ListeningPort() : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    acceptor_.non_blocking(true);
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  bool Connected() {
    std::error_code none;
    acceptor_.accept(none);
    return none != asio::error::would_block;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

// A port on 127.0.0.1 whose listen queue is full: the kernel drops further
// SYNs there, so a connection to it waits as one to a host that answers
// nothing does, until the connecting side gives up.
class FullListenQueue {
 public:
  FullListenQueue() : acceptor_(io_), filler_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen(0);  // room for one connection, which the filler takes
    filler_.connect(acceptor_.local_endpoint());
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket filler_;
};

// Keeps a peer's connection open and silent until the client closes it.
inline void WaitForClientClose(tcp::socket& socket) {
  char byte;
  std::error_code ended;
  socket.read_some(asio::buffer(&byte, 1), ended);
}

// Reads a request of `lines` lines from a peer's socket and returns its bytes
// exactly as they arrived, through the last CR LF.
inline std::string ReadRequest(tcp::socket& socket, int lines) {
  std::string bytes;
  int seen = 0;
  char c;
  while (seen < lines) {
    asio::read(socket, asio::buffer(&c, 1));
    bytes.push_back(c);
    if (c == '\n') {
      ++seen;
    }
  }
  return bytes;
}

// Closes with a reset instead of an orderly end.
inline void Reset(tcp::socket& socket) {
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every byte value, then a run long enough to need several pieces.
inline std::string SampleBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  }
  for (int b = 0; b < 256 && static_cast<std::size_t>(b) < size; ++b) {
    bytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
  }
  return bytes;
}

}  // namespace lumivo::client::testing
