#pragma once

// Shared pieces of the server window tests: free ports, a blocking client, the
// log's lines, and the support every test has (scratch folder, event wait).
// They run on both systems: the client is made with Asio, not system calls.
#include "core/platform/fs/folders.h"
#include "desktop/app/application.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/memo.h"
#include "desktop/ui/message_box.h"
#include "support/scratch_folder.h"
#include "support/ui_path.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivo::server::testing {

using lumivo::testing::ScratchFolder;
using lumivo::testing::UiPath;
using lumivo::testing::WorkingDirectoryGuard;
using lumivo::ui::ProcessEventsUntil;

using namespace std::chrono_literals;

struct Reply {
  std::string bytes;
  bool closed = false;    // the server ended the connection
  bool reset = false;     // ... with a reset rather than an orderly end
  bool timedOut = false;  // still open at the deadline
  std::string end;        // how the last read ended, for messages
};

// A blocking client on 127.0.0.1 with a deadline on every read, so that a
// fault shows as a failure, not a hang. Connecting where nothing listens
// throws std::system_error.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::address_v4::loopback(), port}); }

  // Sends everything; false when the server has gone.
  bool Send(std::string_view bytes) {
    asio::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
  }

  // Reads until the server closes, at most `limit` bytes, or until the deadline.
  Reply ReadUntilClose(std::chrono::milliseconds timeout = 10s,
                       std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    Reply reply;
    bool ended = false;
    std::function<void()> readMore = [&] {
      if (reply.bytes.size() >= limit) {
        ended = true;
        return;
      }
      const std::size_t want = std::min(buffer_.size(), limit - reply.bytes.size());
      socket_.async_read_some(asio::buffer(buffer_.data(), want), [&](asio::error_code error, std::size_t n) {
        reply.bytes.append(buffer_.data(), n);
        if (error) {
          ended = true;
          reply.end = error.message();
          reply.closed = error != asio::error::operation_aborted;
          reply.reset = error == asio::error::connection_reset;
          return;
        }
        readMore();
      });
    };
    io_.restart();
    readMore();
    io_.run_for(timeout);
    if (!ended) {
      // The deadline: the read under way ends as cancelled before we return.
      reply.timedOut = true;
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return reply;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::array<char, 65536> buffer_{};
};

// The folder's text as the server expects it: ending with the separator.
inline std::string FolderText(const std::filesystem::path& folder) { return fs::WithTrailingSeparator(UiPath(folder)); }

// A port that was free a moment ago on 127.0.0.1.
inline std::uint16_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Two different ports that were free a moment ago on 127.0.0.1.
inline std::pair<std::uint16_t, std::uint16_t> TwoFreePorts() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::acceptor b(io, {asio::ip::make_address("127.0.0.1"), 0});
  return {a.local_endpoint().port(), b.local_endpoint().port()};
}

inline std::vector<std::string> Lines(const ui::Memo* memo) { return memo->Lines(); }

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace lumivo::server::testing
